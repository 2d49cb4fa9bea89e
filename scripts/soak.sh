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
set -uo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-10000}
preset=${2:-default}
build=${3:-build/$preset}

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
