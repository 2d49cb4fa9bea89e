#!/bin/sh
# Builds the benchmarks (preset "bench"), runs them and writes their tables into bench/README.md
# between the markers "<!-- run.sh: begin -->" and "<!-- run.sh: end -->" (and prints them).
#
#   bench/run.sh [--host-only] [build directory]        default: build/bench
#
# The session host's figures (host_session_bench) go into a section of their own, between
# "<!-- run.sh host: begin -->" and "<!-- run.sh host: end -->" (host_session_table.py);
# --host-only runs that program alone and leaves the other tables as they are.
#
# Every ratio of a table comes from one process, and those of the kernels from the same rounds
# (formats_bench). The run stays inside the processors it was given: the single-threaded
# programs are pinned to the last processor of the inherited mask, the latency (driver's thread
# and delivery thread) to its last two. glibc's memcpy is told to use its vector loops rather
# than "rep movsb" at every size: on some virtual machines the latter is many times slower
# between 4 KB and 256 KB, which would make the memcpy anchor meaningless.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
host_only=false
if [ "${1:-}" = "--host-only" ]; then
    host_only=true
    shift
fi
build=${1:-"$root/build/bench"}
cd "$root"

cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target formats_bench buffer_switch_bench session_bench host_session_bench >/dev/null

# The processors this shell may use, as a list ("0-3,8,10-11" becomes "0 1 2 3 8 10 11").
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2>/dev/null || true)
cpus=$(echo "$allowed" | tr ',' '\n' | while IFS=- read -r first last; do
    [ -n "$first" ] && seq "$first" "${last:-$first}"
done | tr '\n' ' ')
one="" two=""
if command -v taskset >/dev/null 2>&1 && [ -n "$cpus" ]; then
    set -- $cpus
    count=$#
    last=$(eval echo "\${$count}")
    one="taskset -c $last"
    if [ "$count" -ge 2 ]; then
        before=$(eval echo "\${$((count - 1))}")
        two="taskset -c $before,$last"
    else
        echo "warning: one processor allowed; the latency runs with both threads on it" >&2
        two="$one"
    fi
fi
export GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=4294967295

run() { # program, pin, extra arguments
    program=$1 pin=$2
    shift 2
    $pin "$build/bench/$program" --benchmark_format=json --benchmark_out="$build/$program.json" \
        --benchmark_out_format=json "$@" >/dev/null
}
# The session host against in-process: the driver's thread on one processor, the latency on
# two, three runs of it, since its tail is the machine's load.
run host_session_bench "$one" --benchmark_filter='HostDriverThread'
mv "$build/host_session_bench.json" "$build/host_session_bench.driver.json"
run host_session_bench "$two" --benchmark_filter='HostSwitchToReader' --benchmark_repetitions=3
mv "$build/host_session_bench.json" "$build/host_session_bench.latency.json"
python3 "$root/bench/host_session_table.py" "$build" "$root/bench/README.md" "${one:-unpinned}" "${two:-unpinned}"
$host_only && exit 0

# Int32LSB into 16 bits five times over in one process, for the spread of its ratio to
# libswresample (each repetition's ratio from its own rounds); then every pair once.
run formats_bench "$one" --benchmark_filter='^Int32LSB_to_16/' --benchmark_repetitions=5
mv "$build/formats_bench.json" "$build/formats_bench.repeated.json"
run formats_bench "$one"
run buffer_switch_bench "$one" --benchmark_filter='-SwitchToReceiveLatency' --benchmark_min_time=0.1 \
    --benchmark_report_aggregates_only=true
mv "$build/buffer_switch_bench.json" "$build/buffer_switch_bench.driver.json"
run buffer_switch_bench "$two" --benchmark_filter='SwitchToReceiveLatency'
mv "$build/buffer_switch_bench.json" "$build/buffer_switch_bench.latency.json"
run session_bench "$one" --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true

python3 - "$build" "$root/bench/README.md" "${one:-unpinned}" "${two:-unpinned}" <<'EOF'
import json
import os
import re
import sys
import time

build, readme, one, two = sys.argv[1:5]

def load(name):
    with open(os.path.join(build, name)) as f:
        return json.load(f)

