#!/usr/bin/env bash
# The release zip as a Windows user meets it, under Wine in a fresh prefix of its own:
# unpack, install.cmd /simulated, which says it installed only after its check found the
# simulated driver's device in each width; the sample host lists the simulated driver as an
# audio capture device and records from it (checked sample by sample); uninstall.cmd, and the
# device, the filter's class and the category's Instance keys are gone. With x64/ and x86/
# folders the 32-bit sample host records too. Then what a damaged installation says: a driver
# whose file is missing, a width whose DLL is missing and a truncated DLL are named with the
# reason, none is called installed and none asks to run as administrator.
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
# On a failure, what the registry held: both views of the capture category and the drivers.
fail() {
  echo "FAILED: $*"
  for view in 64 32; do
    echo "--- registry, $view-bit view"
    run reg query 'HKCR\CLSID\{33D9A762-90C8-11D0-BD43-00A0C911CE86}' /s /reg:$view || true
    run reg query 'HKLM\Software\asio' /s /reg:$view || true
  done
  exit 1
}

"$wineserver" -k 2>/dev/null || true
rm -rf "$out"
mkdir -p "$out/unpacked"
WINE=$wine bash "$(dirname "$0")/fresh-prefix.sh"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$out/unpacked"
# The zip is the release folder itself, as users unpack it to C:\Program Files\ASIOSource.
root=$out/unpacked
[ -f "$root/install.cmd" ] || fail "no install.cmd at the top of the zip"
hosts=("$root/bin/record_wav.exe")
[ -d "$root/x64" ] && hosts=("$root/x64/bin/record_wav.exe" "$root/x86/bin/record_wav.exe")

# Standard error goes to a log, which a failure shows.
run() { timeout 300 "$wine" "$@" 2>>"$out/stderr.log" | tr -d '\r'; }

echo "=== install.cmd /simulated"
run cmd /c "$(winpath "$root/install.cmd")" /simulated | tee "$out/install.log"
"$wineserver" -w
grep -q "is installed" "$out/install.log" || fail "install.cmd did not say it installed"
for arch in x64 x86; do
  [ -d "$root/$arch" ] || continue
  grep -qxF "$arch: \"Simulated ASIO Driver\" is an audio capture device." "$out/install.log" ||
    fail "install.cmd did not check the device of $arch"
done

for host in "${hosts[@]}"; do
  arch=$(basename "$(dirname "$(dirname "$host")")")
  echo "=== $arch record_wav --list"
  run "$host" --list | tee "$out/list-$arch.txt"
  grep -qx "Simulated ASIO Driver  \[ASIO\]" "$out/list-$arch.txt" ||
    fail "the simulated driver is no capture device ($arch); standard error: $(cat "$out/stderr.log")"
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
for view in 64 32; do
  if run reg query 'HKCR\CLSID\{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}' /reg:$view >/dev/null 2>&1; then
    fail "the filter's class is left after uninstall.cmd ($view-bit view)"
  fi
  # The fresh prefix had no device in the category, so no Instance key either.
  if run reg query 'HKCR\CLSID\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\Instance' /reg:$view >/dev/null 2>&1; then
    fail "uninstall.cmd left the capture category's Instance key ($view-bit view)"
  fi
done

# install.cmd NAME EXPECTED... runs install.cmd /simulated on the damaged copy, which must fail
# without asking to run as administrator, say none of "is installed", and print each line given.
damaged() {
  local name=$1; shift
  echo "=== install.cmd /simulated: $name"
  set +e
  timeout 300 "$wine" cmd /c "$(winpath "$copy/install.cmd")" /simulated 2>>"$out/stderr.log" | tr -d '\r' |
    tee "$out/install-$name.log"
  set -e
  "$wineserver" -w
  ! grep -q "is installed" "$out/install-$name.log" || fail "install.cmd said it installed: $name"
  ! grep -q "administrator" "$out/install-$name.log" || fail "install.cmd asked for administrator rights: $name"
  for line in "$@"; do
    grep -qF -- "$line" "$out/install-$name.log" || fail "install.cmd did not say \"$line\": $name"
  done
}
if [ -d "$root/x64" ]; then
  copy=$out/damaged
  cp -r "$root" "$copy"
  # A driver whose file is gone: installed as real drivers are, with a class naming a missing DLL.
  ghost='{5E0F7D0B-3C2A-4E1B-9F6D-8A7B6C5D4E3F}'
  run reg add "HKLM\Software\asio\Ghost Driver" /v clsid /d "$ghost" /f >/dev/null
  run reg add "HKCR\CLSID\\$ghost\InprocServer32" /ve /d 'C:\nowhere\ghost.dll' /f >/dev/null
  damaged ghost-driver 'x64: the ASIO driver "Ghost Driver" has no audio capture device: its file C:\nowhere\ghost.dll is missing' \
    'x64: "Simulated ASIO Driver" is an audio capture device.' 'is registered, but not every ASIO driver'
  run reg delete "HKLM\Software\asio\Ghost Driver" /f >/dev/null
  run reg delete "HKCR\CLSID\\$ghost" /f >/dev/null
  rm "$copy/x86/bin/ASIOSource.dll"
  head -c 4096 "$root/x64/bin/ASIOSource.dll" >"$copy/x64/bin/ASIOSource.dll"
  damaged damaged-files 'x86\bin\ASIOSource.dll" is missing, so x86 programs get no capture device' \
    'x64\bin\ASIOSource.dll cannot be loaded' 'unpack the whole zip again'
  cp "$root/x86/bin/ASIOSource.dll" "$copy/x86/bin/"
  cp "$root/x64/bin/ASIOSource.dll" "$copy/x64/bin/"
  head -c 4096 "$root/x86/bin/asiocheck.exe" >"$copy/x86/bin/asiocheck.exe"
  damaged damaged-checker 'x86\bin\asiocheck.exe" did not run: the file is damaged' \
    'x64: "Simulated ASIO Driver" is an audio capture device.'
  run cmd /c "$(winpath "$root/uninstall.cmd")" >/dev/null || true
  "$wineserver" -w
fi
"$wineserver" -k 2>/dev/null || true
# A prefix takes more than a gigabyte; a failed run keeps it for a look.
rm -rf "$WINEPREFIX" "$out/unpacked" "$out/damaged"
echo "the zip installs, records and uninstalls"
