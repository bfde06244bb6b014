// The word list reader: lines cut and split as the 400-byte line buffer
// takes them, checked against a plain model of that rule over generated
// files (lines at the 399-byte boundary, words at the 199-byte boundary,
// line ends inside words, lines across the reader's chunks); references as
// a decimal conversion reads them; the stop-byte scan it shares with the
// sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "frame/byte_scan.h"
#include "frame/files.h"
#include "frame/work_buffers.h"
#include "platform/platform.h"
#include "words/indexing.h"
#include "support/test_support.h"
#include "words/word_list.h"

namespace klevir {
namespace {

using test::WriteFile;

// ---- The stop-byte scan ---------------------------------------------------------

template <uint8_t... kStops>
uint32_t NaiveStop(const std::string& s) {
  for (uint32_t i = 0; i < s.size(); ++i) {
    if (((uint8_t(s[i]) == kStops) || ...)) return i;
  }
  return uint32_t(s.size());
}

TEST(StopByteScan, FindsTheFirstStopByteAnywhere) {
  // Every length to 40 and every place of the stop, behind other control
  // bytes that are not stops; random runs as well.
  std::mt19937 rng(3);
  const char fill[] = {'a', '\x01', '\x02', '\x1A', '\x1F', ' ', '\xFF', '0'};
  for (int round = 0; round < 4000; ++round) {
    std::string s(rng() % 41, 'x');
    for (char& c : s) c = fill[rng() % sizeof fill];
    if (!s.empty() && rng() % 2) s[rng() % s.size()] = "\n\r\x00"[rng() % 3];
    // The bytes behind the scanned ones are never looked at.
    std::string padded = s + std::string(8, '\n');
    const uint8_t* p = reinterpret_cast<const uint8_t*>(padded.data());
    uint32_t n = uint32_t(s.size());
    ASSERT_EQ((FindStopByte<0x00, 0x02, 0x0A, 0x0D>(p, n)), (NaiveStop<0x00, 0x02, 0x0A, 0x0D>(s)))
        << round;
    ASSERT_EQ((FindStopByte<0x0A, 0x0D, 0x1A>(p, n)), (NaiveStop<0x0A, 0x0D, 0x1A>(s))) << round;
  }
}

// ---- A model of the line rule -----------------------------------------------------

struct Split {
  std::string word;
  std::string rest;
  bool operator==(const Split& o) const { return word == o.word && rest == o.rest; }
};

std::string UpTo(const std::string& s, size_t from, const std::string& stops) {
  size_t end = s.find_first_of(stops, from);
  return s.substr(from, (end == std::string::npos ? s.size() : end) - from);
}

// The lines a reader gives for the file `bytes`, worked out from the rule
// in words/word_list.h one line at a time.
std::vector<Split> ModelLines(const std::string& bytes) {
  const std::string kLineEnds("\x00\n\r", 3);
  const std::string kWordEnds("\x00\x02\n\r", 4);
  std::vector<Split> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    size_t raw = lf == std::string::npos ? bytes.size() - pos : lf - pos + 1;
    std::string kept;
    if (raw <= kLineBytes && (lf != std::string::npos || raw < kLineBytes)) {
      kept = bytes.substr(pos, raw);
    } else {  // overlong: word part cut to 199 bytes, then up to 399 bytes
      std::string line = bytes.substr(pos, lf == std::string::npos ? raw : raw - 1);
      size_t sep = line.find('\x02');
      std::string word = line.substr(0, sep);
      kept = word.substr(0, kMaxKeyBytes);
      if (sep != std::string::npos) kept += line.substr(sep);
      if (kept.size() > kLineBytes) kept.resize(kLineBytes);
      if (lf != std::string::npos && kept.size() < kLineBytes) kept += '\n';
    }
    pos += raw;
    Split s;
    size_t wordEnd = std::min(kept.find_first_of(kWordEnds), kept.size());
    s.word = kept.substr(0, std::min<size_t>(wordEnd, kMaxKeyBytes));
    if (wordEnd < kept.size() && kept[wordEnd] == '\x02') s.rest = UpTo(kept, wordEnd + 1, kLineEnds);
    if (!s.word.empty()) out.push_back(s);
  }
  return out;
}

std::vector<Split> ReadLines(const std::string& bytes, Outcome* status = nullptr) {
  WriteFile("reader.lst", bytes);
  int16_t h = static_cast<int16_t>(DskOpenFile("reader.lst", KLEVIR_OF_READ));
  EXPECT_GE(h, 0);
  auto reader = std::make_unique<WordListReader>();
  EXPECT_EQ(RewindWordList(*reader, h), Outcome::kOk);
  std::vector<Split> out;
  WordListLine line;
  while (NextWordListLine(*reader, &line)) {
    EXPECT_LE(line.wordLength, kMaxKeyBytes);
    out.push_back({std::string(reinterpret_cast<const char*>(line.word), line.wordLength),
                   std::string(reinterpret_cast<const char*>(line.rest), line.restLength)});
  }
  if (status != nullptr) *status = reader->status;
  EXPECT_EQ(DskCloseFile(h), 0);
  return out;
}

std::string Describe(const Split& s) {
  return std::to_string(s.word.size()) + "-byte word, rest \"" + s.rest.substr(0, 12) + "\" (" +
         std::to_string(s.rest.size()) + " bytes)";
}

void ExpectLines(const std::string& bytes, const std::vector<Split>& want) {
  std::vector<Split> got = ReadLines(bytes);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i] == want[i]) << "line " << i << ": " << Describe(got[i]) << ", not "
                                   << Describe(want[i]);
  }
}

