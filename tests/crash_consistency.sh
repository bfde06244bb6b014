#!/bin/bash
# Kills `klevir index` at random moments, many times, and checks after
# each kill that the search file and its store at the destination are each
# the old one or the new one, byte for byte (and that `klevir search`
# refuses a mixed pair), and that the next run leaves no stale files.
#
#   tests/crash_consistency.sh KLEVIR [SECONDS]
#
# Runs for about SECONDS (default 40) and at most 60 kills.
set -euo pipefail
KLEVIR=$(realpath "$1")
SECONDS_WANTED=${2:-40}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# Two collections of 30,000 records: the old index and the new.
python3 - <<'EOF'
import random
for name, seed in (("old.txt", 1), ("new.txt", 2)):
    rng = random.Random(seed)
    with open(name, "w") as f:
        for r in range(30000):
            f.write("<ENTRY>" + " ".join("w%d" % rng.randrange(20000) for _ in range(30)) + "\r\n")
EOF
"$KLEVIR" index new.txt new.idx >/dev/null
"$KLEVIR" index old.txt dest.idx >/dev/null
cp dest.idx old.idx
cp dest.idx.rec old.idx.rec

fail() {
  echo "crash_consistency: $*" >&2
  exit 1
}
is_one_of() { cmp -s "$1" "$2" || cmp -s "$1" "$3"; }

start=$(date +%s)
kills=0
mixed=0
while (($(date +%s) - start < SECONDS_WANTED && kills < 60)); do
  jobs=$((RANDOM % 4 + 1))
  "$KLEVIR" index new.txt dest.idx --jobs $jobs >/dev/null 2>&1 &
  pid=$!
  # A moment from 0 to about 0.6 s: before, during and after the run.
  sleep "0.$(printf '%03d' $((RANDOM % 600)))"
  case $((RANDOM % 3)) in
    0) sig=KILL ;;
    1) sig=INT ;;
    *) sig=TERM ;;
  esac
  kill -s $sig $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  kills=$((kills + 1))
  sleep 0.05 # the workers of a killed run follow it
  is_one_of dest.idx old.idx new.idx || fail "kill $kills ($sig): the search file is neither the old nor the new one"
  is_one_of dest.idx.rec old.idx.rec new.idx.rec || fail "kill $kills ($sig): the store is neither the old nor the new one"
  if { cmp -s dest.idx old.idx && cmp -s dest.idx.rec new.idx.rec; } ||
    { cmp -s dest.idx new.idx && cmp -s dest.idx.rec old.idx.rec; }; then
    mixed=$((mixed + 1))
    out=$("$KLEVIR" search dest.idx w1 2>&1 || true)
    [[ $out == *"belongs to another index"* ]] || fail "kill $kills: a mixed pair was read: $out"
  fi
  if [ "$sig" != KILL ]; then
    # An interrupt cleans up itself.
    ls -A | grep -q '^\.klevir-work-' && fail "kill $kills ($sig): a work folder is left"
  fi
  # The next run puts the old index back and leaves nothing behind.
  "$KLEVIR" index old.txt dest.idx --jobs 2 >/dev/null || fail "kill $kills: the next run failed"
  cmp -s dest.idx old.idx && cmp -s dest.idx.rec old.idx.rec || fail "kill $kills: the next run differs"
  if ls -A | grep -q '^\.klevir-work-'; then
    fail "kill $kills ($sig): stale files after the next run: $(ls -A | grep '^\.klevir-work-' | tr '\n' ' ')"
  fi
done
echo "crash_consistency: $kills kills, $mixed mixed pairs refused, every check held"
