#!/bin/sh
# Builds the benchmarks (preset "bench"), runs them and prints the table of ratios.
#
#   bench/run.sh [build directory]        default: build/bench
#
# Each figure is the fastest of several repetitions, since other work on the machine only
# ever slows a run down. The run is pinned to one processor when taskset is there. glibc's
# memcpy is told to use its vector loops rather than "rep movsb" at every size: on some
# virtual machines the latter is many times slower between 4 KB and 256 KB, which would make
# the memcpy ceiling, and the frame copies of the whole path, meaningless.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/bench"}
cd "$root"

cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target conversion_bench buffer_switch_bench formats_bench session_bench >/dev/null

pin=""
if command -v taskset >/dev/null 2>&1; then
    pin="taskset -c $(($(nproc) - 1))"
fi
export GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=4294967295

for bench in conversion_bench buffer_switch_bench formats_bench; do
    $pin "$build/bench/$bench" --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true \
        --benchmark_format=json --benchmark_out="$build/$bench.json" --benchmark_out_format=json >/dev/null
done

python3 - "$build/conversion_bench.json" "$build/buffer_switch_bench.json" <<'EOF'
import json
import sys

# Fastest time in nanoseconds per benchmark and shape.
times = {}
variant = None
for path in sys.argv[1:]:
    with open(path) as f:
        report = json.load(f)
    variant = variant or report["context"].get("conversion_variant")
    for run in report["benchmarks"]:
        if run.get("aggregate_name") != "min" or run.get("error_occurred"):
            continue
        name, _, rest = run["run_name"].partition("/")
        args = dict(part.split(":") for part in rest.split("/") if ":" in part)
        shape = (int(args["channels"]), int(args["frames"]))
        times[(name.removeprefix("BM_"), shape)] = run["real_time"]

shapes = sorted({shape for _, shape in times}, key=lambda s: (s[0] * s[1], s))

def t(name, shape):
    return times.get((name, shape))

rows = []
held = {"reference": True, "swresample": True, "memcpy": True, "whole": True, "enqueue": True}
for shape in shapes:
    production = t("Production", shape)
    if production is None:
        continue
    samples = shape[0] * shape[1]
    reference, swr, memcpy, whole, driver, enqueue = (t(n, shape) for n in (
        "TwoPassReference", "Swresample", "Memcpy", "WholeBufferSwitch", "DriverThreadBufferSwitch",
        "GatherConvertEnqueue"))
    def ratio(x, y):
        return None if x is None or y is None else x / y
    r = {
        "shape": f"{shape[0]} x {shape[1]}",
        "samples_per_ns": samples / production,
        "reference": ratio(reference, production),  # times faster than the definition
        "swresample": ratio(swr, production),       # times faster than libswresample
        "memcpy": ratio(production, memcpy),        # production time over memcpy time
        "whole": ratio(whole, production),          # whole buffer switch over production
        "driver": ratio(driver, production),        # whole callback with the ring over production
        "enqueue": ratio(enqueue, production),      # gather, convert, enqueue over production
    }
    if r["reference"] is not None and r["reference"] < 8: held["reference"] = False
    if r["swresample"] is not None and r["swresample"] <= 1: held["swresample"] = False
    if r["memcpy"] is not None and r["memcpy"] > 3: held["memcpy"] = False
    if shape[0] >= 8 and r["whole"] is not None and r["whole"] > 2: held["whole"] = False
    if shape[0] >= 8 and r["enqueue"] is not None and r["enqueue"] > 1.2: held["enqueue"] = False
    rows.append(r)

def cell(value, fmt="{:.2f}"):
    return "-" if value is None else fmt.format(value)

print(f"Production variant on this processor: {variant}")
print()
print("| shape (ch x frames) | production, samples/ns | vs two-pass reference | vs swresample | time / memcpy | push path / production | ring callback / production | gather+convert+enqueue / production |")
print("|---|---|---|---|---|---|---|---|")
for r in rows:
    print(f"| {r['shape']} | {cell(r['samples_per_ns'])} | {cell(r['reference'], '{:.1f}x')} | "
          f"{cell(r['swresample'], '{:.2f}x')} | {cell(r['memcpy'])} | {cell(r['whole'])} | {cell(r['driver'])} | "
          f"{cell(r['enqueue'])} |")
print()
print("Targets: production >= 8x the reference:", "held" if held["reference"] else "MISSED")
print("         production faster than swresample on every shape:", "held" if held["swresample"] else "MISSED")
print("         production within 3x of memcpy of the input bytes:", "held" if held["memcpy"] else "MISSED")
print("         push path (frame, PushFrame) <= 2x production from 8 channels:", "held" if held["whole"] else "MISSED")
print("         gather, convert, enqueue <= 1.2x production from 8 channels:", "held" if held["enqueue"] else "MISSED")

allocations = {}
latencies = []
with open(sys.argv[2]) as f:
    for run in json.load(f)["benchmarks"]:
        if run.get("aggregate_name") == "max" and "allocations_per_buffer" in run:
            allocations[run["run_name"]] = (run["allocations_per_buffer"], run["frees_per_buffer"])
        if "latency_median_us" in run:
            latencies.append(run)
