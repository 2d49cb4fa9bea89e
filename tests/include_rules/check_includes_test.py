#!/usr/bin/env python3
"""The include check finds an include across a boundary, a file in a folder without a rule,
and nothing in a tree that keeps the rules; and the source tree itself keeps them."""
import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes.py"


def run(root):
    done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
    return done.returncode, done.stdout


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


CASES = [
    # (files, expected exit code, text the report must hold)
    ({"ASIOSource/session/runs.cpp": '#include "ASIOSource/realtime/switch.h"\n',
      "ASIOSource/realtime/switch.h": '#include "ASIOSource/asio/records.h"\n#include <atomic>\n',
      "tests/anything.cpp": '#include "ASIOSource/session/runs.h"\n'}, 0, ""),
    ({"ASIOSource/realtime/switch.cpp": '#include "ASIOSource/session/session.h"\n'}, 1,
     'ASIOSource/realtime/switch.cpp: includes "ASIOSource/session/session.h"'),
    ({"ASIOSource/filter/pin.cpp": '  #  include "ASIOSource/driver/list.h"\n'}, 1,
     "which ASIOSource/filter may not include"),
    ({"ASIOSource/newfolder/thing.cpp": "int x;\n"}, 1, "has no include rule"),
]


def main():
    failures = []
    for files, code, text in CASES:
        got, out = run(tree(files))
        if got != code or text not in out:
            failures.append(f"{sorted(files)}: exit {got}, output {out!r}; expected exit {code} and {text!r}")
    got, out = run(SCRIPT.parents[1])
    if got != 0:
        failures.append(f"the source tree breaks the include rules:\n{out}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
