#!/usr/bin/env python3
"""Runs the recorder commands that the documents show, so that the documents and the programs
cannot drift apart: every command line of README.md, docs/user-guide.md and
examples/record_wav/README.md that starts with asiorecord or record_wav (bare, as
x64\\bin\\asiorecord.exe, or in an inline code span) is run against the simulated driver and
must succeed (exit code 0).

How a documented command becomes the command that runs:
  - "Your ASIO Driver" is the simulated driver's name, "Simulated ASIO Driver";
  - an optional part in brackets ("[--times times.txt]") is included, without the brackets;
  - --seconds N becomes --seconds 0.5;
  - the program is the built asiorecord (or record_wav), run in a scratch folder;
  - the simulated driver has 4 inputs and accepts 44100, 48000 and 96000 Hz;
  - a synopsis (a line with "|" or with a placeholder in capitals such as NAME, N or OUT.wav)
    is not a command, nor is the program's bare name in a sentence, nor a line starting with
    "asiorecord:" (a message).

    guide_commands.py SOURCE_DIR --asiorecord EXE [--record-wav EXE] [--wine WINE] [--min N]

Without --record-wav the record_wav commands are listed as skipped (natively there is no
record_wav). --min is the least number of commands that must be found and run.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

DOCUMENTS = ("README.md", "docs/user-guide.md", "examples/record_wav/README.md")
SIMULATED = "Simulated ASIO Driver"
PROGRAM = re.compile(r"^(?:[\w.]+\\)*(asiorecord|record_wav)(?:\.exe)?$")


def candidate_lines(text):
    """Code lines (indented by four or more spaces) and inline code spans."""
    for line in text.splitlines():
        if line.startswith("    ") and line.strip():
            yield line.strip()
        for span in re.findall(r"`([^`]+)`", line):
            yield span.strip()


def is_synopsis(line):
    return "|" in line or re.search(r"\b(?:[A-Z]{1,}|OUT\.wav)\b", line.replace(SIMULATED, "")) is not None


def commands(source_dir):
    found = []
    for name in DOCUMENTS:
        with open(os.path.join(source_dir, name), encoding="utf-8") as f:
            text = f.read()
        for line in candidate_lines(text):
            words = line.split(None, 1)
            if len(words) < 2 or not PROGRAM.match(words[0]):
                continue
            line = line.replace("Your ASIO Driver", SIMULATED)
            if is_synopsis(line):
                continue
            line = re.sub(r"\[([^\]]*)\]", r"\1", line)
            argv = shlex.split(line.replace("\\", "\\\\"))
            for i in range(len(argv) - 1):
                if argv[i] == "--seconds":
                    argv[i + 1] = "0.5"
            program = PROGRAM.match(argv[0]).group(1)
            if (name, program, argv[1:]) not in found:
                found.append((name, program, argv[1:]))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source_dir")
    parser.add_argument("--asiorecord", required=True)
    parser.add_argument("--record-wav")
    parser.add_argument("--wine")
    parser.add_argument("--min", type=int, default=1)
    args = parser.parse_args()

    env = dict(os.environ, SIMASIO_INPUTS="4", SIMASIO_ACCEPTED_RATES="44100,48000,96000")
    programs = {"asiorecord": args.asiorecord, "record_wav": args.record_wav}
    ran, failures = 0, 0
    with tempfile.TemporaryDirectory(prefix="guide-commands-") as scratch:
        for document, program, arguments in commands(args.source_dir):
            shown = " ".join([program] + [shlex.quote(a) for a in arguments])
            if not programs[program]:
                print(f"skipped ({program} is not built here): {document}: {shown}")
                continue
            argv = ([args.wine] if args.wine else []) + [programs[program]] + arguments
            result = subprocess.run(argv, cwd=scratch, env=env, capture_output=True, text=True, timeout=120)
            ran += 1
            ok = result.returncode == 0
            failures += not ok
            print(f"{'ok' if ok else 'FAILED'} (exit {result.returncode}): {document}: {shown}")
            if not ok:
                print(result.stdout[-2000:] + result.stderr[-2000:])
    if ran < args.min:
        print(f"FAILED: {ran} commands ran, fewer than the {args.min} the documents show")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
