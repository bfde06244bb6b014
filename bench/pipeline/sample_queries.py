#!/usr/bin/env python3
"""Query lines for the pipeline's query stage, drawn from a word list.

    sample_queries.py WORDLIST [WORDS] [PREFIXES] [SEED] > queries.txt

Words are drawn by frequency: a random line of the word list (one line per
word occurrence) gives its word, so frequent words are drawn often; each
distinct word is taken once, until WORDS (default 500) are found.
Prefixes (default 200) are the first 2 to 4 bytes of further words drawn
the same way. Only words of the bytes a to z are taken, so that the FTS5
query means the same. Lines: kind TAB library query TAB FTS5 query.
"""
import os
import random
import sys


def main():
    path = sys.argv[1]
    want_words = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    want_prefixes = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    size = os.path.getsize(path)
    words, prefixes = [], []
    seen_words, seen_prefixes = set(), set()
    with open(path, "rb") as f:
        tries = 0
        while (len(words) < want_words or len(prefixes) < want_prefixes) and tries < 1000000:
            tries += 1
            f.seek(rng.randrange(size))
            f.readline()  # the rest of a line
            line = f.readline()
            if not line:
                continue
            word = line.split(b"\x02", 1)[0]
            if not word or not all(0x61 <= b <= 0x7A for b in word):
                continue
            w = word.decode("ascii")
            if len(words) < want_words:
                if w not in seen_words:
                    seen_words.add(w)
                    words.append(w)
                continue
            if len(w) < 3:
                continue
            p = w[: min(len(w) - 1, rng.randint(2, 4))]
            if p not in seen_prefixes:
                seen_prefixes.add(p)
                prefixes.append(p)
    for w in words:
        print(f"word\t{w}|\t{w}")
    for p in prefixes:
        print(f"prefix\t{p}*|\t{p}*")


if __name__ == "__main__":
    main()
