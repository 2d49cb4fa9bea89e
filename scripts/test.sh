#!/usr/bin/env bash
# Runs every test: the native build, the sanitizer build (ASan + UBSan), the Windows
# cross-build with its tests under Wine (unit tests, end-to-end tests and a short soak, each in
# a fresh Wine prefix), the 32-bit Windows build with its unit and end-to-end tests under
# 32-bit Wine, the concurrency tests under ThreadSanitizer, and a short fuzzing run.
# Each configuration is built once, and its tests start as soon as it is built, while the next
# configurations build: the two Windows builds come first (each one's tests need the other's
# modules), so that their tests, which mostly wait on Wine, run beside the native builds. The
# builds keep the normal priority: on a machine busy with other work a lowered one starves them.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh --fuzz || { echo "dependency installation failed"; exit 1; }
mkdir -p build

# The Windows tests run under Wine in fresh prefixes under the build directory, which CTest
# fixtures boot before the first test that needs them.
run_ctest() { # preset, parallel jobs, extra ctest arguments
  local preset=$1 parallel=$2; shift 2
  rm -rf "build/$preset/gtest-results" "build/$preset/ctest-junit.xml"
  ctest --test-dir "build/$preset" -j"$parallel" --output-on-failure --timeout 900 \
    --output-junit "$PWD/build/$preset/ctest-junit.xml" "$@" >"build/$preset/ctest.log" 2>&1
}

# A failed build ends the run once the tests already started have finished.
started=()
build() { # preset, extra build arguments
  local preset=$1; shift
  local log="build/$preset.build.log"
  echo "=== build: $preset"
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log"; echo "configure of $preset failed"; wait "${started[@]}"; exit 1
  fi
  if ! cmake --build "build/$preset" -j"$jobs" "$@" >>"$log" 2>&1; then
    tail -n 80 "$log"; echo "build of $preset failed"; wait "${started[@]}"; exit 1
  fi
}

build windows
build windows32
run_ctest windows 2 & p3=$!
# The 32-bit build under 32-bit Wine: unit and end-to-end tests; its soaks stay with the 64-bit build.
run_ctest windows32 2 -LE soak & p6=$!
started+=($p3 $p6)

# The fuzz targets build and run beside the native builds.
echo "=== build: fuzz"
scripts/fuzz.sh 20 build/fuzz >build/fuzz.log 2>&1 & p5=$!
started+=($p5)

# The native configurations, the one with the longest tests first.
native_jobs=$(( jobs > 2 ? jobs / 2 : 1 ))
build default
run_ctest default "$native_jobs" & p1=$!
started+=($p1)
build asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan "$native_jobs" & p2=$!
started+=($p2)
build tsan --target concurrency_tests  # the concurrency tests only
TSAN_OPTIONS=halt_on_error=1 run_ctest tsan 1 -L concurrency & p4=$!
wait $p1; r1=$?; wait $p2; r2=$?; wait $p3; r3=$?; wait $p4; r4=$?; wait $p5; r5=$?; wait $p6; r6=$?

presets=(default asan windows windows32 tsan)
for preset in "${presets[@]}"; do
  echo "=== tests: $preset"
  cat "build/$preset/ctest.log"
done
echo "=== fuzz"
cat build/fuzz.log
echo "=== count"
# The closing line counts GoogleTest cases, not CTest entries; count-tests.py says what it counts.
builds=(); for preset in "${presets[@]}"; do builds+=("build/$preset"); done
python3 scripts/count-tests.py "${builds[@]}" --fuzz-log build/fuzz.log --fuzz-result $r5; counted=$?
[ $r1 -eq 0 ] && [ $r2 -eq 0 ] && [ $r3 -eq 0 ] && [ $r4 -eq 0 ] && [ $r5 -eq 0 ] && [ $r6 -eq 0 ] && [ $counted -eq 0 ]
