#include "index/index_builder.h"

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

// Search file blocks collected before one write.
constexpr uint32_t kRunBlocks = 32;
constexpr uint32_t kCountBufferBytes = 4096;
// Upper levels above the leaf. Each holds at most one entry per block of the
// level below and an entry is far smaller than a block, so a file of
// kMaxBlocks blocks never comes near this.
constexpr uint32_t kMaxLevels = 64;

// Progress of a build: on the status line, and to the probe of its state.
struct Progress {
  const IndexState* state;
  StatusLine* line;
};

void Status(const Progress& p, uint32_t id, int32_t value) {
  ShowStatus(*p.line, id, value);
  if (p.state->probe != nullptr) p.state->probe(p.line->text);
}

void Status(const Progress& p, uint32_t id) {
  ShowStatus(*p.line, id);
  if (p.state->probe != nullptr) p.state->probe(p.line->text);
}

int16_t Percent(int32_t position, int32_t size) { return BuildStatusPercent(position, size); }

// Both words have 8 readable bytes (a word list line's word, or a key
// buffer of the build record), so short ones compare as one load each
// (the first bytes are the low ones: the machine is little-endian).
static_assert(kKeyBufferBytes >= 8);
bool SameWord(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
  if (aLength != bLength) return false;
  if (aLength <= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    uint64_t mask = aLength == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * aLength)) - 1;
    return ((x ^ y) & mask) == 0;
  }
  return std::memcmp(a, b, aLength) == 0;
}

// ---- The build record and its buffers -------------------------------------

struct Build {
  Progress progress{};  // where progress is shown
  Trailer trailer;
  int digits = 1;
  int16_t out = kNoFile;        // the search file
  int16_t wordList = kNoFile;
  int16_t countFile = kNoFile;
  bool countFileMade = false;
  // The first failure: kFailed for a read, write or seek that failed or
  // came up short, kBadInput for a limit of the file that was hit. Once it
  // is set the build winds down.
  StickyOutcome outcome;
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
  WordListReader lines;
};
static_assert(sizeof(Build) <= 0xFFFF, "the build record is one memory block");

uint32_t TotalBlocks(const Build& b) { return b.blocksOnDisk + b.runBlocks; }

void WriteOrFail(Build& b, const void* bytes, uint32_t count, int16_t file) {
  if (DskWrite(bytes, count, 1, file) != count) b.outcome.Note(Outcome::kFailed);
}

