#!/usr/bin/env python3
"""A generated entry file for the pipeline benchmark.

    make_corpus.py OUT [MEGABYTES] [SEED]

Writes "<ENTRY><TITLE>...</TITLE> text..." entries until the file holds
MEGABYTES (default 45) million bytes, at least 100,000 entries. Words are
drawn from a vocabulary of 250,000 made-up words with a Zipf distribution
(exponent 1.05, the shape of word frequencies in natural text): a few
words stand in most records, most words in few. Record lengths vary
log-normally around 60 words, with a few long ones. The same seed gives
the same bytes.
"""
import itertools
import math
import random
import sys


def vocabulary(rng, n):
    onsets = ["", "b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v",
              "w", "br", "cr", "dr", "fl", "gr", "pl", "st", "th", "sh", "ch", "tr"]
    vowels = ["a", "e", "i", "o", "u", "ai", "ea", "ou", "ie", "oo"]
    codas = ["", "", "n", "r", "s", "t", "l", "m", "nd", "st", "rk", "ng"]
    words, seen = [], set()
    while len(words) < n:
        syllables = 1 + min(4, int(rng.expovariate(0.9)))
        w = "".join(rng.choice(onsets) + rng.choice(vowels) + rng.choice(codas)
                    for _ in range(syllables))
        if w not in seen:
            seen.add(w)
            words.append(w)
    # Short words are the frequent ones, as in natural text.
    words.sort(key=lambda w: (len(w), rng.random()))
    return words


def main():
    out = sys.argv[1]
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 45
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    rng = random.Random(seed)
    words = vocabulary(rng, 250000)
    weights = list(itertools.accumulate(1.0 / math.pow(r + 1, 1.05) for r in range(len(words))))
    target = int(megabytes * 1e6)
    written, entries = 0, 0
    with open(out, "wb") as f:
        while written < target or entries < 100000:
            n = max(3, int(rng.lognormvariate(math.log(55), 0.6)))
            drawn = rng.choices(words, cum_weights=weights, k=n + 4)
            title = " ".join(drawn[:4]).title()
            body, line = [], []
            for i, w in enumerate(drawn[4:]):
                line.append(w)
                if len(line) >= 12 or i == n - 1:
                    body.append(" ".join(line) + ("." if rng.random() < 0.5 else ","))
                    line = []
            text = "<ENTRY><TITLE>%s</TITLE>\r\n%s\r\n" % (title, "\r\n".join(body))
            data = text.encode("ascii")
            f.write(data)
            written += len(data)
            entries += 1
    print("%d entries, %d bytes" % (entries, written))


if __name__ == "__main__":
    main()
