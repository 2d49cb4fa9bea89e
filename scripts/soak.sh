#!/usr/bin/env bash
# The soak: Pause/Run/Stop cycles against the fake driver's paced thread and a downstream that
# sometimes blocks, checking contiguous sample times, Stop latency, driver objects and heap.
#
#   scripts/soak.sh [cycles] [preset] [build directory]
#
# Defaults: 10000 cycles, preset default, build/<preset>. The test command runs the same test
# with its default of 200 cycles; the sanitizer variants are
#   scripts/soak.sh 10000 asan      (leaks and heap growth seen by AddressSanitizer)
#   scripts/soak.sh 2000 tsan       (data races; ThreadSanitizer is slower)
# The test prints "soak: <cycles> cycles, <samples> samples, Stop median <us> us, maximum <us> us,
# heap <bytes> bytes".
#
#   scripts/soak.sh [cycles] wine [build directory]
#
# runs the Windows build's soak instead: the installed filter and the simulated driver, both
# registered with regsvr32 in a fresh Wine prefix (<build>/soak-wineprefix), under the system's
# filter graph manager with its Sample Grabber and Null Renderer (wine_soak_host). Its size in
# the test command is 300 cycles. Default build directory: build/windows.
set -uo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-10000}
preset=${2:-default}
build=${3:-build/$preset}

if [ "$preset" = wine ]; then
  build=${3:-build/windows}
  log="$build.soak-build.log"
  mkdir -p "$(dirname "$log")"
  cmake --preset windows -B "$build" >"$log" 2>&1 || { cat "$log"; echo "soak.sh: configure failed"; exit 1; }
  cmake --build "$build" -j"$(nproc)" --target wine_soak_host ASIOSource SimulatedAsioDriver >>"$log" 2>&1 ||
    { tail -n 60 "$log"; echo "soak.sh: build failed"; exit 1; }
  export E2E_WINEPREFIX="$(realpath -m "$build/soak-wineprefix")"
  steps=scripts/e2e/wine-e2e.sh
  bash "$steps" boot || exit 1
  bash "$steps" regsvr32 "$build/drivers/simulated_asio/SimulatedAsioDriver.dll" "$build/ASIOSource/ASIOSource.dll" || exit 1
  echo "=== soak: $cycles cycles (Wine, system filter graph)"
  # 128 frames at 44100 Hz: a buffer period of 2902 us. Only the summary and failures are shown.
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  start=$(date +%s)
  WINEPREFIX="$E2E_WINEPREFIX" WINEDEBUG=-all SIMASIO_BUFFER_SIZE=128 SIMASIO_SAMPLE_RATE=44100 \
    timeout $((cycles / 2 + 600)) "$wine" "$build/tests/reliability/wine_soak_host.exe" \
    "Simulated ASIO Driver" "$cycles" 2902 | grep -E "^(wine soak|FAILED)"
  result=${PIPESTATUS[0]}
  echo "soak.sh: $(( $(date +%s) - start )) s, exit $result"
  exit "$result"
fi

log="$build.soak-build.log"
mkdir -p "$(dirname "$log")"
cmake --preset "$preset" -B "$build" >"$log" 2>&1 || { cat "$log"; echo "soak.sh: configure failed"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target reliability_soak_test >>"$log" 2>&1 ||
  { tail -n 60 "$log"; echo "soak.sh: build failed"; exit 1; }

echo "=== soak: $cycles cycles ($preset)"
start=$(date +%s)
SOAK_CYCLES=$cycles ASAN_OPTIONS=detect_leaks=1 "$build/tests/reliability/reliability_soak_test" \
  --gtest_brief=1 2>&1 | grep -vE '^(Running main|Note: )'
result=${PIPESTATUS[0]}
echo "soak.sh: $(( $(date +%s) - start )) s, exit $result"
exit "$result"
