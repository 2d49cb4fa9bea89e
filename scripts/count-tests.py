#!/usr/bin/env python3
"""Counts what the test command ran, for its closing "N passed, N failed" line.

    count-tests.py [--fuzz-log LOG --fuzz-result CODE] BUILD_DIR...

Each BUILD_DIR holds ctest-junit.xml (ctest --output-junit) and gtest-results/<test>.xml, which
every GoogleTest program writes (GTEST_OUTPUT, set by asiosource_add_test). What is counted:

  - each GoogleTest case of every configuration (skipped and disabled cases are not counted);
    a program that failed after its cases passed (a crash at exit, a leak report) adds one
    failure;
  - each CTest entry that is not a GoogleTest program (end-to-end steps, Wine prefix boots,
    host programs, script checks) as one, and an entry that did not run as one failure;
  - each fuzz target of the fuzzing run as one.

Exits 1 when anything failed.
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET


def gtest_cases(path):
    """(passed, failed, skipped) of one GoogleTest XML report, or None if it is unreadable."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        if case.get("status") == "notrun" or case.get("result") in ("suppressed", "skipped"):
            skipped += 1
        elif case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        else:
            passed += 1
    return passed, failed, skipped


def count_build(build):
    """Totals of one configuration: dict of counts and a list of problems."""
    totals = dict(cases_passed=0, cases_failed=0, skipped=0, other_passed=0, other_failed=0)
    problems = []
    junit = os.path.join(build, "ctest-junit.xml")
    try:
        entries = ET.parse(junit).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        totals["other_failed"] += 1
        problems.append("no CTest results in " + junit)
        return totals, problems
    for entry in entries:
        name = entry.get("name")
        ran_clean = entry.get("status") == "run" and entry.find("failure") is None
        if entry.get("status") == "disabled":
            continue
        report = gtest_cases(os.path.join(build, "gtest-results", name + ".xml"))
        if report is None:
            totals["other_passed" if ran_clean else "other_failed"] += 1
            if not ran_clean:
                problems.append(name)
            continue
        passed, failed, skipped = report
        if not ran_clean and failed == 0:
            failed = 1
        totals["cases_passed"] += passed
        totals["cases_failed"] += failed
        totals["skipped"] += skipped
        if failed:
            problems.append(name)
    return totals, problems


def count_fuzz(log, result):
    """(passed, failed) fuzz targets from fuzz.sh's log."""
    try:
        text = open(log, encoding="utf-8", errors="replace").read()
    except OSError:
        return 0, 1
    started = re.findall(r"^=== fuzz: (\S+) for", text, re.M)
    bad = set(re.findall(r"^fuzz\.sh: (\S+) failed", text, re.M))
    if not started:
        return 0, 1
    failed = len([t for t in started if t in bad])
    if result != 0 and failed == 0:
        failed = 1
    return len(started) - failed, failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--fuzz-log")
    parser.add_argument("--fuzz-result", type=int, default=0)
    args = parser.parse_args()

    passed = failed = 0
    for build in args.builds:
        t, problems = count_build(build)
        print(f"{os.path.basename(build.rstrip('/'))}: {t['cases_passed']} GoogleTest cases passed, "
              f"{t['cases_failed']} failed, {t['skipped']} skipped; other CTest entries: "
              f"{t['other_passed']} passed, {t['other_failed']} failed"
              + (f" (failing: {', '.join(problems)})" if problems else ""))
        passed += t["cases_passed"] + t["other_passed"]
        failed += t["cases_failed"] + t["other_failed"]
    if args.fuzz_log:
        fp, ff = count_fuzz(args.fuzz_log, args.fuzz_result)
        print(f"fuzz: {fp} targets ran clean, {ff} failed")
        passed += fp
        failed += ff
    print("Counted: every GoogleTest case of each configuration, one per other CTest entry, "
          "one per fuzz target.")
    print()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
