#!/bin/bash
# Runs the tests of the Win32 build under Wine: a Wine prefix of the build's
# own, quiet, on a virtual display with 24-bit colour (the window tests read
# its pixels). Usage: test-win32.sh [build dir] [jobs]
set -euo pipefail
build=${1:-build-win32}
jobs=${2:-2}
cd "$build"
export WINEPREFIX="$PWD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  status=0
  ctest -j "$1" --output-on-failure || status=$?
  wineserver -k 2>/dev/null || true  # the prefix of this run only
  exit $status' run "$jobs"
