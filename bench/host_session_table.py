#!/usr/bin/env python3
"""Writes the session host's table (host_session_bench) into bench/README.md between
"<!-- run.sh host: begin -->" and "<!-- run.sh host: end -->", and prints it.

    host_session_table.py BUILD README PIN_DRIVER PIN_LATENCY

BUILD holds host_session_bench.driver.json and host_session_bench.latency.json (bench/run.sh)."""
import json
import os
import re
import sys
import time

build, readme, one, two = sys.argv[1:5]


def load(name):
    with open(os.path.join(build, name)) as f:
        return json.load(f)


def processor():
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "model name":
                return value.strip()
    return "unknown processor"


driver = load("host_session_bench.driver.json")
latency = load("host_session_bench.latency.json")
context = driver["context"]
out = [f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {processor()} ({context.get('num_cpus')} "
       f"processors, load average {', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}; the machine is "
       f"shared and was busy). Pinned: driver's thread `{one}`, latency `{two}`.", ""]
out.append("The driver's thread per buffer, the whole callback, into the in-process BufferRing and into the host's "
           "ring in a shared block, in the same rounds of one process: the fastest batch of 8 buffers of 200 (and "
           "the median batch beside it), and the C heap calls per buffer.")
out.append("")
out.append("| shape | slots | in-process ns | host ns | host / in-process | medians: host / in-process | heap calls per buffer |")
out.append("|---|---|---|---|---|---|---|")
temperatures = {0: "hot", 1: "cold", 2: "swept"}
misses, heap, errors = [], 0.0, []
rows = []
for r in driver["benchmarks"]:
    (errors.append(r["name"]) if r.get("error_occurred") else rows.append(r))
rows.sort(key=lambda r: (r["channels"] * r["frames"], r["channels"], r["temperature"]))
for r in rows:
    label = f"{int(r['channels'])} x {int(r['frames'])}"
    temperature = temperatures[int(r["temperature"])]
    heap = max(heap, r["heap_calls_per_buffer"])
    if temperature != "swept" and r["ratio_best"] > 1.1:
        misses.append(f"{label} {temperature} ({r['ratio_best']:.2f})")
    out.append(f"| {label} | {temperature} | {r['ns_in_process']:.0f} | {r['ns_shared']:.0f} | {r['ratio_best']:.2f} | "
               f"{r['ratio_median']:.2f} | {r['heap_calls_per_buffer']:g} |")
out.append("")
out.append("From the start of a buffer switch until the reader has taken the buffer, each buffer after a pause of "
           "150 us, the two readers' buffers in turns; one row per run:")
out.append("")
out.append("| shape | buffers each | processors | in-process median us | host median us | in-process 99.9th us | "
           "host 99.9th us | in-process max us | host max us |")
out.append("|---|---|---|---|---|---|---|---|---|")
latency_misses = []
for r in latency["benchmarks"]:
    if r.get("error_occurred"):
        errors.append(r["name"])
        continue
    if r.get("run_type") == "aggregate" or "median_us_host" not in r:
        continue
    label = f"{int(r['channels'])} x {int(r['frames'])}"
    for key, name in (("median", "median"), ("p999", "99.9th")):
        excess = r[f"{key}_us_host"] - r[f"{key}_us_in_process"]
        if excess > 50:
            latency_misses.append(f"{label} {name} (+{excess:.0f} us)")
    out.append(f"| {label} | {int(r['buffers'])} | {int(r['processors'])} | {r['median_us_in_process']:.1f} | "
               f"{r['median_us_host']:.1f} | {r['p999_us_in_process']:.1f} | {r['p999_us_host']:.1f} | "
               f"{r['max_us_in_process']:.1f} | {r['max_us_host']:.1f} |")
out.append("")
out.append("- Driver's thread, host <= 1.1x in-process, hot and cold (swept is shown, not judged): "
           f"{'held' if not misses else 'missed at ' + ', '.join(misses)}.")
out.append("- Switch to reader, host within 50 us of in-process, median and 99.9th percentile, every run: "
           f"{'held' if not latency_misses else 'missed at ' + ', '.join(latency_misses)}.")
out.append(f"- Heap calls on the driver's thread into the host's rings: {'0' if heap == 0 else f'{heap:g} per buffer'}.")
if errors:
    out.append(f"- Failed runs: {', '.join(errors)}.")

table = "\n".join(out)
print(table)
with open(readme) as f:
    text = f.read()
begin, end = "<!-- run.sh host: begin -->", "<!-- run.sh host: end -->"
if begin in text and end in text:
    text = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda _: f"{begin}\n{table}\n{end}", text, flags=re.S)
else:
    text += f"\n## The session host against in-process\n\n{begin}\n{table}\n{end}\n"
with open(readme, "w") as f:
    f.write(text)
