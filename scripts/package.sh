#!/usr/bin/env bash
# Builds the Windows release zip from a clean tree: a fresh clone of the committed HEAD, the
# 64-bit and the 32-bit mingw-w64 builds without tests, and CPack. The zip lands in dist/:
#
#   scripts/package.sh            # dist/ASIOSource-<version>-windows.zip (x64/ and x86/ inside)
#
# Uncommitted changes are not in the zip; the script says so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/install-deps.sh || { echo "package.sh: dependency installation failed"; exit 1; }
[ -z "$(git status --porcelain)" ] || echo "package.sh: the working tree has uncommitted changes; the zip is made from HEAD"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q --no-hardlinks "$root" "$work/src"
cd "$work/src"
git checkout -q "$(git -C "$root" rev-parse HEAD)"

for preset in windows32 windows; do
  echo "=== build: $preset"
  log="$work/$preset.log"
  cmake --preset "$preset" -DASIOSOURCE_TESTS=OFF >"$log" 2>&1 || { cat "$log"; echo "package.sh: configure of $preset failed"; exit 1; }
  cmake --build "build/$preset" -j"$jobs" >>"$log" 2>&1 || { tail -n 60 "$log"; echo "package.sh: build of $preset failed"; exit 1; }
done
echo "=== cpack"
(cd build/windows && cpack --config CPackConfig.cmake) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
mkdir -p "$root/dist"
zip=$(ls build/windows/package/ASIOSource-*-windows.zip)
cp "$zip" "$root/dist/"
echo "package.sh: dist/$(basename "$zip")"