// A seek that fails fails the build: the write or read after it would
// address the wrong place.
void SeekOrFail(Build& b, int16_t file, int32_t offset, int16_t origin) {
  int32_t at = DskSeekChecked(file, offset, origin);
  if (at < 0 || (origin == 0 && at != offset)) b.outcome.Note(Outcome::kFailed);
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
    b.outcome.Note(Outcome::kBadInput);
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
  Status(b.progress, KLEVIR_STR_RETRIEVE_INFO, 0);
  b.longestShared = 0;
  b.largestCount = 0;
  int32_t handle = OpenFileHandle(kCountFileName, kStyleCreate);
  if (handle < 0) {
    b.outcome.Note(Outcome::kFailed);
    return false;
  }
  b.countFile = static_cast<int16_t>(handle);
  b.countFileMade = true;

  WordListReader& lines = b.lines;
  if (RewindWordList(lines, b.wordList) != Outcome::kOk) b.outcome.Note(Outcome::kFailed);
  int32_t size = DskFileSize(b.wordList);
  if (size < 0) b.outcome.Note(Outcome::kFailed);  // not an open file
  WordListLine line;
  if (!NextWordListLine(lines, &line)) {  // an empty word list: no words, no counts
    Status(b.progress, KLEVIR_STR_RETRIEVE_INFO, 100);
    if (lines.status != Outcome::kOk) b.outcome.Note(Outcome::kFailed);
    return true;
  }
  std::memcpy(b.word, line.word, line.wordLength);
  b.wordLength = line.wordLength;
  int32_t count = 1;
  int32_t lineCounter = 0;
  while (NextWordListLine(lines, &line)) {
    if (++lineCounter == kCountStatusLines) {
      lineCounter = 0;
      Status(b.progress, KLEVIR_STR_RETRIEVE_INFO, Percent(WordListPosition(lines), size));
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
  Status(b.progress, KLEVIR_STR_RETRIEVE_INFO, 100);
  PutCount(b, count);
  ++b.wordCount;
  if (count > b.largestCount) b.largestCount = count;
  FlushCounts(b);
  if (lines.status != Outcome::kOk) b.outcome.Note(Outcome::kFailed);
  return true;
}

// ---- Levels ----------------------------------------------------------------

// A reference of a word list line as the value of recordBits + 8 bits
// that the leaf holds.
uint32_t PackReference(const Build& b, const WordListLine& line) {
  WordListReference ref = ParseReference(line, static_cast<uint32_t>(b.digits));
  const uint32_t recordMask = static_cast<uint32_t>(LowBitsMask(b.trailer.recordBits));
  return (ref.record & recordMask) | uint32_t{ref.tagCode} << b.trailer.recordBits;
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
  if (RewindWordList(b.lines, b.wordList) != Outcome::kOk) b.outcome.Note(Outcome::kFailed);
  SeekOrFail(b, b.countFile, 0, 0);
  b.countUsed = b.countLength = 0;
  int32_t size = DskFileSize(b.wordList);
  uint32_t shareBits = b.trailer.shareBits;
  uint32_t referenceBits = ReferenceBits(b.trailer.recordBits);
  b.prevKeyLength = 0;

  Status(b.progress, KLEVIR_STR_CREATING_LOW_LEVEL, 0);
  int32_t count = 0;
  int32_t wordCounter = 0;
  int32_t taken = 0;
  WordListLine line;
  while (b.outcome.ok()) {
    if (!TakeCount(b, &count)) {
      if (taken < b.wordCount) b.outcome.Note(Outcome::kFailed);  // the count file could not be read
      break;
    }
    ++taken;
    if (++wordCounter == kLeafStatusWords) {
      wordCounter = 0;
      Status(b.progress, KLEVIR_STR_CREATING_LOW_LEVEL, Percent(WordListPosition(b.lines), size));
    }
    // A word list that no longer matches the count file (it changed since
    // the first pass) ends the level: at its end, or where the previous
    // word goes on although its count says it has ended.
    if (!NextWordListLine(b.lines, &line)) break;
    if (b.prevKeyLength > 0 && SameWord(b.prevKey, b.prevKeyLength, line.word, line.wordLength)) {
      break;
    }
    uint32_t shared = SharedCount(b.prevKey, b.prevKeyLength, line.word, line.wordLength, shareBits);
    WriteKey(w, shareBits, shared, line.word + shared, line.wordLength - shared);
    std::memcpy(b.prevKey, line.word, line.wordLength);
    b.prevKeyLength = line.wordLength;
    BitPut(w, static_cast<uint32_t>(count), b.trailer.countBits);
    uint32_t reference = PackReference(b, line);
    BitPut(w, reference, referenceBits);
    bool changed = false;
    for (int32_t i = 1; i < count; ++i) {
      // Should the list end inside the word, or hold another word where
      // this one's lines should be, the word's last reference stands in for
      // the missing ones: the entry keeps the count already written and
      // only references of this word reach the file.
      if (!changed && NextWordListLine(b.lines, &line) &&
          SameWord(b.prevKey, b.prevKeyLength, line.word, line.wordLength)) {
        reference = PackReference(b, line);
      } else {
        changed = true;
      }
      BitPut(w, reference, referenceBits);
    }
    if (changed) break;
  }
  if (b.lines.status != Outcome::kOk) b.outcome.Note(Outcome::kFailed);
  Status(b.progress, KLEVIR_STR_CREATING_LOW_LEVEL, 100);
  WriteEndMarker(w, shareBits);
  BitFinish(w);
  BitFlush(w);  // the leaf level is never the root
  if (w.failed) b.outcome.Note(Outcome::kFailed);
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
    if (r.overrun || w.failed || !b.outcome.ok()) break;
  }
  WriteEndMarker(w, t.shareBits);
  BitFinish(w);
  if (r.overrun || w.failed) b.outcome.Note(Outcome::kFailed);
  if (!b.outcome.ok() || TotalBlocks(b) == first) return false;
  if (BitPending(w)) BitFlush(w);
  if (w.failed) b.outcome.Note(Outcome::kFailed);
  if (b.levels == kMaxLevels) b.outcome.Note(Outcome::kBadInput);
  if (!b.outcome.ok()) return false;
  b.levelFirst[b.levels++] = first;
  FlushRun(b);
  return true;
}

// Steps between the placeholder block and the tail. False when the build failed.
bool BuildIndex(Build& b, uint8_t* block) {
  if (!CountWords(b)) return false;
  b.trailer.shareBits = static_cast<uint16_t>(BitLength(b.longestShared));
  b.trailer.countBits = BitLength(b.largestCount);
  if (!b.outcome.ok()) return false;

  BitWriterStart(b.writer, block, AppendBlock, &b);
  BuildLeafLevel(b);
  if (!b.outcome.ok()) return false;
  uint16_t n = 1;
  for (;;) {
    Status(b.progress, KLEVIR_STR_CREATING_LEVEL, n);
    ++n;
    if (!BuildUpperLevel(b)) break;
  }
  if (!b.outcome.ok()) return false;
  FlushRun(b);
  SeekOrFail(b, b.out, 0, 0);
  WriteOrFail(b, block, kBlockBytes, b.out);  // the root replaces the placeholder
  b.trailer.levelCount = n;
  return b.outcome.ok();
}

void CloseIfOpen(int16_t& file) {
  if (file != kNoFile) CloseFileHandle(file);
  file = kNoFile;
}

}  // namespace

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

