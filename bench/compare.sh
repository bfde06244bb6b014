#!/bin/bash
# Compares the micro-benchmarks of two builds side by side.
#
#   bench/compare.sh BEFORE_BUILD AFTER_BUILD
#
# Every BUILD/bench/*_bench binary of either build runs ROUNDS times; in
# each round the two builds take turns (before, after; then after, before
# in the next round), so that a change of load on a shared machine falls
# on both alike. A benchmark's figure is the median of its ROUNDS runs:
# the CPU time per iteration, or the real time where the benchmark
# measures that (names ending in /real_time or /manual_time). Benchmarks
# are matched by name; one that exists in only one build is listed as such.
#
# The verdict of a row is "slower" or "faster" when the medians differ by
# more than THRESHOLD (default 0.05) and a two-sided exact rank-sum test of
# the two sides' runs gives p < 0.05 (with 5 rounds: at most 2 of the 25
# pairs of runs out of order); otherwise "~" (within the noise).
#
# Environment: ROUNDS (default 5), MIN_TIME (seconds per benchmark and
# run, default 0.2), FILTER (a --benchmark_filter regex, default all),
# THRESHOLD (default 0.05), OUT (also write the table to this file).
set -euo pipefail
if (($# != 2)); then
  echo "usage: $0 BEFORE_BUILD AFTER_BUILD" >&2
  exit 2
fi
BEFORE=$(realpath "$1")
AFTER=$(realpath "$2")
ROUNDS=${ROUNDS:-5}
MIN_TIME=${MIN_TIME:-0.2}
FILTER=${FILTER:-.}
THRESHOLD=${THRESHOLD:-0.05}
for b in "$BEFORE" "$AFTER"; do
  [ -d "$b/bench" ] || { echo "compare.sh: no bench/ in $b" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before" "$work/after" "$work/scratch-before" "$work/scratch-after"

# The source commit a build folder was configured from.
commit_of() {
  local src
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$src" ]; then
    git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?'
  else
    echo '?'
  fi
}

mapfile -t names < <(for b in "$BEFORE"/bench/*_bench "$AFTER"/bench/*_bench; do
  [ -x "$b" ] && basename "$b"
done | LC_ALL=C sort -u)

# run SIDE BUILD NAME ROUND: one run of one binary, its JSON kept.
run() {
  local side=$1 build=$2 name=$3 round=$4 bin=$2/bench/$3
  [ -x "$bin" ] || return 0
  echo "  round $round $side $name" >&2
  # The sort and the builder make files in the current directory.
  # TMPDIR: the sort benchmark keeps its word list in a folder of the temporary
  # directory named by its size alone, which a run elsewhere would share.
  (cd "$work/scratch-$side" && export TMPDIR="$work/scratch-$side" &&
    "$bin" --benchmark_min_time="$MIN_TIME" --benchmark_filter="$FILTER" \
      --benchmark_format=json --benchmark_out_format=json \
      --benchmark_out="$work/$side/$name.$round.json" >/dev/null 2>>"$work/$side.log") ||
    echo "compare.sh: $side $name exited $? in round $round" >&2
}

LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
T0=$(date -u '+%Y-%m-%d %H:%M UTC')
for ((round = 1; round <= ROUNDS; round++)); do
  for name in "${names[@]}"; do
    if ((round % 2)); then
      run before "$BEFORE" "$name" "$round"
      run after "$AFTER" "$name" "$round"
    else
      run after "$AFTER" "$name" "$round"
      run before "$BEFORE" "$name" "$round"
    fi
  done
done
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)

table() {
  echo "KLEVIR01 micro-benchmarks, before against after, $T0"
  echo "command: ROUNDS=$ROUNDS MIN_TIME=$MIN_TIME FILTER='$FILTER' THRESHOLD=$THRESHOLD bench/compare.sh $1 $2"
  echo "before: $BEFORE (commit $(commit_of "$BEFORE"))"
  echo "after:  $AFTER (commit $(commit_of "$AFTER"))"
  echo "machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || echo unknown)," \
    "$(nproc) threads, load $LOAD_START at the start, $LOAD_END at the end"
  echo "$ROUNDS rounds, builds alternating (before first in odd rounds), --benchmark_min_time=$MIN_TIME" \
    "--benchmark_filter='$FILTER'"
  echo "figures: median per iteration (CPU time; real time for /real_time and /manual_time);"
  echo "ratio = after / before of the medians (above 1: after is slower); p = two-sided exact rank-sum"
  echo "(Mann-Whitney) test of the two sides' runs; spr.B, spr.A = (max - min) / median of each side's runs;"
  echo "verdict slower/faster: the medians differ by more than $THRESHOLD and p < 0.05; ~: within the noise"
  echo
  python3 - "$work" "$ROUNDS" "$THRESHOLD" "${names[@]}" <<'EOF'
import itertools, json, os, statistics, sys

work, rounds, threshold, names = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]
to_ns = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

def load(side, name):
    """{benchmark: [ns per iteration, ...]} over the rounds, or None without the binary."""
    runs, seen = {}, False
    for r in range(1, rounds + 1):
        path = os.path.join(work, side, "%s.%d.json" % (name, r))
        if not os.path.exists(path):
            continue
        seen = True
        try:
            with open(path) as f:
                data = json.load(f)
        except ValueError:
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            key = b["name"]
            if b.get("error_occurred"):
                runs.setdefault(key, [])
                continue
            real = key.endswith("/real_time") or key.endswith("/manual_time")
            t = b["real_time" if real else "cpu_time"] * to_ns[b.get("time_unit", "ns")]
            runs.setdefault(key, []).append(t)
    return runs if seen else None

def show(ns):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= f:
            return "%.3g %s" % (ns / f, unit)
    return "%.3g ns" % ns

def spread(v):
    m = statistics.median(v)
    return "%.0f%%" % (100 * (max(v) - min(v)) / m) if m > 0 else "-"

def rank_test(b, a):
    """Two-sided exact p of the rank-sum (Mann-Whitney) test of the two sides' runs."""
    pooled = sorted([(v, 0) for v in b] + [(v, 1) for v in a])
    ranks, i = [0.0] * len(pooled), 0
    while i < len(pooled):  # ties share their mean rank
        j = i
        while j + 1 < len(pooled) and pooled[j + 1][0] == pooled[i][0]:
            j += 1
        for k in range(i, j + 1):
            ranks[k] = (i + j) / 2 + 1
        i = j + 1
    observed = sum(r for r, (_, side) in zip(ranks, pooled) if side == 1)
    sums = [sum(c) for c in itertools.combinations(ranks, len(a))]
    low = sum(1 for t in sums if t <= observed + 1e-9) / len(sums)
    high = sum(1 for t in sums if t >= observed - 1e-9) / len(sums)
    return min(1.0, 2 * min(low, high))

fmt = "%-52s %11s %11s %6s %6s %6s %6s  %s"
print(fmt % ("benchmark", "before", "after", "ratio", "p", "spr.B", "spr.A", "verdict"))
counts = {}
for name in names:
    before, after = load("before", name), load("after", name)
    keys = list((before or {}).keys())
    keys += [k for k in (after or {}) if k not in keys]
    if before is None or after is None:
        print("== %s (only in %s)" % (name, "before" if after is None else "after"))
    elif keys:
        print("== %s" % name)
    for k in keys:
        b, a = (before or {}).get(k), (after or {}).get(k)
        if b is None or a is None:
            verdict = "only in before" if a is None else "only in after"
            v = b if a is None else a
            med = show(statistics.median(v)) if v else "error"
            print(fmt % ("  " + k, med if a is None else "-", med if b is None else "-", "-", "-", "-", "-",
                         verdict))
            counts[verdict] = counts.get(verdict, 0) + 1
            continue
        if not b or not a:
            print(fmt % ("  " + k, show(statistics.median(b)) if b else "error",
                         show(statistics.median(a)) if a else "error", "-", "-", "-", "-", "error"))
            counts["error"] = counts.get("error", 0) + 1
            continue
        mb, ma = statistics.median(b), statistics.median(a)
        ratio = ma / mb if mb > 0 else float("nan")
        p = rank_test(b, a)
        verdict = "~"
        if ratio > 1 + threshold and p < 0.05:
            verdict = "slower"
        elif ratio < 1 - threshold and p < 0.05:
            verdict = "faster"
        counts[verdict] = counts.get(verdict, 0) + 1
        print(fmt % ("  " + k, show(mb), show(ma), "%.2f" % ratio, "%.3f" % p, spread(b),
                     spread(a), verdict))
print()
print("rows: " + ", ".join("%s %d" % (k if k != "~" else "within noise", v)
                           for k, v in sorted(counts.items())))
EOF
}

if [ -n "${OUT:-}" ]; then
  table "$@" | tee "$OUT"
else
  table "$@"
fi
for side in before after; do
  # The sort benchmark tells where its word list is; a filter that leaves
  # a binary nothing to run is no fault either.
  if grep -Ev '^(word list:|Failed to match any benchmarks)' "$work/$side.log" >"$work/$side.msg"; then
    echo
    echo "messages of the $side runs (first lines):"
    head -5 "$work/$side.msg"
  fi
done
