#!/usr/bin/env python3
"""Makes the Windows zip of a build tree with CPack and checks it.

    check-package.py BUILD_DIR --cpack CPACK --objdump OBJDUMP [--x86-build DIR]

The zip must be <build>/package/ASIOSource-<version>-windows.zip with a 32-bit tree packed too
(binaries in x64/bin and x86/bin), or ASIOSource-<version>-win64.zip without one (binaries in
bin/). It holds the release folder itself, with no top folder of its own, since users unpack
it to the folder it is installed in. Every DLL and EXE in it must be a module of its folder's
architecture that imports only DLLs every Windows installation has.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "winmm.dll",
    "msvcrt.dll", "shell32.dll", "version.dll", "psapi.dll", "gdi32.dll", "comctl32.dll",
    "ws2_32.dll", "bcrypt.dll", "ntdll.dll", "shlwapi.dll", "rpcrt4.dll", "quartz.dll",
}
BINARIES = ["ASIOSource.dll", "ASIOSourceHost.exe", "asiocheck.exe", "asiorecord.exe", "record_wav.exe", "SimulatedAsioDriver.dll"]
COMMON = ["install.cmd", "uninstall.cmd", "README-Windows.txt", "LICENSE", "CHANGELOG.md", "docs/user-guide.md",
          "include/asiosource/asiosource.h", "include/asiosource/asiosource_version.h",
          "examples/record_wav/record_wav.cpp", "examples/record_wav/CMakeLists.txt",
          "examples/record_wav/README.md"]
FORMATS = {"x64": "pei-x86-64", "x86": "pei-i386"}

failures = []


def expect(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    sys.exit("check-package: no CMAKE_PROJECT_VERSION in " + build)


def imports(objdump, path):
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    fmt = re.search(r"file format (\S+)", out)
    return (fmt.group(1) if fmt else ""), sorted({n.lower() for n in re.findall(r"DLL Name: (\S+)", out)})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--x86-build", default="")
    args = parser.parse_args()

    args.build = os.path.abspath(args.build)
    cpack = [args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake")]
    if args.x86_build:
        if not os.path.exists(os.path.join(args.x86_build, "cmake_install.cmake")):
            sys.exit(f"check-package: {args.x86_build} is no built 32-bit tree: "
                     "cmake --preset windows32 && cmake --build build/windows32")
    version = project_version(args.build)
    name = f"ASIOSource-{version}-{'windows' if args.x86_build else 'win64'}"
    zip_path = os.path.join(args.build, "package", name + ".zip")
    if os.path.exists(zip_path):
        os.remove(zip_path)
    made = subprocess.run(cpack, cwd=args.build, capture_output=True, text=True)
    # CPack's staging copy of the whole release is not needed once the zip is made.
    shutil.rmtree(os.path.join(args.build, "package", "_CPack_Packages"), ignore_errors=True)
    expect(made.returncode == 0, "cpack makes the package")
    if made.returncode != 0:
        print(made.stdout, made.stderr)
        return 1
    expect(os.path.exists(zip_path), f"the package is {os.path.relpath(zip_path, args.build)}")
    if failures:
        return 1

    archs = ["x64", "x86"] if args.x86_build else [""]
    with zipfile.ZipFile(zip_path) as archive, tempfile.TemporaryDirectory() as unpacked:
        names = set(archive.namelist())
        tops = sorted({n.split("/")[0] for n in names})
        allowed = {"install.cmd", "uninstall.cmd", "README-Windows.txt", "LICENSE", "CHANGELOG.md",
                   "include", "examples", "docs"} | ({"x64", "x86"} if args.x86_build else {"bin"})
        expect(set(tops) <= allowed, f"the zip's top level is the release folder itself ({', '.join(tops)})")
        wanted = list(COMMON)
        for arch in archs:
            folder = f"{arch}/bin" if arch else "bin"
            wanted += [f"{folder}/{b}" for b in BINARIES]
        for entry in wanted:
            expect(entry in names, "the zip holds " + entry)
        archive.extractall(unpacked)
        for entry in sorted(n for n in names if n.lower().endswith((".dll", ".exe"))):
            arch = entry.split("/")[0] if entry.split("/")[0] in FORMATS else "x64"
            fmt, dlls = imports(args.objdump, os.path.join(unpacked, entry))
            expect(fmt == FORMATS[arch], f"{entry} is a {arch} module ({fmt})")
            others = [d for d in dlls if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")]
            expect(not others, f"{entry} imports only system DLLs ({', '.join(dlls)})")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
