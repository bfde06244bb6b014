#!/bin/bash
# The soak test: a few search files made by klevir index from generated
# collections, then klevir_soak loads, searches, walks, marks up and
# destroys them with up to 1024 live at once for SECONDS (default 180),
# printing resident memory and open files every ten seconds.
#
#   bench/soak/run.sh [SECONDS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
SECONDS_WANTED=${1:-180}
if [ ! -x "$BUILD/bench/klevir_soak" ] || [ ! -x "$BUILD/tools/klevir" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLEVIR_BENCH=ON \
    -DKLEVIR_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target klevir_soak klevir >/dev/null
fi
WORK=$BUILD/soak-work
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
files=()
for seed in 1 2 3 4; do
  python3 "$ROOT/bench/pipeline/make_corpus.py" "c$seed.txt" 2 "$seed" >/dev/null
  "$BUILD/tools/klevir" index "c$seed.txt" "c$seed.idx" --tags TITLE >/dev/null
  files+=("c$seed.idx")
done
ulimit -n 4096
"$BUILD/bench/klevir_soak" "${files[@]}" --seconds "$SECONDS_WANTED" --live 1024