Outcome CreateIndex(const IndexState& state, StatusLine& status, const char* name,
                    const uint8_t* norm, const uint8_t* clew, int16_t wordList, int32_t highest) {
  // Bitmaps of one bit per record number must fit into one memory block and
  // have at least one byte.
  bool mappable = highest <= kMaxHighestRecord && highest / 8 + 1 >= 1;
  if (name == nullptr || norm == nullptr || clew == nullptr || !mappable) {
    CloseFileHandle(wordList);
    return Outcome::kBadInput;
  }
  int32_t handle = OpenFileHandle(name, kStyleCreate);
  if (handle < 0) {
    CloseFileHandle(wordList);
    return Outcome::kFailed;
  }
  int16_t out = static_cast<int16_t>(handle);
  void* memory = MemAlloc(sizeof(Build));
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(kBlockBytes));
  if (memory == nullptr || block == nullptr) {
    MemFree(memory);
    MemFree(block);
    CloseFileHandle(out);
    CloseFileHandle(wordList);
    return Outcome::kOutOfMemory;
  }
  Build& b = *new (memory) Build;
  std::memset(block, 0, kBlockBytes);  // no heap bytes reach the file
  b.out = out;
  b.wordList = wordList;
  b.progress = Progress{&state, &status};
  b.maxBlocks = state.blockLimit < kMaxBlocks ? state.blockLimit : kMaxBlocks;

  WriteOrFail(b, block, kBlockBytes, out);  // placeholder for block 0
  b.blocksOnDisk = 1;
  b.trailer.recordBits = static_cast<uint16_t>(BitLength(highest));
  b.digits = DecimalDigits(highest);

  bool built = b.outcome.ok() && BuildIndex(b, block);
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
    built = b.outcome.ok();
  }
  CloseFileHandle(out);
  bool removeCountFile = b.countFileMade;
  Outcome result = b.outcome.first;
  b.~Build();
  MemFree(memory);
  MemFree(block);
  if (removeCountFile) plat::LowRemove(kCountFileName);
  if (!built) return result != Outcome::kOk ? result : Outcome::kFailed;
  Status(Progress{&state, &status}, KLEVIR_STR_INDEX_CREATED);
  return Outcome::kOk;
}

}  // namespace klevir
