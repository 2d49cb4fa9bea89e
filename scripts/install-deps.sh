#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the main job need, and only
# those that are missing. Safe to run again. The benchmark libraries are among them: the
# default build compiles the benchmarks (--bench is still accepted and adds nothing). Pass
# --fuzz for the fuzzing toolchain. The 32-bit Windows build runs its tests under the 32-bit
# Wine loader, which comes from the i386 architecture: that architecture is added to dpkg.
# The property page's test shows it on a virtual X display (Xvfb) and ImageMagick's import
# takes its screenshot.
set -euo pipefail

packages=(cmake ninja-build g++ googletest python3
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
          g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev wine32:i386
          xvfb xauth imagemagick libbenchmark-dev libswresample-dev pkg-config)
for arg in "$@"; do
  case "$arg" in
    --bench) ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    --native-only) packages=(cmake ninja-build g++ googletest python3 libbenchmark-dev libswresample-dev pkg-config) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
