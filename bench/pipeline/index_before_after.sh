#!/bin/bash
# Whole `klevir index` runs of two builds of the tool side by side with
# SQLite FTS5 loading the same records, on the generated 45 MB corpus:
#
#   bench/pipeline/index_before_after.sh KLEVIR_BEFORE KLEVIR_AFTER
#
# Every round runs each stage once (FTS5, then each tool with the default
# jobs and with --jobs 1, in turn), so a change of load on the shared
# machine falls on all of them alike; each figure is the median of RUNS
# rounds. The search files and record stores of all four klevir stages
# are compared byte for byte. Environment: BUILD (holding
# bench/klevir_pipeline; default build-bench), RUNS (default 5), WORK.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_paths index-before-after
BEFORE=$(realpath "$1")
AFTER=$(realpath "$2")
PIPELINE=$BUILD/bench/klevir_pipeline
bench_prepare "$(nproc)" klevir_pipeline
python3 "$ROOT/bench/pipeline/make_corpus.py" corpus.txt 45 1 >/dev/null

stage_fts5() { rm -f fts5.db; "$PIPELINE" fts5 corpus.txt fts5.db; }
stage_before() { "$BEFORE" index corpus.txt before.idx --tags TITLE --force; }
stage_after() { "$AFTER" index corpus.txt after.idx --tags TITLE --force; }
stage_before_j1() { "$BEFORE" index corpus.txt before-j1.idx --tags TITLE --jobs 1 --force; }
stage_after_j1() { "$AFTER" index corpus.txt after-j1.idx --tags TITLE --jobs 1 --force; }
STAGES=(fts5 before after before_j1 after_j1)

declare -A TIMES
for ((round = 0; round < RUNS; ++round)); do
  for key in "${STAGES[@]}"; do
    t0=${EPOCHREALTIME//[.,]/}
    "stage_$key" >/dev/null
    t1=${EPOCHREALTIME//[.,]/}
    TIMES[$key]+="$((10#$t1 - 10#$t0)) "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A R
for key in "${STAGES[@]}"; do R[$key]=$(median <<<"${TIMES[$key]}"); done
same=yes
for f in before-j1.idx after.idx after-j1.idx; do
  cmp -s before.idx "$f" && cmp -s before.idx.rec "$f.rec" || same=no
done

sec() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
echo "klevir index --tags TITLE on make_corpus.py corpus.txt 45 1 ($(nproc) processors," \
  "median of $RUNS interleaved rounds; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %-40s %10s  %s\n' "stage" "seconds" "/ FTS5"
printf '  %-40s %10s\n' "SQLite FTS5 load (one transaction)" "$(sec "${R[fts5]}")"
printf '  %-40s %10s  %s\n' "before, default jobs" "$(sec "${R[before]}")" "$(ratio "${R[before]}" "${R[fts5]}")"
printf '  %-40s %10s  %s\n' "after, default jobs" "$(sec "${R[after]}")" "$(ratio "${R[after]}" "${R[fts5]}")"
printf '  %-40s %10s  %s\n' "before, --jobs 1" "$(sec "${R[before_j1]}")" "$(ratio "${R[before_j1]}" "${R[fts5]}")"
printf '  %-40s %10s  %s\n' "after, --jobs 1" "$(sec "${R[after_j1]}")" "$(ratio "${R[after_j1]}" "${R[fts5]}")"
printf '  %-40s %10s\n' "search file and store the same in all" "$same"