for name, label in (("BM_WholeBufferSwitch", "push path (the frame copy)"), ("BM_DriverThreadBufferSwitch", "driver's thread with the ring")):
    calls = [v for k, v in allocations.items() if k.startswith(name + "/")]
    if calls:
        print(f"Heap calls per buffer, {label}: at most {max(a for a, _ in calls):g} allocation(s), "
              f"{max(f for _, f in calls):g} free(s)")
if latencies:
    print()
    print("| shape (ch x frames) | switch to Receive, median us | 99.9th percentile us | max us |")
    print("|---|---|---|---|")
    for run in latencies:
        print(f"| {int(run['channels'])} x {int(run['frames'])} | {run['latency_median_us']:.1f} | "
              f"{run['latency_p999_us']:.1f} | {run['latency_max_us']:.1f} |")
EOF

echo
echo "Fused kernels of every pair (formats_bench):"
python3 - "$build/formats_bench.json" <<'EOF'
import json
import sys

# Fastest time per benchmark and shape, in nanoseconds.
times = {}
with open(sys.argv[1]) as f:
    report = json.load(f)
variant = report["context"].get("conversion_variant")
for run in report["benchmarks"]:
    if run.get("aggregate_name") != "min" or run.get("error_occurred"):
        continue
    name, _, rest = run["run_name"].partition("/")
    args = dict(part.split(":") for part in rest.split("/") if ":" in part)
    times[(name, (int(args["channels"]), int(args["frames"])))] = run["real_time"]

kernels = []
for name, _ in times:
    kind, _, kernel = name.partition("_")
    if kind == "Production" and kernel not in kernels:
        kernels.append(kernel)
shapes = sorted({shape for _, shape in times}, key=lambda s: (s[0] * s[1], s))
baseline = "Int32LSB_to_16"

def cell(value, fmt="{:.2f}"):
    return "-" if value is None else fmt.format(value)

def ratio(x, y):
    return None if x is None or y is None else x / y

print(f"Production variant on this processor: {variant}")
print()
print("| pair | shape | production, samples/ns | vs reference | SSE2 vs reference | AVX2 vs reference | time / Int32LSB_to_16 | time / memcpy |")
print("|---|---|---|---|---|---|---|---|")
missed_reference, missed_baseline = [], []
for kernel in kernels:
    for shape in shapes:
        production = times.get((f"Production_{kernel}", shape))
        if production is None:
            continue
        reference = times.get((f"Reference_{kernel}", shape))
        sse2 = times.get((f"Sse2_{kernel}", shape))
        avx2 = times.get((f"Avx2_{kernel}", shape))
        base = times.get((f"Production_{baseline}", shape))
        memcpy = times.get((f"MemcpyInput_{kernel}", shape))
        vs_reference = ratio(reference, production)
        vs_baseline = ratio(production, base)
        worst_variant = min(v for v in (ratio(reference, sse2), ratio(reference, avx2), vs_reference) if v is not None)
        if worst_variant < 8:
            missed_reference.append(f"{kernel} {shape[0]}x{shape[1]}")
        if vs_baseline is not None and vs_baseline > 2:
            missed_baseline.append(f"{kernel} {shape[0]}x{shape[1]} ({vs_baseline:.2f})")
        print(f"| {kernel} | {shape[0]} x {shape[1]} | {cell(shape[0] * shape[1] / production)} | "
              f"{cell(vs_reference, '{:.1f}x')} | {cell(ratio(reference, sse2), '{:.1f}x')} | "
              f"{cell(ratio(reference, avx2), '{:.1f}x')} | {cell(vs_baseline)} | {cell(ratio(production, memcpy))} |")
print()
print("Targets: every vector variant >= 8x its reference:", "held" if not missed_reference else "MISSED at " + ", ".join(missed_reference))
print("         within 2x of Int32LSB_to_16 at the same shape:", "held" if not missed_baseline else "MISSED at " + ", ".join(missed_baseline))
EOF

echo
echo "One driver's thread, several subscribers of its session (session_bench):"
$pin "$build/bench/session_bench" --benchmark_min_time=0.1 \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    --benchmark_out="$build/session_bench.json" --benchmark_out_format=json >/dev/null
python3 - "$build/session_bench.json" <<'EOF'
import json
import sys

times = {}
with open(sys.argv[1]) as f:
    for run in json.load(f)["benchmarks"]:
        if run.get("aggregate_name") != "min" or run.get("error_occurred"):
            continue
        times[(int(run["subscribers"]), int(run["frames"]))] = run["real_time"]
frames = sorted({f for _, f in times})
counts = sorted({s for s, _ in times})
print("| frames | " + " | ".join(f"{s} x {32 // s} ch, ns" for s in counts) + " | 4 x 8 / 1 x 32 |")
print("|---" * (len(counts) + 2) + "|")
held = True
for f in frames:
    ratio = times[(4, f)] / times[(1, f)] if (4, f) in times and (1, f) in times else None
    held = held and ratio is not None and ratio <= 1.2
    print(f"| {f} | " + " | ".join(f"{times.get((s, f), 0):.0f}" for s in counts) +
          f" | {'-' if ratio is None else f'{ratio:.2f}'} |")
print()
print("Target: four subscribers of 8 channels <= 1.2x one of 32 on the driver's thread:", "held" if held else "MISSED")
EOF
