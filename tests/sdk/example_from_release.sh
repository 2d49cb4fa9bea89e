#!/usr/bin/env bash
# The sample host as an SDK user builds it: the release folder laid out by cmake --install
# (its include/ and examples/ alone), the cross-build commands of examples/record_wav/README.md
# run there as written, then the program under Wine against the registered filter: a float
# recording checked sample by sample, a format the device does not offer, and a driver that
# refuses to start.
#
#   example_from_release.sh BUILD_DIR CHECKER OUTDIR
set -euo pipefail
build=$1 checker=$2 out=$3
: "${WINEPREFIX:?WINEPREFIX must name a prefix where the filter and the simulated driver are registered}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winealsa.drv=d"
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$out"
cmake --install "$build" --prefix "$out/release" --component common >/dev/null
release=$out/release
[ -f "$release/examples/record_wav/README.md" ] && [ -f "$release/include/asiosource/asiosource.h" ] ||
  fail "the release folder has no examples/record_wav or include/asiosource"

# The README's cross-build block: the indented cmake lines after "Cross-built on Linux".
commands=$(awk '/^Cross-built on Linux/ { on = 1 } on && /^    cmake / { sub(/^    /, ""); print } on && /^With / { exit }' \
  "$release/examples/record_wav/README.md")
[ "$(grep -c . <<<"$commands")" -eq 2 ] || fail "the README's cross-build block is not two cmake commands: $commands"
echo "=== in $release:"
echo "$commands"
(cd "$release" && bash -euo pipefail -c "$commands") >"$out/example-build.log" 2>&1 ||
  { tail -n 30 "$out/example-build.log"; fail "the README's commands did not build the example"; }
exe=$release/build/record_wav.exe
[ -f "$exe" ] || fail "no $exe"

run() { timeout 120 "$wine" "$exe" "$@"; }

echo "=== record_wav --bits float: 1 s at 48000 Hz, 2 channels"
SIMASIO_SIGNAL=pattern SIMASIO_ACCEPTED_RATES=44100,48000 run --device "Simulated ASIO Driver" --seconds 1 \
  --rate 48000 --channels 2 --bits float "$(winpath "$out/take.wav")" | tr -d '\r' | tee "$out/take.log" ||
  fail "record_wav did not record (exit $?)"
grep -q "^recording 1.0 s: 48000 Hz, 2 channels, 32-bit float$" "$out/take.log" || fail "it did not say the float format"
python3 "$checker" "$out/take.wav" --rate 48000 --channels 2 --bits 32 --float --frames 48000

echo "=== record_wav --rate 22050: a rate the device does not offer"
set +e
err=$(SIMASIO_ACCEPTED_RATES=44100,48000 run --device "Simulated ASIO Driver" --seconds 1 --rate 22050 \
  "$(winpath "$out/refused.wav")" 2>&1 >/dev/null | tr -d '\r')
rc=$?
set -e
echo "$err"
[ "$rc" -ne 0 ] || fail "record_wav accepted 22050 Hz"
grep -qF "offers no 22050 Hz, 2 channels, 16-bit format; it offers:" <<<"$err" || fail "no refusal naming the format"
grep -qxF "  48000 Hz, 2 channels, 32-bit float" <<<"$err" || fail "the offered formats are not listed"

echo "=== record_wav with a driver that refuses to start"
set +e
err=$(SIMASIO_FAIL_START=1 run --device "Simulated ASIO Driver" --seconds 1 "$(winpath "$out/failed.wav")" 2>&1 >/dev/null |
  tr -d '\r')
rc=$?
set -e
echo "$err"
[ "$rc" -ne 0 ] || fail "record_wav succeeded with a driver that refuses to start"
grep -qF 'the capture failed: 0x80040A07: The ASIO driver "Simulated ASIO Driver" did not start' <<<"$err" ||
  fail "it did not say why the capture failed"
