#!/bin/bash
# Instruction counts of the pipeline's stages under callgrind: repeatable
# where wall times on a shared machine are not. Run bench/pipeline/run.sh
# first (it leaves the corpus and the files of every stage in WORK).
#
#   bench/pipeline/profile.sh [TOP]     (TOP functions per stage, default 6)
#
# Environment: BUILD (default build-bench), WORK (default BUILD/pipeline-work).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_paths pipeline-work
TOP=${1:-6}
PIPELINE=$BUILD/bench/klevir_pipeline
command -v valgrind >/dev/null || {
  echo "profile.sh: needs valgrind (apt-get install valgrind)" >&2
  exit 1
}
cd "$WORK"
[ -s corpus.txt ] && [ -s words.txt ] && [ -s sorted.txt ] || {
  echo "profile.sh: run bench/pipeline/run.sh first" >&2
  exit 1
}
read -r RECORDS _ < <("$PIPELINE" count corpus.txt)
printf 'word\tzebra|\t-\n' >profile-query.txt

# stage NAME PREP CMD...: the instruction count of CMD and its top functions.
stage() {
  local name=$1 prep=$2
  shift 2
  $prep
  valgrind --tool=callgrind --callgrind-out-file="profile-$name.out" "$@" >/dev/null 2>profile.log
  local total
  total=$(awk '/^summary:/ { print $2 }' "profile-$name.out")
  printf '%-8s %13s instructions\n' "$name" "$total"
  callgrind_annotate --threshold=100 "profile-$name.out" 2>/dev/null |
    awk -v top="$TOP" '/file:function/ { on = 1; getline; next }
      on && NF >= 2 && n < top {
        sub(/ \[.*$/, ""); sub(/^ +/, ""); sub(/\(klevir::.*$|\(unsigned.*$|\(int.*$|\(char.*$|\(\)$/, "")
        sub(/\?\?\?:/, ""); sub(/\.\/string\/\.\.\/sysdeps\/x86_64\/multiarch\//, "libc ")
        print "         " $0; n++ }'
}
nothing() { :; }
fresh_sort_input() { cp words.txt profile-in.txt; rm -f profile-sorted.txt; }

stage save nothing "$PIPELINE" save corpus.txt profile-words.txt
stage sort fresh_sort_input "$PIPELINE" sort profile-in.txt profile-sorted.txt
stage build nothing "$PIPELINE" build sorted.txt profile.kvr "$RECORDS"
stage query nothing "$PIPELINE" query road.kvr fts5.db profile-query.txt corpus.txt 1
echo "(query: one rare word and one markup pass over every record, in one process)"