// ---- Lines at the boundaries -------------------------------------------------------

TEST(WordListReader, LinesAtTheLineBufferBoundary) {
  // A word of `length` - 5 bytes with a carriage return at byte 250, then
  // 0x02, "5A" and the line end: `length` bytes in all. Up to 399 bytes the
  // line is used up to its carriage return (no reference); from 400 bytes
  // on it is overlong, keeps 199 word bytes (the return is not among them)
  // and its reference.
  struct Case {
    size_t length;
    bool overlong;
  } cases[] = {{398, false}, {399, false}, {400, true}, {401, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string word(c.length - 5, 'w');
    word[250] = '\r';
    std::string lines = "a\x02" "1A\r\n" + word + "\x02" "5A\r\n" + "z\x02" "2A\r\n";
    Split cut = c.overlong ? Split{std::string(199, 'w'), "5A"} : Split{std::string(199, 'w'), ""};
    ExpectLines(lines, {{"a", "1A"}, cut, {"z", "2A"}});
    EXPECT_TRUE(ModelLines(lines) == ReadLines(lines));
  }
  // The last line, without its line end, is overlong from 399 bytes on.
  for (size_t length : {397, 398, 399, 400}) {
    SCOPED_TRACE(std::to_string(length) + " at the end");
    std::string word(length - 3, 'w');
    word[250] = '\r';
    std::string lines = "a\x02" "1A\r\n" + word + "\x02" "5A";
    ExpectLines(lines, {{"a", "1A"}, {std::string(199, 'w'), length >= 399 ? "5A" : ""}});
  }
}

TEST(WordListReader, OverlongLinesKeepTheirFirst199WordBytes) {
  // In an overlong line a line end at word byte 199 or later is dropped
  // with the word's tail; one at byte 198 ends the word there.
  for (size_t at : {197, 198, 199, 200}) {
    SCOPED_TRACE(at);
    std::string word(420, 'w');
    word[at] = '\r';
    std::string lines = word + "\x02" "7C\r\n" + "z\x02" "2A\r\n";
    Split first = at < kMaxKeyBytes ? Split{std::string(at, 'w'), ""}
                                    : Split{std::string(199, 'w'), "7C"};
    ExpectLines(lines, {first, {"z", "2A"}});
  }
}

TEST(WordListReader, OddLines) {
  const std::string nul("\x00", 1);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Split> want;
  } cases[] = {
      {"usual", "ab\x02" "07A\r\nb\x02" "12B\r\n", {{"ab", "07A"}, {"b", "12B"}}},
      {"no separator", "ab\r\nc\x02" "1A\r\n", {{"ab", ""}, {"c", "1A"}}},
      {"line feed alone", "ab\x02" "1A\ncd\x02" "2B\n", {{"ab", "1A"}, {"cd", "2B"}}},
      {"return inside the rest", "ab\x02" "1\rA\r\n", {{"ab", "1"}}},
      {"zero byte in the word", "a" + nul + "b\x02" "1A\r\n", {{"a", ""}}},
      {"zero byte in the rest", "ab\x02" "1" + nul + "A\r\n", {{"ab", "1"}}},
      {"return not before a line feed", "ab\rx\x02" "1A\r\n", {{"ab", ""}}},
      {"no word", "\x02" "1A\r\n\r\nab\x02" "1A\r\n", {{"ab", "1A"}}},
      {"second separator", "ab\x02" "1\x02" "A\r\n", {{"ab", "1\x02" "A"}}},
      {"last line without its line end", "ab\x02" "1A\r\ncd\x02" "2", {{"ab", "1A"}, {"cd", "2"}}},
      {"last line a return", "ab\x02" "1A\r", {{"ab", "1A"}}},
      {"word of 199 bytes", std::string(199, 'k') + "\x02" "1A\r\n", {{std::string(199, 'k'), "1A"}}},
      {"word of 200 bytes", std::string(200, 'k') + "\x02" "1A\r\n", {{std::string(199, 'k'), "1A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLines(c.bytes, c.want);
    EXPECT_TRUE(ModelLines(c.bytes) == c.want) << "the model";
  }
}

// Lines of every kind, many of them near 399 bytes with words near 199
// bytes, line ends where word bytes should be, and enough of them to cross
// the reader's chunks at many different places.
std::string GeneratedList(uint32_t seed, size_t bytes, bool endsWithLineFeed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < bytes) {
    int kind = int(rng() % 8);
    size_t wordLength = kind < 4 ? 1 + rng() % 12 : 190 + rng() % 220;
    std::string word(wordLength, char('a' + rng() % 26));
    if (rng() % 4 == 0) word[rng() % word.size()] = "\r\n\x00\x01"[rng() % 4];
    std::string rest = std::to_string(rng() % 100000);
    rest.insert(0, 5 - std::min<size_t>(rest.size(), 5), '0');
    rest += char('A' + rng() % 5);
    if (kind == 5) rest += std::string(150 + rng() % 250, '9');  // long tails
    if (kind == 6) rest = rest.substr(0, rng() % 4);
    out += word + (kind == 7 ? "" : "\x02") + rest + (rng() % 8 ? "\r\n" : "\n");
  }
  if (!endsWithLineFeed) out += "tail\x02" "3";
  return out;
}

TEST(WordListReader, GeneratedListsReadAsTheModelSays) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::string bytes = GeneratedList(seed, 150000 + seed * 7919, seed % 2 == 0);
    std::vector<Split> want = ModelLines(bytes);
    Outcome status;
    std::vector<Split> got = ReadLines(bytes, &status);
    EXPECT_EQ(status, Outcome::kOk);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(got[i] == want[i]) << "line " << i << ": " << Describe(got[i]) << ", not "
                                     << Describe(want[i]);
    }
  }
}

