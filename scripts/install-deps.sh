#!/bin/bash
# Installs what the build and the tests need on a Debian 12 machine.
set -euo pipefail
need=()
have() { dpkg -s "$1" >/dev/null 2>&1; }
for p in cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev pkg-config valgrind \
         libxxhash-dev python3 binutils nlohmann-json3-dev; do
  have "$p" || need+=("$p")
done
# The Win32 build and its tests: MinGW-w64, Wine with its 32-bit half,
# a virtual display and ImageMagick's screenshot tool.
for p in g++-mingw-w64-i686 wine wine32:i386 xvfb xauth imagemagick; do
  have "$p" || need+=("$p")
done
if ((${#need[@]})); then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  if [[ " ${need[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
