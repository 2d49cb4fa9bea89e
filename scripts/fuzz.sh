#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang-14, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a while, starting from its committed seeds in fuzz/corpus/<target>.
#
#   scripts/fuzz.sh [seconds per target] [build directory]
#
# The test command runs 20 seconds per target (the default). A long run, e.g. an hour each:
#   FUZZ_JOBS=4 scripts/fuzz.sh 3600
# New inputs go to <build>/corpus/<target> (the committed seeds are only read); a crash leaves
# its input as <build>/crash-<target>-* and makes the script fail. Reproduce one with
#   <build>/fuzz/<target> <build>/crash-<target>-...
# To refresh the seeds from a long run, merge and keep a few dozen small ones:
#   <build>/fuzz/<target> -merge=1 -max_len=1024 fuzz/corpus/<target> <build>/corpus/<target>
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-20}
build=${2:-build/fuzz}
jobs=${FUZZ_JOBS:-1}
targets=(driver_list_fuzzer media_type_fuzzer process_buffer_fuzzer host_protocol_fuzzer shared_ring_fuzzer)

if ! command -v clang++-14 >/dev/null; then
  echo "fuzz.sh: clang++-14 is missing (scripts/install-deps.sh installs clang-14 and libclang-rt-14-dev)"
  exit 1
fi
log="$build.build.log"
mkdir -p "$(dirname "$log")"
cmake --preset fuzz -B "$build" >"$log" 2>&1 || { cat "$log"; echo "fuzz.sh: configure failed"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target fuzz_targets >>"$log" 2>&1 || { tail -n 60 "$log"; echo "fuzz.sh: build failed"; exit 1; }

failed=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "=== fuzz: $target for ${seconds}s"
  # The fuzzer's own limits: a slow input (timeout) or a runaway heap counts as a failure too.
  # Parallel jobs write their logs (fuzz-<n>.log) to the current directory: the build directory.
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  (cd "$build" && "fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=4096 \
    "${parallel[@]}" -print_final_stats=1 -artifact_prefix="crash-$target-" \
    "corpus/$target" "$root/fuzz/corpus/$target") >"$build/$target.log" 2>&1
  result=$?
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|DONE" "$build/$target.log" | tail -n 3
  if [ $result -ne 0 ]; then
    grep -E "ERROR|SUMMARY|invariant|runtime error|deadly signal" "$build/$target.log" | head -n 20
    echo "fuzz.sh: $target failed (exit $result); see $build/$target.log"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "fuzz.sh: all targets ran clean"
exit $failed
