#!/usr/bin/env python3
"""Fails when a source file includes a header across a boundary it should not.

Each folder of the product may include headers of the folders listed for it below, and its
own; the rules form a graph without cycles, so no include cycle can join two folders. Tests,
fuzz targets, benchmarks and examples may include anything. A file in a folder without a rule
fails too, so that a new folder gets its rule when it is made.

    check-includes.py [ROOT]   (ROOT: the source tree, default the one this script is in)
"""
import pathlib
import re
import sys

# Folder -> the folders it may include besides itself. Every product folder may include the
# C and C++ libraries, platform/ (the Windows headers or their stand-ins) and, above it,
# baseclasses/.
BASE = {"platform"}
ENGINE = BASE | {"baseclasses"}
RULES = {
    "platform": set(),
    "baseclasses": BASE,
    "include": BASE,
    "ASIOSource/asio": ENGINE,
    "ASIOSource/conversion": ENGINE | {"ASIOSource/asio"},
    "ASIOSource/driver": ENGINE | {"ASIOSource/asio", "ASIOSource/conversion"},
    "ASIOSource/realtime": ENGINE | {"ASIOSource/asio", "ASIOSource/conversion"},
    "ASIOSource/session": ENGINE | {"ASIOSource/asio", "ASIOSource/conversion", "ASIOSource/driver",
                                    "ASIOSource/realtime"},
    # The host process's pieces: the subscriber's ring in shared memory, the control protocol,
    # its transport, and the host program that serves both widths' filters.
    "ASIOSource/shared_ring": ENGINE | {"ASIOSource/asio"},
    "ASIOSource/host_protocol": ENGINE | {"ASIOSource/asio"},
    "ASIOSource/host_transport": ENGINE | {"ASIOSource/asio", "ASIOSource/host_protocol"},
    # The host program runs the engine's own sessions behind the protocol.
    "ASIOSource/host_program": ENGINE | {"ASIOSource/asio", "ASIOSource/conversion", "ASIOSource/driver",
                                         "ASIOSource/realtime", "ASIOSource/session",
                                         "ASIOSource/host_protocol", "ASIOSource/host_transport",
                                         "ASIOSource/shared_ring"},
    # The filter's side of the session host, and the routing between it and this process.
    "ASIOSource/host_client": ENGINE | {"ASIOSource/asio", "ASIOSource/host_protocol", "ASIOSource/host_transport",
                                        "ASIOSource/shared_ring"},
    "ASIOSource/filter": ENGINE | {"ASIOSource/asio", "include"},
    "ASIOSource/server": ENGINE | {"ASIOSource/asio", "ASIOSource/filter", "ASIOSource/host_client", "include"},
    "drivers": ENGINE | {"ASIOSource/asio", "ASIOSource/conversion"},
    # The recorder names the simulated driver's class for its --simulated option, and asks the
    # session hosts for their sessions (--sessions).
    "tools": ENGINE | {"ASIOSource/asio", "ASIOSource/filter", "drivers", "include", "ASIOSource/host_protocol",
                       "ASIOSource/host_transport"},
}
UNCHECKED = ("tests", "fuzz", "bench", "examples", "build", "cmake", "scripts", "docs", "packaging")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = {".h", ".hpp", ".c", ".cpp", ".inl"}


def folder_of(relative, folders):
    """The longest rule folder that holds `relative` (a path below the root), or None."""
    best = None
    for folder in folders:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def violations(root):
    root = pathlib.Path(root)
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        if relative.startswith(UNCHECKED) or "/build" in relative:
            continue
        home = folder_of(relative, RULES)
        if home is None:
            found.append(f"{relative}: its folder has no include rule (scripts/check-includes.py)")
            continue
        allowed = RULES[home] | {home}
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            if "/" not in included:
                continue  # a header beside the file
            target = folder_of(included, RULES)
            if target is None or target == home or target in allowed:
                continue
            found.append(f'{relative}: includes "{included}" ({target}), which {home} may not include')
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"check-includes: {len(found)} include(s) across a boundary")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