def cpu():
    model, flags = "unknown processor", set()
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "model name" and model == "unknown processor":
                model = value.strip()
            if key.strip() == "flags" and not flags:
                flags = set(value.split())
    wanted = ["sse2", "ssse3", "sse4_1", "sse4_2", "avx", "avx2", "fma", "bmi2", "avx512f", "avx512bw",
              "avx512vl", "avx512dq", "avx512vbmi", "avx512vbmi2", "avx512_bf16"]
    return model, [f for f in wanted if f in flags]

def cell(value, fmt="{:.2f}"):
    return "-" if value is None else fmt.format(value)

out = []
model, extensions = cpu()
formats = load("formats_bench.json")
variant = formats["context"].get("conversion_variant")
out.append(f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {model} "
           f"({formats['context'].get('num_cpus')} processors, load average "
           f"{', '.join(f'{x:.1f}' for x in formats['context'].get('load_avg', []))}; the machine is shared "
           f"and was busy). Vector extensions: {', '.join(extensions)}. Production variant: {variant}. "
           f"Pinned: kernels `{one}`, latency `{two}`.")
out.append("")

# ---- kernels: every figure of a row from the same rounds.
rows = {}
for run in formats["benchmarks"]:
    if run.get("error_occurred"):
        continue
    name = run["name"].split("/")[0]
    shape = (int(run["channels"]), int(run["frames"]))
    rows[(name, shape, bool(run["cold"]))] = run
pairs = []
for name, _, _ in rows:
    if name not in pairs:
        pairs.append(name)
shapes = sorted({shape for _, shape, _ in rows}, key=lambda s: (s[0] * s[1], s))

def figures(run):
    if run is None:
        return {}
    p = run["ns_production"]
    f = {
        "rate": run["channels"] * run["frames"] / p,
        "portable": run["ns_portable"] / p,
        "int16": p / run["ns_int32_to_16"],
        "memcpy": p / run["ns_memcpy"],
        "swr": run["ns_swresample"] / p if "ns_swresample" in run else None,
        "two_pass": run["ns_two_pass"] / p if "ns_two_pass" in run else None,
    }
    for v in ("sse2", "avx2", "avx512"):
        f[v] = run["ns_portable"] / run[f"ns_{v}"] if f"ns_{v}" in run else None
    f["avx2_int16"] = run["ns_avx2"] / run["ns_avx2_int32_to_16"] if "ns_avx2_int32_to_16" in run else None
    # The most that a kernel as fast as a copy of its input could be over the portable one.
    f["copy_bound"] = run["ns_portable"] / run["ns_memcpy"]
    return f

out.append("### Every fused kernel, hot and cold buffers")
out.append("")
out.append("Per pair and shape (channels x frames): production throughput; times faster than the portable "
           "scalar kernel (x portable); time over the production Int32LSB_to_16 (/ Int32->16) and over "
           "memcpy of the same input bytes (/ memcpy); times faster than libswresample where it has the "
           "pair (x swr). Hot: one buffer again and again. Cold: a pool of 96 MiB of input and as much of "
           "output (the last-level cache is 32 MiB), each call on the next buffer.")
out.append("")
out.append("| pair | shape | hot samples/ns | x portable | / Int32->16 | / memcpy | x swr | cold samples/ns | x portable | / Int32->16 | / memcpy | x swr |")
out.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
misses = {"portable": [], "swr": [], "int16": [], "memcpy": [], "avx2_int16": []}
for pair in pairs:
    for shape in shapes:
        hot, cold = figures(rows.get((pair, shape, False))), figures(rows.get((pair, shape, True)))
        if not hot:
            continue
        label = f"{pair} {shape[0]}x{shape[1]}"
        for temperature, f in (("hot", hot), ("cold", cold)):
            if not f:
                continue
            if shape[0] >= 8 and f["portable"] < 4:
                misses["portable"].append(f"{label} {temperature} ({f['portable']:.1f}x; memcpy of its input "
                                          f"{f['copy_bound']:.1f}x)")
            if f["avx2_int16"] is not None and f["avx2_int16"] > 2:
                misses["avx2_int16"].append(f"{label} {temperature} ({f['avx2_int16']:.2f})")
            if f["int16"] > 2:
                misses["int16"].append(f"{label} {temperature} ({f['int16']:.2f})")
            if pair == "Int32LSB_to_16" and f["swr"] is not None and f["swr"] < 1.2:
                misses["swr"].append(f"{label} {temperature} ({f['swr']:.2f}x)")
            if pair == "Int32LSB_to_16" and temperature == "cold" and shape[0] >= 8 and f["memcpy"] > 1.3:
                misses["memcpy"].append(f"{label} ({f['memcpy']:.2f})")
        out.append(f"| {pair} | {shape[0]} x {shape[1]} | {cell(hot['rate'])} | {cell(hot['portable'], '{:.1f}x')} | "
                   f"{cell(hot['int16'])} | {cell(hot['memcpy'])} | {cell(hot['swr'], '{:.2f}x')} | "
                   f"{cell(cold.get('rate'))} | {cell(cold.get('portable'), '{:.1f}x')} | {cell(cold.get('int16'))} | "
                   f"{cell(cold.get('memcpy'))} | {cell(cold.get('swr'), '{:.2f}x')} |")
