#!/usr/bin/env python3
"""Collections against SQLite FTS5, whole processes on the same records.

    bench/collections/run.py [--build BUILD] [--records N] [--runs R]

A generated corpus (words drawn from a Zipf distribution over a fixed
vocabulary, so that frequent and rare words both occur) of N records, more
than one search file holds, so `klevir index` writes a collection of
shards. Measured, each the median of R runs:

  1. indexing: `klevir index` (collection, shards built side by side) against
     loading the same rows into an FTS5 table in one transaction; sizes;
  2. queries: single words and prefixes (`klevir search ... --limit 0` against
     `sqlite3 db "select count(*) ... match ..."`), whole processes;
  3. adding 1 % more records: `klevir add` against indexing everything again
     and against FTS5 inserting the same rows into its existing table;
  4. query cost on one collection of the same records as 1, 4 and 16 shards
     and after `klevir compact` into one.

Every figure is also given as a ratio to its peer from the same run. The
table goes to stdout and to bench/results/<date>-collections.txt.
"""
import argparse
import datetime
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def corpus(path, records, seed, vocabulary):
    rng = random.Random(seed)
    weights = [1.0 / (rank + 1) for rank in range(len(vocabulary))]
    cumulative = []
    total = 0.0
    for w in weights:
        total += w
        cumulative.append(total)
    rows = []
    with open(path, "w", encoding="ascii", newline="") as out:
        for _ in range(records):
            n = rng.randint(4, 14)
            words = rng.choices(vocabulary, cum_weights=cumulative, k=n)
            text = " ".join(words)
            rows.append(text)
            out.write("<ENTRY>" + text + "\r\n")
    return rows


def make_vocabulary(seed, size):
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = set()
    while len(words) < size:
        words.add("".join(rng.choice(letters) for _ in range(rng.randint(3, 10))))
    ordered = sorted(words)
    rng.shuffle(ordered)
    return ordered


def timed(args, runs, **kw):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def fts_load(db, rows):
    if os.path.exists(db):
        os.remove(db)
    con = sqlite3.connect(db)
    con.execute("create virtual table t using fts5(body)")
    with con:
        con.executemany("insert into t(body) values (?)", ((r,) for r in rows))
    con.close()


def fts_insert(db, rows):
    con = sqlite3.connect(db)
    with con:
        con.executemany("insert into t(body) values (?)", ((r,) for r in rows))
    con.close()


def in_process(fn, runs, setup=None):
    times = []
    for _ in range(runs):
        if setup:
            setup()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def size_of(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path)
                   if f.endswith(".idx"))
    return os.path.getsize(path)


