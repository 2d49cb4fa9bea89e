#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the main job need, and only
# those that are missing. Safe to run again. Pass --bench to add the benchmark libraries,
# --fuzz for the fuzzing toolchain.
set -euo pipefail

packages=(cmake ninja-build g++ googletest python3
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64)
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(libbenchmark-dev libswresample-dev pkg-config) ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    --native-only) packages=(cmake ninja-build g++ googletest python3) ;;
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
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