TEST(WordListReader, PositionIsBehindTheLastLineTaken) {
  std::string lines = "ab\x02" "1A\r\n\r\ncd\x02" "2A\r\n";
  WriteFile("reader.lst", lines);
  int16_t h = static_cast<int16_t>(DskOpenFile("reader.lst", KLEVIR_OF_READ));
  auto reader = std::make_unique<WordListReader>();
  ASSERT_EQ(RewindWordList(*reader, h), Outcome::kOk);
  WordListLine line;
  ASSERT_TRUE(NextWordListLine(*reader, &line));
  EXPECT_EQ(WordListPosition(*reader), 7);
  ASSERT_TRUE(NextWordListLine(*reader, &line));  // the empty line passed over
  EXPECT_EQ(WordListPosition(*reader), int32_t(lines.size()));
  EXPECT_FALSE(NextWordListLine(*reader, &line));
  // A rewind starts over.
  ASSERT_EQ(RewindWordList(*reader, h), Outcome::kOk);
  ASSERT_TRUE(NextWordListLine(*reader, &line));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.word), line.wordLength), "ab");
  EXPECT_EQ(DskCloseFile(h), 0);
}

// ---- References ----------------------------------------------------------------------

TEST(WordListReader, ReferencesAsADecimalConversionReadsThem) {
  struct Case {
    const char* rest;
    uint32_t width;
    uint32_t record;
    uint8_t tag;
  } cases[] = {
      {"7A", 1, 7, 1},
      {"524279C", 6, 524279, 3},
      {"00000000@", 8, 0, 0},        // the widest read eight bytes at a time
      {"99999999B", 8, 99999999, 2},
      {"123456789A", 9, 123456789, 1},  // wider: one by one
      {"4294967296A", 10, 0, 1},        // wraps at 32 bits
      {"1234567A", 8, 1234567, 0xC0},   // one digit short: the letter is the end
      {"12x45678A", 8, 12, 1},          // the conversion stops at x
      {" 7A", 2, 7, 1},                 // a leading blank
      {"-7A", 2, 0u - 7u, 1},           // a sign
      {"+7B", 2, 7, 2},
      {"5", 2, 5, 0xC0},                // the rest ends inside the digits
      {"", 3, 0, 0xC0},
      {"12", 2, 12, 0xC0},              // no letter
      {"1\xFF", 1, 1, 0xBF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rest) + " width " + std::to_string(c.width));
    // The reader's lines have 8 readable bytes behind them; these have
    // digits there, which must not count.
    std::string bytes = std::string(c.rest) + "98765432";
    WordListLine line{nullptr, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
                      uint32_t(std::strlen(c.rest))};
    WordListReference ref = ParseReference(line, c.width);
    EXPECT_EQ(ref.record, c.record);
    EXPECT_EQ(ref.tagCode, c.tag);
  }
}

