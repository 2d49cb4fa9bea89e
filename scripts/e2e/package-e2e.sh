#!/usr/bin/env bash
# The release zip as a Windows user meets it, under Wine in a fresh prefix of its own:
# unpack, install.cmd /simulated, the sample host lists the simulated driver as an audio capture
# device and records from it (checked sample by sample), uninstall.cmd, and the device and the
# filter's class are gone. With x64/ and x86/ folders the 32-bit sample host records too.
#
#   package-e2e.sh ZIP CHECKER OUTDIR
set -euo pipefail
zip=$1 checker=$2 out=$3
export WINEPREFIX="$out/wineprefix"
export WINEDEBUG=-all
# No sound card on the test machines: without Wine's ALSA driver, as in wine-e2e.sh.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winealsa.drv=d"
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
fail() { echo "FAILED: $*"; exit 1; }

"$wineserver" -k 2>/dev/null || true
rm -rf "$out"
mkdir -p "$out/unpacked"
timeout 600 "$wine" wineboot -i >/dev/null 2>&1
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$out/unpacked"
root=$(echo "$out"/unpacked/ASIOSource-*)
[ -f "$root/install.cmd" ] || fail "no install.cmd in the zip"
hosts=("$root/bin/record_wav.exe")
[ -d "$root/x64" ] && hosts=("$root/x64/bin/record_wav.exe" "$root/x86/bin/record_wav.exe")

run() { timeout 300 "$wine" "$@" 2>/dev/null | tr -d '\r'; }

echo "=== install.cmd /simulated"
run cmd /c "$(winpath "$root/install.cmd")" /simulated | tee "$out/install.log"
"$wineserver" -w
grep -q "is installed" "$out/install.log" || fail "install.cmd did not say it installed"

for host in "${hosts[@]}"; do
  arch=$(basename "$(dirname "$(dirname "$host")")")
  echo "=== $arch record_wav --list"
  run "$host" --list | tee "$out/list-$arch.txt"
  grep -qx "Simulated ASIO Driver  \[ASIO\]" "$out/list-$arch.txt" || fail "the simulated driver is no capture device ($arch)"
  echo "=== $arch record_wav: 1 s at 48000 Hz, 2 channels, 16 bits"
  SIMASIO_SIGNAL=pattern SIMASIO_ACCEPTED_RATES=44100,48000 \
    run "$host" --device "Simulated ASIO Driver" --seconds 1 --rate 48000 --channels 2 --bits 16 \
    "$(winpath "$out/take-$arch.wav")" | grep -E "^(device|recording|wrote)" || true
  python3 "$checker" "$out/take-$arch.wav" --rate 48000 --channels 2 --frames 48000
done

echo "=== uninstall.cmd"
run cmd /c "$(winpath "$root/uninstall.cmd")" | tee "$out/uninstall.log"
"$wineserver" -w
grep -q "is uninstalled" "$out/uninstall.log" || fail "uninstall.cmd did not say it uninstalled"
for host in "${hosts[@]}"; do
  run "$host" --list >"$out/list-after.txt" || true
  ! grep -q "\[ASIO\]" "$out/list-after.txt" || fail "an ASIO capture device is left after uninstall.cmd"
done
if run reg query 'HKCR\CLSID\{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}' >/dev/null 2>&1; then
  fail "the filter's class is left after uninstall.cmd"
fi
"$wineserver" -k 2>/dev/null || true
# A prefix takes more than a gigabyte; a failed run keeps it for a look.
rm -rf "$WINEPREFIX" "$out/unpacked"
echo "the zip installs, records and uninstalls"