def query_times(klevir, index, db, words, prefixes, runs):
    """Sums over the query sample of the medians, klevir and FTS5."""
    k = f = 0.0
    for w in words:
        k += timed([klevir, "search", index, w, "--limit", "0"], runs)
        f += timed(["sqlite3", db, f"select count(*) from t where t match '{w}'"], runs)
    kp = fp = 0.0
    for p in prefixes:
        kp += timed([klevir, "search", index, p + "*", "--limit", "0"], runs)
        fp += timed(["sqlite3", db, f"select count(*) from t where t match '{p}*'"], runs)
    return k, f, kp, fp


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--records", type=int, default=600000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    klevir = os.path.join(a.build, "tools", "klevir")
    work = a.work or os.path.join(a.build, "collections-bench")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chdir(work)
    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    vocabulary = make_vocabulary(7, 60000)
    rows = corpus("corpus.txt", a.records, 11, vocabulary)
    extra = corpus("extra.txt", a.records // 100, 12, vocabulary)
    with open("whole.txt", "w", encoding="ascii", newline="") as out:
        out.write(open("corpus.txt").read())
        out.write(open("extra.txt").read())
    text_bytes = os.path.getsize("corpus.txt")
    say(f"# Collections against SQLite FTS5 ({datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC)")
    say(f"corpus: generated, {a.records} records, {text_bytes} bytes, Zipf over "
        f"{len(vocabulary)} words; {os.cpu_count()} cores; medians of {a.runs} runs")
    say(f"command: bench/collections/run.py --records {a.records} --runs {a.runs}")
    say()

    # 1. indexing
    k_index = timed([klevir, "index", "corpus.txt", "col"], a.runs)
    shards = len([f for f in os.listdir("col") if f.endswith(".idx")])
    f_index = in_process(lambda: fts_load("fts.db", rows), a.runs)
    say("| indexing | klevir | FTS5 | ratio |")
    say("|---|---|---|---|")
    say(f"| build, {shards} shards (s) | {k_index:.2f} | {f_index:.2f} | {k_index / f_index:.2f} |")
    ks, fs_ = size_of("col"), os.path.getsize("fts.db")
    say(f"| size (MB) | {ks / 1e6:.1f} | {fs_ / 1e6:.1f} | {ks / fs_:.2f} |")
    say()

    # 2. queries (whole processes)
    rng = random.Random(5)
    words = [vocabulary[i] for i in sorted(rng.sample(range(2000), 15))]
    prefixes = sorted({w[:3] for w in rng.sample(vocabulary[:5000], 8)})
    k, f, kp, fp = query_times(klevir, "col", "fts.db", words, prefixes, a.runs)
    say("| queries, whole processes | klevir | FTS5 | ratio |")
    say("|---|---|---|---|")
    say(f"| {len(words)} single words (s, sum) | {k:.3f} | {f:.3f} | {k / f:.2f} |")
    say(f"| {len(prefixes)} prefixes (s, sum) | {kp:.3f} | {fp:.3f} | {kp / fp:.2f} |")
    kr = fr = 0.0
    frequent = words[:5]
    for w in frequent:
        kr += timed([klevir, "search", "col", w, "--limit", "10"], a.runs)
        fr += timed(["sqlite3", "fts.db",
                     f"select rowid from t where t match '{w}' order by rank limit 10"], a.runs)
    say(f"| ranked top 10 of {len(frequent)} frequent words (s, sum) | {kr:.3f} | {fr:.3f} | "
        f"{kr / fr:.2f} |")
    say()

    # 3. adding 1 %
    def fresh_col():
        shutil.rmtree("add", ignore_errors=True)
        shutil.copytree("col", "add")

    k_add = in_process(lambda: subprocess.run([klevir, "add", "add", "extra.txt"], check=True,
                                              stdout=subprocess.DEVNULL), a.runs, fresh_col)
    k_rebuild = timed([klevir, "index", "whole.txt", "rebuilt"], a.runs)
    f_add = in_process(lambda: fts_insert("fts-add.db", extra), a.runs,
                       lambda: shutil.copyfile("fts.db", "fts-add.db"))
    say(f"| adding {len(extra)} records (1 %) | seconds | ratio to klevir add |")
    say("|---|---|---|")
    say(f"| klevir add | {k_add:.3f} | 1.00 |")
    say(f"| klevir index of everything again | {k_rebuild:.3f} | {k_rebuild / k_add:.2f} |")
    say(f"| FTS5 insert into its table | {f_add:.3f} | {f_add / k_add:.2f} |")
    say()

    # 4. query cost against the number of shards, on records that fit one file
    small = rows[:240000]
    per = {}
    for n in (1, 4, 16):
        name = f"s{n}"
        chunk = len(small) // n
        for i in range(n):
            part = small[i * chunk:(i + 1) * chunk if i + 1 < n else len(small)]
            with open("part.txt", "w", encoding="ascii", newline="") as out:
                for r in part:
                    out.write("<ENTRY>" + r + "\r\n")
            args = [klevir, "index", "part.txt", name] if i == 0 else [klevir, "add", name, "part.txt"]
            subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        per[n] = query_times(klevir, name, "fts.db", words, prefixes, a.runs)
    shutil.copytree("s16", "c1")
    subprocess.run([klevir, "compact", "c1"], check=True, stdout=subprocess.DEVNULL)
    per["compacted"] = query_times(klevir, "c1", "fts.db", words, prefixes, a.runs)
    base = per["compacted"]
    say("| 240,000 records as | words (s, sum) | ratio | prefixes (s, sum) | ratio |")
    say("|---|---|---|---|---|")
    for key in ("compacted", 1, 4, 16):
        label = "one compacted shard" if key == "compacted" else (
            "one search file" if key == 1 else f"{key} shards")
        k, _, kp, _ = per[key]
        say(f"| {label} | {k:.3f} | {k / base[0]:.2f} | {kp:.3f} | {kp / base[2]:.2f} |")

    out_dir = os.path.join(ROOT, "bench", "results")
    os.makedirs(out_dir, exist_ok=True)
    name = datetime.datetime.utcnow().strftime("%Y-%m-%d-%H%M") + "-collections.txt"
    with open(os.path.join(out_dir, name), "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"written to bench/results/{name}")


if __name__ == "__main__":
    sys.exit(main())
