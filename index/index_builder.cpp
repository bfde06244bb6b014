#include "index/index_builder.h"

#include <bit>
#include <cstring>
#include <new>

#include "frame/files.h"
#include "frame/status.h"
#include "frame/status_strings.h"
#include "index/bitstream.h"
#include "index/key_coding.h"
#include "index/search_format.h"
#include "platform/platform.h"
#include "words/word_list.h"

namespace klevir {
namespace {

static_assert(kMaxKeyBytes == kMaxIndexKeyBytes, "word list keys and index keys share one limit");

// The longest line a reader takes: DskReadLine with the 400-byte line buffer.
constexpr uint32_t kLineBytes = kLineBufferBytes - 1;
// Word list bytes read at a time (at least this much goes past the file
// layer's own buffer).
constexpr uint32_t kChunkBytes = 32768;
// Bytes behind a line buffer that FirstStop may read.
constexpr uint32_t kScanPadding = 8;
// Search file blocks collected before one write.
constexpr uint32_t kRunBlocks = 32;
constexpr uint32_t kCountBufferBytes = 4096;
// Upper levels above the leaf. Each holds at most one entry per block of the
// level below and an entry is far smaller than a block, so a file of
// kMaxBlocks blocks never comes near this.
constexpr uint32_t kMaxLevels = 64;

BuildStatusProbe g_probe = nullptr;

void Status(StatusLine& status, uint32_t id, int32_t value) {
  ShowStatus(status, id, value);
  if (g_probe != nullptr) g_probe(status.text);
}

void Status(StatusLine& status, uint32_t id) {
  ShowStatus(status, id);
  if (g_probe != nullptr) g_probe(status.text);
}

int16_t Percent(int32_t position, int32_t size) { return BuildStatusPercent(position, size); }

// The word list, read a chunk at a time and cut into lines as DskReadLine
// into the 400-byte line buffer would: a line ends after its line feed, and
// its bytes are used up to the first carriage return (or zero byte). A line
// longer than the buffer (written elsewhere) is taken whole but shortened:
// its word keeps kMaxKeyBytes bytes and what follows the 0x02 fills the
// rest of the 399 bytes, so neither its reference nor its tail can pose as
// lines of their own.
struct LineSource {
  int16_t file = kNoFile;
  int32_t chunkStart = 0;  // file offset of chunk[0]
  uint32_t length = 0;     // valid bytes in chunk
  uint32_t next = 0;       // first unused byte
  bool ended = false;
  bool failed = false;     // a read failed before the end of the file
  char line[kLineBytes + kScanPadding] = {};    // an overlong line's first bytes
  char chunk[kChunkBytes + kScanPadding] = {};
};

void RewindLines(LineSource& s) {
  s.chunkStart = 0;
  s.length = s.next = 0;
  // A rewind that fails would start the pass elsewhere.
  s.failed = DskSeekChecked(s.file, 0, 0) != 0;
  s.ended = s.failed;
}

bool Refill(LineSource& s) {
  if (s.ended) return false;
  uint32_t keep = s.length - s.next;
  std::memmove(s.chunk, s.chunk + s.next, keep);
  s.chunkStart += static_cast<int32_t>(s.next);
  s.length = keep;
  s.next = 0;
  uint16_t got = DskRead(s.chunk + keep, kChunkBytes - keep, 1, s.file);
  if (got == 0) {
    // The end of the data, but only the end of the file if the file ends
    // there too: otherwise the read failed.
    s.ended = true;
    if (s.chunkStart + static_cast<int32_t>(s.length) < DskFileSize(s.file)) s.failed = true;
  }
  s.length += got;
  return got != 0;
}

// The position after the last line taken.
int32_t LinePosition(const LineSource& s) { return s.chunkStart + static_cast<int32_t>(s.next); }

// Collects an overlong line into s.line (see LineSource); returns its length.
uint32_t TakeLongLine(LineSource& s) {
  uint32_t kept = 0;
  uint32_t wordKept = 0;
  bool inWord = true;
  for (;;) {
    while (s.next < s.length) {
      char c = s.chunk[s.next++];
      if (c == '\n') {
        if (kept < kLineBytes) s.line[kept++] = c;
        return kept;
      }
      if (inWord && c == static_cast<char>(kWordSeparator)) inWord = false;
      if (inWord) {
        if (wordKept < kMaxKeyBytes) {
          s.line[kept++] = c;
          ++wordKept;
        }
      } else if (kept < kLineBytes) {
        s.line[kept++] = c;
      }
    }
    if (!Refill(s)) return s.failed ? 0 : kept;
  }
}

// The next line's bytes, up to its end (line feed, carriage return or zero
// byte), at most 399 of them; null at the end of the file.
const char* NextLine(LineSource& s, uint32_t* length) {
  for (;;) {
    uint32_t avail = s.length - s.next;
    const char* p = s.chunk + s.next;
    uint32_t window = avail < kLineBytes ? avail : kLineBytes;
    const void* lf = std::memchr(p, '\n', window);
    if (lf != nullptr) {
      uint32_t n = static_cast<uint32_t>(static_cast<const char*>(lf) - p) + 1;
      s.next += n;
      *length = n;
      return p;
    }
    if (avail >= kLineBytes) {
      *length = TakeLongLine(s);
      return s.failed ? nullptr : s.line;
    }
    if (!Refill(s)) {
      avail = s.length - s.next;
      if (avail == 0 || s.failed) return nullptr;  // never the piece of a line
      p = s.chunk + s.next;
      s.next = s.length;
      *length = avail;
      return p;
    }
  }
}

// A word list line split: the word (cut to kMaxKeyBytes) and the bytes
// after its 0x02, where the record number begins, up to the raw line's end
// (its carriage return and line feed included).
struct WordLine {
  const uint8_t* word;
  uint32_t wordLength;
  const uint8_t* rest;
  uint32_t restRaw;
};

bool IsLineEnd(uint8_t c) { return c == 0x0D || c == 0x0A || c == 0; }

// Marks the zero bytes of v with their top bit. Bits above the first zero
// byte may be marked wrongly (a borrow); the lowest mark is always right.
constexpr uint64_t ZeroBytes(uint64_t v) {
  return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
}

// The position of the first byte of p[0, length) that ends the word part of
// a line (0x00, the separator 0x02, line feed, carriage return), or length.
// Reads whole words; the buffers behind `p` are padded for that.
uint32_t FirstStop(const uint8_t* p, uint32_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  for (uint32_t i = 0; i < length; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    uint64_t m = ZeroBytes(v) | ZeroBytes(v ^ (kOnes * kWordSeparator)) |
                 ZeroBytes(v ^ (kOnes * 0x0A)) | ZeroBytes(v ^ (kOnes * 0x0D));
    if (m != 0) {
      uint32_t at = i + static_cast<uint32_t>(std::countr_zero(m)) / 8;
      return at < length ? at : length;
    }
  }
  return length;
}

bool SplitLine(LineSource& s, WordLine* out) {
  uint32_t length = 0;
  const char* line = NextLine(s, &length);
  if (line == nullptr) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(line);
  uint32_t sep = FirstStop(p, length);
  out->word = p;
  out->wordLength = sep < kMaxKeyBytes ? sep : static_cast<uint32_t>(kMaxKeyBytes);
  bool separated = sep < length && p[sep] == kWordSeparator;
  out->rest = p + (separated ? sep + 1 : sep);
  out->restRaw = separated ? length - sep - 1 : 0;
  return true;
}

// Lines without a word (not written by indexing) are passed over in both
// passes alike: an empty key would end the level.
bool NextWordLine(LineSource& s, WordLine* out) {
  do {
    if (!SplitLine(s, out)) return false;
  } while (out->wordLength == 0);
  return true;
}

bool SameWord(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
  return aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

// ---- The build record and its buffers -------------------------------------

struct Build {
  StatusLine* status = nullptr;  // where progress is shown
  Trailer trailer;
  int32_t highest = 0;
  int digits = 1;
  int16_t out = kNoFile;        // the search file
  int16_t wordList = kNoFile;
  int16_t countFile = kNoFile;
  bool countFileMade = false;
  bool failed = false;          // a write failed or came up short, or a limit was hit
  uint32_t maxBlocks = kMaxBlocks;
  int32_t longestShared = 0;
  int32_t largestCount = 0;
  int32_t wordCount = 0;        // counts in the count file

  // Levels written to blocks 1 and up, first block of each, leaf first.
  uint32_t levelFirst[kMaxLevels + 1] = {};
  uint32_t levels = 0;

  // Search file blocks: those on disk, then those collected for one write.
  uint32_t blocksOnDisk = 0;
  uint32_t runBlocks = 0;
  uint8_t run[kRunBlocks * kBlockBytes];

  // The count file: records collected for one write, or read a buffer at a time.
  uint32_t countUsed = 0;
  uint32_t countLength = 0;
  uint8_t counts[kCountBufferBytes];

  uint8_t word[kKeyBufferBytes] = {};
  uint32_t wordLength = 0;
  uint8_t key[kKeyBufferBytes] = {};      // the key read from the lower level
  uint8_t prevKey[kKeyBufferBytes] = {};  // the last key written to the level being built
  uint32_t prevKeyLength = 0;

  BitWriter writer;
  BitReader reader;
  LineSource lines;
};
static_assert(sizeof(Build) <= 0xFFFF, "the build record is one memory block");

uint32_t TotalBlocks(const Build& b) { return b.blocksOnDisk + b.runBlocks; }

void WriteOrFail(Build& b, const void* bytes, uint32_t count, int16_t file) {
  if (DskWrite(bytes, count, 1, file) != count) b.failed = true;
}

// A seek that fails fails the build: the write or read after it would
// address the wrong place.
void SeekOrFail(Build& b, int16_t file, int32_t offset, int16_t origin) {
  int32_t at = DskSeekChecked(file, offset, origin);
  if (at < 0 || (origin == 0 && at != offset)) b.failed = true;
}

void FlushRun(Build& b) {
  if (b.runBlocks == 0) return;
  SeekOrFail(b, b.out, static_cast<int32_t>(b.blocksOnDisk * kBlockBytes), 0);
  WriteOrFail(b, b.run, b.runBlocks * kBlockBytes, b.out);
  b.blocksOnDisk += b.runBlocks;
  b.runBlocks = 0;
}

// BlockFlusher of the level writer: appends the block to the search file.
bool AppendBlock(void* context, const uint8_t* block) {
  Build& b = *static_cast<Build*>(context);
  if (TotalBlocks(b) >= b.maxBlocks) {  // block numbers beyond what readers keep
    b.failed = true;
    return false;
  }
  std::memcpy(b.run + b.runBlocks * kBlockBytes, block, kBlockBytes);
  if (++b.runBlocks == kRunBlocks) FlushRun(b);
  return true;
}

// BlockLoader of the level reader: a block of the search file being written.
bool LoadBlock(void* context, uint32_t block, uint8_t* out) {
  Build& b = *static_cast<Build*>(context);
  int32_t at = static_cast<int32_t>(block * kBlockBytes);
  return DskSeekChecked(b.out, at, 0) == at && DskRead(out, kBlockBytes, 1, b.out) == kBlockBytes;
}

void PutCount(Build& b, int32_t count) {
  if (b.countUsed + kCountRecordBytes > kCountBufferBytes) {
    WriteOrFail(b, b.counts, b.countUsed, b.countFile);
    b.countUsed = 0;
  }
  uint32_t v = static_cast<uint32_t>(count);
  for (uint32_t i = 0; i < kCountRecordBytes; ++i) b.counts[b.countUsed++] = static_cast<uint8_t>(v >> (8 * i));
}

void FlushCounts(Build& b) {
  if (b.countUsed > 0) WriteOrFail(b, b.counts, b.countUsed, b.countFile);
  b.countUsed = 0;
}

// The next count record; false when fewer than 4 bytes remain.
bool TakeCount(Build& b, int32_t* count) {
  if (b.countLength - b.countUsed < kCountRecordBytes) {
    uint32_t keep = b.countLength - b.countUsed;
    std::memmove(b.counts, b.counts + b.countUsed, keep);
    b.countLength = keep + DskRead(b.counts + keep, kCountBufferBytes - keep, 1, b.countFile);
    b.countUsed = 0;
    if (b.countLength < kCountRecordBytes) return false;
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < kCountRecordBytes; ++i) v |= uint32_t{b.counts[b.countUsed++]} << (8 * i);
  *count = static_cast<int32_t>(v);
  return true;
}

// ---- First pass ------------------------------------------------------------

bool CountWords(Build& b) {
  Status(*b.status, KLEVIR_STR_RETRIEVE_INFO, 0);
  b.longestShared = 0;
  b.largestCount = 0;
  int32_t handle = OpenFileHandle(kCountFileName, kStyleCreate);
  if (handle < 0) return false;
  b.countFile = static_cast<int16_t>(handle);
  b.countFileMade = true;

  LineSource& lines = b.lines;
  RewindLines(lines);
  int32_t size = DskFileSize(b.wordList);
  if (size < 0) b.failed = true;  // not an open file
  WordLine line;
  if (!NextWordLine(lines, &line)) {  // an empty word list: no words, no counts
    Status(*b.status, KLEVIR_STR_RETRIEVE_INFO, 100);
    if (lines.failed) b.failed = true;
    return true;
  }
  std::memcpy(b.word, line.word, line.wordLength);
  b.wordLength = line.wordLength;
  int32_t count = 1;
  int32_t lineCounter = 0;
  while (NextWordLine(lines, &line)) {
    if (++lineCounter == kCountStatusLines) {
      lineCounter = 0;
      Status(*b.status, KLEVIR_STR_RETRIEVE_INFO, Percent(LinePosition(lines), size));
    }
    if (SameWord(b.word, b.wordLength, line.word, line.wordLength)) {
      ++count;
      continue;
    }
    int32_t shared = static_cast<int32_t>(SharedPrefixLength(b.word, b.wordLength, line.word, line.wordLength));
    if (shared > b.longestShared) b.longestShared = shared;
    if (count > b.largestCount) b.largestCount = count;
    PutCount(b, count);
    ++b.wordCount;
    std::memcpy(b.word, line.word, line.wordLength);
    b.wordLength = line.wordLength;
    count = 1;
  }
  Status(*b.status, KLEVIR_STR_RETRIEVE_INFO, 100);
  PutCount(b, count);
  ++b.wordCount;
  if (count > b.largestCount) b.largestCount = count;
  FlushCounts(b);
  if (lines.failed) b.failed = true;
  return true;
}

// ---- Levels ----------------------------------------------------------------

// A reference of a word list line: the record number (digits-width bytes
// read as a decimal number) and the tag letter after it, as the value of
// recordBits + 8 bits that the leaf holds. Bytes beyond the line read as 0.
uint32_t ParseReference(const Build& b, const WordLine& line) {
  const uint32_t width = static_cast<uint32_t>(b.digits);
  const uint8_t* p = line.rest;
  const uint32_t recordMask = static_cast<uint32_t>(LowBitsMask(b.trailer.recordBits));
  if (width < line.restRaw) {  // as indexing writes them: width digits and a letter
    uint32_t record = 0;
    uint32_t i = 0;
    for (; i < width; ++i) {
      uint32_t d = static_cast<uint32_t>(p[i]) - '0';
      if (d > 9) break;
      record = record * 10 + d;
    }
    if (i == width) {
      uint8_t letter = IsLineEnd(p[width]) ? 0 : p[width];
      uint32_t tag = static_cast<uint8_t>(letter - kTagLetterBase);
      return (record & recordMask) | tag << b.trailer.recordBits;
    }
  }
  // Anything else, as a decimal conversion of the digits-width bytes sees it
  // (leading blanks, a sign, digits up to the first other byte).
  uint32_t length = 0;
  while (length < line.restRaw && !IsLineEnd(p[length])) ++length;
  uint32_t digits = width < length ? width : length;
  uint32_t i = 0;
  while (i < digits && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < digits && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  uint32_t record = 0;
  for (; i < digits && p[i] >= '0' && p[i] <= '9'; ++i) record = record * 10 + (p[i] - '0');
  if (negative) record = 0u - record;
  uint8_t letter = width < length ? p[width] : 0;
  uint32_t tag = static_cast<uint8_t>(letter - kTagLetterBase);
  return (record & recordMask) | tag << b.trailer.recordBits;
}

// The shared count of `key` against the previous key, as many bytes as
// `shareBits` can carry.
uint32_t SharedCount(const uint8_t* prev, uint32_t prevLength, const uint8_t* key, uint32_t length,
                     uint32_t shareBits) {
  if (prevLength == 0) return 0;
  uint32_t shared = SharedPrefixLength(prev, prevLength, key, length);
  uint32_t most = static_cast<uint32_t>(LowBitsMask(shareBits));
  return shared < most ? shared : most;
}

void BuildLeafLevel(Build& b) {
  BitWriter& w = b.writer;
  BitRestart(w);
  RewindLines(b.lines);
  SeekOrFail(b, b.countFile, 0, 0);
  b.countUsed = b.countLength = 0;
  int32_t size = DskFileSize(b.wordList);
  uint32_t shareBits = b.trailer.shareBits;
  uint32_t referenceBits = ReferenceBits(b.trailer.recordBits);
  b.prevKeyLength = 0;

  Status(*b.status, KLEVIR_STR_CREATING_LOW_LEVEL, 0);
  int32_t count = 0;
  int32_t wordCounter = 0;
  int32_t taken = 0;
  WordLine line;
  while (!b.failed) {
    if (!TakeCount(b, &count)) {
      if (taken < b.wordCount) b.failed = true;  // the count file could not be read
      break;
    }
    ++taken;
    if (++wordCounter == kLeafStatusWords) {
      wordCounter = 0;
      Status(*b.status, KLEVIR_STR_CREATING_LOW_LEVEL, Percent(LinePosition(b.lines), size));
    }
    // A word list that no longer matches the count file (it changed since
    // the first pass) ends the level: at its end, or where the previous
    // word goes on although its count says it has ended.
    if (!NextWordLine(b.lines, &line)) break;
    if (b.prevKeyLength > 0 && SameWord(b.prevKey, b.prevKeyLength, line.word, line.wordLength)) {
      break;
    }
    uint32_t shared = SharedCount(b.prevKey, b.prevKeyLength, line.word, line.wordLength, shareBits);
    WriteKey(w, shareBits, shared, line.word + shared, line.wordLength - shared);
    std::memcpy(b.prevKey, line.word, line.wordLength);
    b.prevKeyLength = line.wordLength;
    BitPut(w, static_cast<uint32_t>(count), b.trailer.countBits);
    uint32_t reference = ParseReference(b, line);
    BitPut(w, reference, referenceBits);
    bool changed = false;
    for (int32_t i = 1; i < count; ++i) {
      // Should the list end inside the word, or hold another word where
      // this one's lines should be, the word's last reference stands in for
      // the missing ones: the entry keeps the count already written and
      // only references of this word reach the file.
      if (!changed && NextWordLine(b.lines, &line) &&
          SameWord(b.prevKey, b.prevKeyLength, line.word, line.wordLength)) {
        reference = ParseReference(b, line);
      } else {
        changed = true;
      }
      BitPut(w, reference, referenceBits);
    }
    if (changed) break;
  }
  if (b.lines.failed) b.failed = true;
  Status(*b.status, KLEVIR_STR_CREATING_LOW_LEVEL, 100);
  WriteEndMarker(w, shareBits);
  BitFinish(w);
  BitFlush(w);  // the leaf level is never the root
  if (w.failed) b.failed = true;
  b.levelFirst[b.levels++] = kLeafBlock;
  FlushRun(b);
}

// Builds the level above the last one built. Returns true when the level was
// written to blocks of its own, false when it fitted into the block buffer
// (the root) or the build failed.
bool BuildUpperLevel(Build& b) {
  BitWriter& w = b.writer;
  BitReader& r = b.reader;
  const Trailer& t = b.trailer;
  const bool lowerIsLeaf = b.levels == 1;
  const uint32_t lowerFirst = b.levelFirst[b.levels - 1];
  const uint32_t first = TotalBlocks(b);  // where this level's blocks go

  BitRestart(w);
  b.prevKeyLength = 0;
  BitReaderStart(r, LoadBlock, &b, first);
  BitSeek(r, BlockPointer{lowerFirst, 0, 0});
  const uint64_t referenceBits = ReferenceBits(t.recordBits);
  uint32_t lastPointed = kNoBlock;  // block of the first bit of the entry last pointed at
  for (;;) {
    // r.block holds the last bit of the entry before this one.
    bool pointed = r.block != lastPointed;
    BlockPointer at = BitTell(r);
    uint32_t length = ReadKey(r, t.shareBits, b.key).length;
    if (length == 0) break;
    if (lowerIsLeaf) {
      uint32_t count = BitRead(r, t.countBits);
      BitSkip(r, count * referenceBits);
    } else {
      BitSkip(r, kPointerBits);
    }
    if (pointed) {
      uint32_t shared = SharedCount(b.prevKey, b.prevKeyLength, b.key, length, t.shareBits);
      WriteKey(w, t.shareBits, shared, b.key + shared, length - shared);
      BitPutWide(w, PackPointer(at), kPointerBits);
      std::memcpy(b.prevKey, b.key, length);
      b.prevKeyLength = length;
      lastPointed = at.block;
    }
    if (r.overrun || w.failed || b.failed) break;
  }
  WriteEndMarker(w, t.shareBits);
  BitFinish(w);
  if (r.overrun || w.failed) b.failed = true;
  if (b.failed || TotalBlocks(b) == first) return false;
  if (BitPending(w)) BitFlush(w);
  if (w.failed) b.failed = true;
  if (b.levels == kMaxLevels) b.failed = true;
  if (b.failed) return false;
  b.levelFirst[b.levels++] = first;
  FlushRun(b);
  return true;
}

// Steps between the placeholder block and the tail. False when the build failed.
bool BuildIndex(Build& b, uint8_t* block) {
  if (!CountWords(b)) return false;
  b.trailer.shareBits = static_cast<uint16_t>(BitLength(b.longestShared));
  b.trailer.countBits = BitLength(b.largestCount);
  if (b.failed) return false;

  BitWriterStart(b.writer, block, AppendBlock, &b);
  BuildLeafLevel(b);
  if (b.failed) return false;
  uint16_t n = 1;
  for (;;) {
    Status(*b.status, KLEVIR_STR_CREATING_LEVEL, n);
    ++n;
    if (!BuildUpperLevel(b)) break;
  }
  if (b.failed) return false;
  FlushRun(b);
  SeekOrFail(b, b.out, 0, 0);
  WriteOrFail(b, block, kBlockBytes, b.out);  // the root replaces the placeholder
  b.trailer.levelCount = n;
  return !b.failed;
}

void CloseIfOpen(int16_t& file) {
  if (file != kNoFile) CloseFileHandle(file);
  file = kNoFile;
}

}  // namespace

void SetBuildStatusProbe(BuildStatusProbe probe) { g_probe = probe; }

// Every value is rounded to single precision where it is made, the two
// conversions included (volatile: the x87 unit of the 32-bit build would
// otherwise load position and size as exact integers and keep extra bits,
// which changes the truncated percent once a file passes 16 MiB).
int16_t BuildStatusPercent(int32_t position, int32_t size) {
  if (size <= 0) return 0;
  volatile float where = static_cast<float>(position);
  volatile float whole = static_cast<float>(size);
  volatile float scaled = 100.0f * where;
  volatile float percent = scaled / whole;
  return static_cast<int16_t>(static_cast<int32_t>(percent));
}

int16_t CreateIndex(StatusLine& status, const char* name, const uint8_t* norm, const uint8_t* clew,
                    int16_t wordList, int32_t highest) {
  return CreateIndexWithBlockLimit(status, name, norm, clew, wordList, highest, kMaxBlocks);
}

int16_t CreateIndexWithBlockLimit(StatusLine& status, const char* name, const uint8_t* norm,
                                  const uint8_t* clew, int16_t wordList, int32_t highest,
                                  uint32_t maxBlocks) {
  // Bitmaps of one bit per record number must fit into one memory block and
  // have at least one byte.
  bool mappable = highest <= kMaxHighestRecord && highest / 8 + 1 >= 1;
  if (name == nullptr || norm == nullptr || clew == nullptr || !mappable) {
    CloseFileHandle(wordList);
    return -1;
  }
  int32_t handle = OpenFileHandle(name, kStyleCreate);
  if (handle < 0) {
    CloseFileHandle(wordList);
    return -1;
  }
  int16_t out = static_cast<int16_t>(handle);
  void* memory = MemAlloc(sizeof(Build));
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(kBlockBytes));
  if (memory == nullptr || block == nullptr) {
    MemFree(memory);
    MemFree(block);
    CloseFileHandle(out);
    CloseFileHandle(wordList);
    return -1;
  }
  Build& b = *new (memory) Build;
  std::memset(block, 0, kBlockBytes);  // no heap bytes reach the file
  b.status = &status;
  b.out = out;
  b.wordList = wordList;
  b.lines.file = wordList;
  b.highest = highest;
  b.maxBlocks = maxBlocks < kMaxBlocks ? maxBlocks : kMaxBlocks;

  WriteOrFail(b, block, kBlockBytes, out);  // placeholder for block 0
  b.blocksOnDisk = 1;
  b.trailer.recordBits = static_cast<uint16_t>(BitLength(highest));
  b.digits = DecimalDigits(highest);

  bool built = !b.failed && BuildIndex(b, block);
  CloseIfOpen(b.wordList);
  CloseIfOpen(b.countFile);
  if (built) {
    SeekOrFail(b, out, 0, 2);
    WriteOrFail(b, norm, kTableBytes, out);
    SeekOrFail(b, out, 0, 2);
    WriteOrFail(b, clew, kTableBytes, out);
    SeekOrFail(b, out, 0, 2);
    b.trailer.mapBytes = static_cast<uint16_t>(MapBytesFor(highest));
    uint8_t trailer[kTrailerBytes];
    b.trailer.EncodeTo(trailer);
    WriteOrFail(b, trailer, kTrailerBytes, out);
    built = !b.failed;
  }
  CloseFileHandle(out);
  bool removeCountFile = b.countFileMade;
  b.~Build();
  MemFree(memory);
  MemFree(block);
  if (removeCountFile) plat::LowRemove(kCountFileName);
  if (!built) return -1;
  Status(status, KLEVIR_STR_INDEX_CREATED);
  return 0;
}

}  // namespace klevir