out.append("")
out.append("### Int32LSB_to_16: the variants and the two-pass definition, same rounds")
out.append("")
out.append("Times faster than the portable kernel, hot (cold); the two-pass definition as times slower than production.")
out.append("")
out.append("| shape | SSE2 | AVX2 | AVX-512 | production vs two-pass |")
out.append("|---|---|---|---|---|")
for shape in shapes:
    hot, cold = figures(rows.get(("Int32LSB_to_16", shape, False))), figures(rows.get(("Int32LSB_to_16", shape, True)))
    if not hot:
        continue
    both = lambda k, fmt="{:.1f}x": f"{cell(hot.get(k), fmt)} ({cell(cold.get(k), fmt)})"
    out.append(f"| {shape[0]} x {shape[1]} | {both('sse2')} | {both('avx2')} | {both('avx512')} | {both('two_pass')} |")
out.append("")

out.append("### On a processor with AVX2 and no AVX-512")
out.append("")
out.append("There the AVX2 variant is production. Its kernel of each pair over its own Int32LSB_to_16 kernel, "
           "both in the same rounds as the table above, hot (cold):")
out.append("")
out.append("| pair | " + " | ".join(f"{c} x {f}" for c, f in shapes) + " |")
out.append("|---" * (len(shapes) + 1) + "|")
for pair in pairs:
    cells = []
    for shape in shapes:
        hot, cold = figures(rows.get((pair, shape, False))), figures(rows.get((pair, shape, True)))
        cells.append(f"{cell(hot.get('avx2_int16'))} ({cell(cold.get('avx2_int16'))})")
    out.append(f"| {pair} | " + " | ".join(cells) + " |")
out.append("")

repeated = {}
for run in load("formats_bench.repeated.json")["benchmarks"]:
    if run.get("run_type") != "iteration" or run.get("error_occurred") or "ns_swresample" not in run:
        continue
    key = (int(run["channels"]), int(run["frames"]), bool(run["cold"]))
    repeated.setdefault(key, []).append(run["ns_swresample"] / run["ns_production"])
if repeated:
    out.append("### Int32LSB_to_16 against libswresample, five repetitions")
    out.append("")
    out.append("Times faster than libswresample s32p->s16, each repetition from its own rounds, in a process of "
               "its own before the table above: lowest, median and highest of the five.")
    out.append("")
    out.append("| shape | hot | cold |")
    out.append("|---|---|---|")
    def spread(values):
        if not values:
            return "-"
        v = sorted(values)
        return f"{v[0]:.2f}x / {v[len(v) // 2]:.2f}x / {v[-1]:.2f}x"
    for c, f in sorted({(c, f) for c, f, _ in repeated}, key=lambda s: (s[0] * s[1], s)):
        out.append(f"| {c} x {f} | {spread(repeated.get((c, f, False)))} | {spread(repeated.get((c, f, True)))} |")
    out.append("")

# ---- the driver's thread and the latency, each from one process.
driver = load("buffer_switch_bench.driver.json")
push, ring_path = {}, {}
for run in driver["benchmarks"]:
    if run.get("error_occurred"):
        continue
    name = run["run_name"].split("/")[0].removeprefix("BM_")
    shape = (int(run["channels"]), int(run["frames"]))
    if name == "WholeBufferSwitch" and run.get("aggregate_name") == "min":
        push[shape] = run["real_time"]
    if name == "RingPath":
        ring_path[shape] = run
out.append("### The driver's thread")
out.append("")
out.append("Time per buffer over the conversion alone (the production Int32LSB into 16-bit kernel from the same "
           "driver's halves into the same ring slot). The ring path's three figures come from the same rounds of "
           "one capture, each the fastest of 400 batches; the push path, from runs of its own. C heap calls per "
           "buffer on the driver's thread in those rounds.")
