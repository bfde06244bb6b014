#!/bin/bash
# Runs every micro-benchmark binary of a build (BUILD/bench/*_bench) and
# keeps their tables in bench/results/ beside the pipeline's.
#   bench/run_micro.sh [BUILD]     (default build-bench)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build-bench}")
RESULTS=${RESULTS:-$ROOT/bench/results}
MIN_TIME=${MIN_TIME:-0.2}
mkdir -p "$RESULTS"
OUT=$RESULTS/$(date -u +%Y-%m-%d-%H%M)-micro.txt
: >"$OUT"
# The sort and the builder make files in the current directory.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for b in "$BUILD"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")" | tee -a "$OUT"
  (cd "$scratch" && "$b" --benchmark_min_time="$MIN_TIME") 2>&1 | tee -a "$OUT"
done
echo "written to ${OUT#"$ROOT"/}"
