#!/usr/bin/env bash
# Records a few seconds from the bundled simulated ASIO driver through the ASIO source filter
# into a WAV file, natively: installs what the native build needs, builds the recorder and the
# two modules it loads (default preset), records, and says where the file is and what it holds.
#
#   scripts/record-demo.sh [SECONDS [OUTPUT.wav]]     (defaults: 3 and build/default/demo.wav)
#
# BUILD_DIR overrides the build directory. The simulated driver's settings apply, e.g.
# SIMASIO_SIGNAL=pattern for the test pattern instead of one tone per channel.
set -euo pipefail
# OUTPUT and BUILD_DIR are the caller's: relative to the folder it was started in.
caller=$PWD
cd "$(dirname "$0")/.."
fromCaller() { case "$1" in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }

seconds=${1:-3}
build=${BUILD_DIR:+$(fromCaller "$BUILD_DIR")}
build=${build:-build/default}
output=${2:+$(fromCaller "$2")}
output=${output:-$build/demo.wav}

scripts/install-deps.sh --native-only

mkdir -p "$build"
log="$build/record-demo.build.log"
echo "Building the recorder in $build (log: $log)"
if ! { cmake --preset default -B "$build" && cmake --build "$build" --target asiorecord -j"$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "record-demo: the build failed" >&2
  exit 1
fi

mkdir -p "$(dirname "$output")"
echo "Recording $seconds s from the simulated ASIO driver"
# The filter may print the driver's facts while it starts it; the recorder's summary and its
# clock line are the last lines of its output.
"$build/tools/asio_record/asiorecord" --seconds "$seconds" --output "$output" | sed -n '/ frames (/,$p'

python3 - "$output" <<'PY'
import os, struct, sys
path = sys.argv[1]
with open(path, "rb") as f:
    data = f.read()
tag, channels, rate, _, align, bits = struct.unpack_from("<HHIIHH", data, 20)
size = struct.unpack_from("<I", data, 20 + struct.unpack_from("<I", data, 16)[0] + 4)[0]
print(f"Wrote {os.path.abspath(path)}")
print(f"Format: {'PCM' if tag == 1 else hex(tag)}, {bits}-bit, {channels} channels, {rate} Hz, "
      f"{size // align} frames ({size / align / rate:.2f} s)")
PY