out.append("")
out.append("| shape | conversion alone, ns | push path / conversion | ring: whole callback / conversion | ring: gather+convert+enqueue, ns | ring: gather+convert+enqueue / conversion | heap calls, ring path |")
out.append("|---|---|---|---|---|---|---|")
heap_ring = 0.0
gce = {}
for shape in sorted(ring_path, key=lambda s: (s[0] * s[1], s)):
    run = ring_path[shape]
    alone = run["ns_conversion_alone"]
    gce[shape] = run["ns_gather_convert_enqueue"] / alone
    heap_ring = max(heap_ring, run["allocations_per_buffer"], run["frees_per_buffer"])
    out.append(f"| {shape[0]} x {shape[1]} | {alone:.0f} | {cell(push[shape] / alone if shape in push else None)} | "
               f"{run['ns_whole_callback'] / alone:.2f} | {run['ns_gather_convert_enqueue']:.0f} | {gce[shape]:.2f} | "
               f"{run['allocations_per_buffer']:g} allocations, {run['frees_per_buffer']:g} frees |")
out.append("")
latency = load("buffer_switch_bench.latency.json")
out.append("Switch to Receive (the delivery thread woken by the ring), each buffer after a pause of 150 us:")
out.append("")
out.append("| shape | buffers | processors | median us | 99.9th percentile us | max us |")
out.append("|---|---|---|---|---|---|")
for run in latency["benchmarks"]:
    if "latency_median_us" not in run:
        continue
    out.append(f"| {int(run['channels'])} x {int(run['frames'])} | {int(run['latency_buffers'])} | {int(run['processors'])} | "
               f"{run['latency_median_us']:.1f} | {run['latency_p999_us']:.1f} | {run['latency_max_us']:.1f} |")
out.append("")
session = {}
for run in load("session_bench.json")["benchmarks"]:
    if run.get("aggregate_name") == "min" and not run.get("error_occurred"):
        session[(int(run["subscribers"]), int(run["frames"]))] = run["real_time"]
if session:
    counts = sorted({s for s, _ in session})
    out.append("### Several subscribers of one driver (session_bench), ns per buffer")
    out.append("")
    out.append("| frames | " + " | ".join(f"{s} x {32 // s} ch" for s in counts) + " | 4 x 8 / 1 x 32 |")
    out.append("|---" * (len(counts) + 2) + "|")
    for f in sorted({f for _, f in session}):
        r = session[(4, f)] / session[(1, f)] if (4, f) in session and (1, f) in session else None
        out.append(f"| {f} | " + " | ".join(f"{session.get((s, f), 0):.0f}" for s in counts) + f" | {cell(r)} |")
    out.append("")

out.append("### Goals")
out.append("")
def verdict(key):
    return "held" if not misses[key] else "missed at " + ", ".join(misses[key])
out.append(f"- Every production pair >= 4x the portable kernel from 8 channels: {verdict('portable')}.")
out.append(f"- Int32->16 >= 1.2x libswresample s32p->s16 at every shape: {verdict('swr')}.")
out.append(f"- Every pair <= 2x the time of Int32->16 at every shape: {verdict('int16')}.")
out.append(f"- The same with the AVX2 variant (a processor without AVX-512): {verdict('avx2_int16')}.")
out.append(f"- Int32->16 <= 1.3x memcpy, cold buffers, from 8 channels: {verdict('memcpy')}.")
driver_misses = [f"{c}x{f} ({r:.2f})" for (c, f), r in sorted(gce.items()) if c >= 8 and r > 1.1]
out.append("- Driver's thread, gather+convert+enqueue <= 1.1x the conversion alone from 8 channels: "
           + ("held" if not driver_misses else "missed at " + ", ".join(driver_misses)) + ".")
out.append(f"- Heap calls on the driver's thread (ring path): {'0' if heap_ring == 0 else f'{heap_ring:g} per buffer'}.")

table = "\n".join(out)
print(table)
with open(readme) as f:
    text = f.read()
begin, end = "<!-- run.sh: begin -->", "<!-- run.sh: end -->"
if begin in text and end in text:
    text = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda _: f"{begin}\n{table}\n{end}", text, flags=re.S)
else:
    text += f"\n## Figures of the last run\n\n{begin}\n{table}\n{end}\n"
with open(readme, "w") as f:
    f.write(text)
EOF
