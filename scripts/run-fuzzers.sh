#!/bin/bash
# Runs every libFuzzer target of a fuzz build for a bounded time each,
# starting from the committed seed corpus. New inputs go to a scratch copy
# that is thrown away; a finding (crash, leak, timeout) is copied to
# BUILD/fuzz-findings/TARGET/ and the run ends with status 1 after all
# targets have had their turn.
#   scripts/run-fuzzers.sh [BUILD [SECONDS [TARGET...]]]
set -euo pipefail
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/klevir-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/tests/fuzz/fuzz_*; do
    [ -f "$t" ] && [ -x "$t" ] && targets+=("$(basename "$t")")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/tests/fuzz" >&2; exit 1; }

status=0
for name in "${targets[@]}"; do
  target="$build/tests/fuzz/$name"
  seeds="$root/tests/fuzz/corpus/$name"
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work/$name/corpus"/
  echo "== $name: ${seconds}s"
  # The targets work in scratch directories of their own under /tmp, so
  # every path handed to them is absolute.
  if (cd "$work/$name" && "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" \
        >"$work/$name.log" 2>&1); then
    grep -E '^#[0-9]+.*DONE' "$work/$name.log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/$name.log" || true
  else
    status=1
    tail -60 "$work/$name.log"
    mkdir -p "$build/fuzz-findings/$name"
    cp "$work/$name/artifacts"/* "$build/fuzz-findings/$name"/ 2>/dev/null || true
    echo "!! $name: finding kept in $build/fuzz-findings/$name"
  fi
done
exit $status
