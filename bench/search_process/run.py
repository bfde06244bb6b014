#!/usr/bin/env python3
"""One search as a whole process: `klevir search` against the sqlite3 shell
with FTS5, on the same records.

    bench/search_process/run.py [--build BUILD] [--base BASE_BUILD] [--megabytes M]
                                [--runs R] [--shards] [--work DIR]

Makes the pipeline corpus (bench/pipeline/make_corpus.py, M million bytes,
default 45), indexes it with `klevir index` (and, with --shards, also as a
collection of 2 shards) and loads the same entries into an FTS5 table. Then,
for a few frequent, middling and rare words, times whole processes, ranked
and in record order:

  klevir search IDX WORD --limit 10
  sqlite3 DB "select rowid, substr(t, 1, 100) from r where r match 'WORD' order by rank limit 10"
  klevir search IDX WORD --limit 10 --order record
  sqlite3 DB "select rowid, substr(t, 1, 100) from r where r match 'WORD' limit 10"

each the median of R runs (default 7), and prints the sums and the ratio
klevir / FTS5. With --base, a second klevir build (an older one, say) is
timed the same way on indexes it makes itself, for a before/after in one
run. The table goes to stdout and to bench/results/<date>-search-process.txt.
"""
import argparse
import datetime
import os
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def timed(argv, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--megabytes", type=float, default=45)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--base", default=None)
    ap.add_argument("--shards", action="store_true")
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="klevir-search-process-")
    os.makedirs(work, exist_ok=True)
    corpus = os.path.join(work, "corpus.txt")
    if not os.path.exists(corpus):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "pipeline", "make_corpus.py"),
                        corpus, str(args.megabytes)], check=True, stdout=subprocess.DEVNULL)
    double = os.path.join(work, "double.txt")
    if args.shards and not os.path.exists(double):
        # The corpus twice is more than one search file holds.
        with open(double, "wb") as out:
            data = open(corpus, "rb").read()
            out.write(data)
            out.write(data)
    builds = [("klevir", args.build)] + ([("base klevir", args.base)] if args.base else [])
    targets = []
    for label, build in builds:
        klevir = os.path.join(build, "tools", "klevir")
        tag = "base-" if build != args.build else ""
        idx = os.path.join(work, tag + "c.idx")
        subprocess.run([klevir, "index", "--force", corpus, idx], check=True,
                       stdout=subprocess.DEVNULL)
        targets.append((label, "one search file", klevir, idx))
        if args.shards:
            coll = os.path.join(work, tag + "coll")
            subprocess.run([klevir, "index", "--force", double, coll], check=True,
                           stdout=subprocess.DEVNULL)
            targets.append((label, "collection, 2 shards", klevir, coll))
    text = open(corpus, "rb").read().decode("cp1252")
    entries = [e for e in text.split("<ENTRY>")[1:]]
    db = os.path.join(work, "fts.db")
    if os.path.exists(db):
        os.remove(db)
    con = sqlite3.connect(db)
    con.execute("create virtual table r using fts5(t)")
    con.executemany("insert into r(rowid, t) values (?, ?)",
                    ((i, e) for i, e in enumerate(entries)))
    con.commit()
    counts = {}
    for e in entries[:20000]:
        for w in set(re.findall(r"[a-z]+", e.lower())):
            counts[w] = counts.get(w, 0) + 1
    ranked = sorted(counts, key=lambda w: (-counts[w], w))
    words = ranked[:3] + ranked[len(ranked) // 50:len(ranked) // 50 + 3] + ranked[-3:]
    lines = []
    lines.append("One search as a whole process against SQLite FTS5 (%s UTC)" %
                 datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"))
    lines.append("corpus: bench/pipeline/make_corpus.py, %d entries, %d bytes; %d words; "
                 "medians of %d runs" % (len(entries), len(text), len(words), args.runs))
    lines.append("command: bench/search_process/run.py --megabytes %g --runs %d%s%s" %
                 (args.megabytes, args.runs, " --shards" if args.shards else "",
                  " --base BASE" if args.base else ""))
    lines.append("words: " + " ".join(words))
    lines.append("")
    lines.append("| build | target | order | klevir search --limit 10 (s, sum) | "
                 "FTS5 limit 10 (s, sum) | ratio |")
    lines.append("|---|---|---|---|---|---|")
    sql = "select rowid, substr(t, 1, 100) from r where r match '%s' %slimit 10"
    fts = {order: sum(timed(["sqlite3", db, sql % (w, "order by rank " if order == "ranked"
                                                    else "")], args.runs) for w in words)
           for order in ("ranked", "record")}
    for label, name, klevir, target in targets:
        for order in ("ranked", "record"):
            extra = [] if order == "ranked" else ["--order", "record"]
            ours = sum(timed([klevir, "search", target, w, "--limit", "10"] + extra, args.runs)
                       for w in words)
            lines.append("| %s | %s | %s | %.3f | %.3f | %.2f |" %
                         (label, name, order, ours, fts[order], ours / fts[order]))
    report = "\n".join(lines) + "\n"
    sys.stdout.write(report)
    out = os.path.join(ROOT, "bench", "results",
                       datetime.datetime.utcnow().strftime("%Y-%m-%d-%H%M") + "-search-process.txt")
    with open(out, "w") as f:
        f.write(report)


if __name__ == "__main__":
    main()
