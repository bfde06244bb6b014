#!/usr/bin/env python3
"""Writes examples/samples.txt, the sample collection of klevir demo.

Field notes from an imagined river valley, made from the word lists below
with a fixed seed, so the file is the same on every run. Every record is a
tagged entry: TITLE, AUTHOR, YEAR and TEXT fields, place names as <W>
groups (indexed as one key), and references to other notes (REFID=).
The text is written for this collection and may be shipped freely.

    python3 examples/make_samples.py > examples/samples.txt
"""
import sys

COUNT = 320

BIRDS = ["heron", "kingfisher", "wren", "swallow", "owl", "curlew", "lapwing",
         "goldfinch", "chaffinch", "moorhen", "coot", "skylark", "rook",
         "jackdaw", "dipper", "grebe", "plover", "thrush", "blackbird", "crane"]
PLACES = ["Long Meadow", "Black Heath", "Weir Pool", "Alder Carr", "Stony Ford",
          "Hollow Lane", "Reed Marsh", "Upper Fen", "Mill Race", "Chalk Down"]
WEATHER = ["a cold north wind", "soft rain", "a heavy frost", "thin mist",
           "bright sun", "low cloud", "a warm south wind", "driving sleet"]
TIMES = ["at dawn", "at noon", "towards evening", "after dark", "before sunrise",
         "in the afternoon"]
ACTS = ["fishing in the shallows", "calling from the reeds", "building a nest",
        "feeding along the bank", "resting on a post", "flying low over the water",
        "singing on the hedge", "standing quite still"]
FIRST = ["Ada", "Thomas", "Mary", "John", "Edith", "Walter", "Agnes", "Henry",
         "Clara", "Samuel", "Martha", "George"]
LAST = ["Wren", "Fairweather", "Hollins", "Marsh", "Thorne", "Ashby", "Crane",
        "Meadows", "Birch", "Lowe"]
FEATURES = ["the old mill", "the stone bridge", "the lock gates", "the ferry steps",
            "the willow bank", "the sluice", "the boathouse"]
SEASONS = ["spring", "summer", "autumn", "winter"]


class Lcg:
    """A small linear congruential generator: the same numbers everywhere."""

    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        self.state = (self.state * 1103515245 + 12345) % 2147483648
        return (self.state >> 8) % n

    def pick(self, items):
        return items[self.next(len(items))]


def a(word):
    return ("an " if word[0] in "aeiou" else "a ") + word


def note(rng, k):
    bird = rng.pick(BIRDS)
    other = rng.pick(BIRDS)
    place = rng.pick(PLACES)
    feature = rng.pick(FEATURES)
    year = 1850 + rng.next(50)
    author = rng.pick(FIRST) + " " + rng.pick(LAST)
    title = "The %s at %s" % (bird.capitalize(), place)
    sentences = [
        "%s %s near <W>%s</W> %s, with %s." % (
            a(bird).capitalize(), rng.pick(ACTS), place, rng.pick(TIMES), rng.pick(WEATHER)),
    ]
    form = rng.next(4)
    if form == 0:
        sentences.append("We walked past the old mill and saw %s on the weir." % a(other))
    elif form == 1:
        sentences.append("The mill was old and quiet; %s flew over %s." % (a(other), feature))
    elif form == 2:
        sentences.append("By %s %s was %s." % (feature, a(other), rng.pick(ACTS)))
    else:
        sentences.append("No %s was seen all %s, though the pond was open." % (
            other, rng.pick(SEASONS)))
    if rng.next(3) == 0:
        sentences.append("The river rose after %s." % rng.pick(WEATHER))
    lines = [
        "<TITLE>%s</TITLE>" % title,
        "<AUTHOR>%s</AUTHOR>" % author,
        "<YEAR>%d</YEAR>" % year,
        "<TEXT>%s</TEXT>" % " ".join(sentences),
    ]
    refs = []
    for _ in range(rng.next(3)):
        target = rng.next(COUNT)
        if target != k and target not in refs:
            refs.append(target)
    for target in refs:
        lines.append("<REF REFID=n%04d>see note %d</REF>" % (target, target))
    return lines


def main():
    rng = Lcg(20261222)
    out = sys.stdout.buffer
    out.write(b"Field notes from the river valley: the sample collection of klevir demo.\r\n")
    for k in range(COUNT):
        out.write(b"<ENTRY>")
        out.write("\r\n".join(note(rng, k)).encode("ascii"))
        out.write(b"\r\n")


if __name__ == "__main__":
    main()