TEST(WordListReader, EveryNonDigitOfAnEightDigitReferenceIsSeen) {
  for (uint32_t width = 1; width <= 8; ++width) {
    for (uint32_t at = 0; at < width; ++at) {
      for (char odd : {'/', ':', ' ', 'A', '\x80'}) {
        std::string rest(width, '3');
        rest[at] = odd;
        rest += "A";
        std::string bytes = rest + "00000000";
        WordListLine line{nullptr, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
                          uint32_t(rest.size())};
        WordListReference ref = ParseReference(line, width);
        uint32_t want = 0;
        size_t i = odd == ' ' && at == 0 ? 1 : 0;  // a leading blank is passed over
        for (; i < width && rest[i] >= '0' && rest[i] <= '9'; ++i) want = want * 10 + 3;
        EXPECT_EQ(ref.record, want) << width << " " << at << " " << int(odd);
        EXPECT_EQ(ref.tagCode, 1);
      }
    }
  }
}

// ---- Writing: a failed write is not dropped --------------------------------------

TEST(WordListWriter, AFailedOrShortWriteIsReported) {
  // Lines of one call go to the file layer in one write: a small one is
  // held behind and a failure of it shows when the handle is closed; a
  // large one goes to the system at once and its failure comes back from
  // the call as well.
  test::Tables t;
  TagTable tags;
  auto work = std::make_unique<TextBuffers>();
  std::string large;
  for (int i = 0; i < 3000; ++i) large += "alpha ";
  struct Case {
    const char* what;
    const std::string text;
    int32_t writeFailAt;
    int64_t diskBytesLeft;
    Outcome want;
    int16_t close;
  } cases[] = {
      {"no failure", "alpha beta gamma", -1, -1, Outcome::kOk, 0},
      {"a held write fails", "alpha beta gamma", 1, -1, Outcome::kOk, -1},
      {"the disk fills up", "alpha beta gamma", -1, 10, Outcome::kOk, -1},
      {"no failure, large", large, -1, -1, Outcome::kOk, 0},
      {"a direct write fails", large, 1, -1, Outcome::kFailed, -1},
      {"a direct write comes up short", large, -1, 100, Outcome::kFailed, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool tagged : {false, true}) {
      SCOPED_TRACE(tagged ? "tagged" : "plain");
      int16_t h = static_cast<int16_t>(DskOpenFile("written.lst", KLEVIR_OF_CREATE));
      ASSERT_GE(h, 0);
      plat::Faults().write_fail_at = c.writeFailAt;
      plat::Faults().disk_bytes_left = c.diskBytesLeft;
      Outcome got = tagged ? SaveTaggedRecord(tags, *work, t.clew, t.norm, h, c.text.c_str(), 8, 99)
                           : SaveRecord(t.clew, t.norm, h, c.text.c_str(), 1, 7, 99);
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(DskCloseFile(h), c.close);
      plat::ResetFaults();
    }
  }
}

}  // namespace
}  // namespace klevir
