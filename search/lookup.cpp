// The index lookup over the bit reader of a SearchFile.
//
// Descent (DescendLevel): the entry at the cursor is the one the level
// above pointed at, so its key is already known (curKey) and only skipped.
// The scan then takes the pointer of the last entry whose key is strictly
// below the target, or the pointer at the cursor when the target is not
// above its key. A target equal to a separator key therefore goes to the
// child before it; the leaf scan (SeekLeafKey) runs on across the child
// boundary, since a level is one bit stream, and still reaches the key.
#include "search/lookup.h"

#include <cstring>

#include "index/bitstream.h"
#include "index/key_coding.h"
#include "index/search_format.h"
#include "search/wildcard.h"

namespace klevir {
namespace {

bool Failed(const SearchFile& sf) { return sf.readFault != 0 || sf.reader.overrun; }
void Fail(SearchFile& sf) { sf.readFault = 1; }

int CompareKeys(const char* a, const char* b) { return std::strcmp(a, b); }

// Absolute bit position of the cursor.
uint64_t BitPosition(const BitReader& r) { return uint64_t{r.block} * kBlockBits + r.cursor; }

// Decodes key text into dest from byte `start` with the index's key
// decoder and returns the new length. A key that would pass
// kMaxIndexKeyBytes fails the lookup (dest then holds the bytes that
// fitted).
size_t DecodeKeyText(SearchFile& sf, char* dest, size_t start) {
  DecodedKey d = ReadKeyText(sf.reader, reinterpret_cast<uint8_t*>(dest),
                             static_cast<uint32_t>(start));
  if (d.overflow) Fail(sf);
  return d.length;
}

// Reads a front-coded key against `key` (length `length`) into `key`.
size_t ReadFrontCodedKey(SearchFile& sf, char* key, size_t length) {
  uint32_t shared = BitRead(sf.reader, sf.shareBits);
  if (shared > length) {
    Fail(sf);
    key[0] = 0;
    return 0;
  }
  return DecodeKeyText(sf, key, shared);
}

BlockPointer ReadBlockPointer(SearchFile& sf) {
  return ReaderPointer(UnpackPointer(BitReadWide(sf.reader, kPointerBits)));
}

bool PointerInFile(const SearchFile& sf, BlockPointer p) {
  return p.block >= kLeafBlock && p.block < sf.blockCount && p.byte < kBlockBytes;
}

uint64_t PointerBits(BlockPointer p) {
  return uint64_t{p.block} * kBlockBits + uint64_t{p.byte} * kBitsPerByte + p.bit;
}

void DescendLevel(SearchFile& sf, const char* target) {
  BitReader& r = sf.reader;
  char scratch[kKeyBufferBytes];
  BitRead(r, sf.shareBits);
  DecodeKeyText(sf, scratch, 0);
  if (Failed(sf)) return;
  std::strcpy(scratch, sf.curKey);
  size_t scratchLength = std::strlen(scratch);

  BlockPointer taken;
  bool have = false;
  if (CompareKeys(target, sf.curKey) <= 0) {
    taken = ReadBlockPointer(sf);
    have = true;
  } else {
    while (scratchLength != 0 && CompareKeys(target, scratch) > 0) {
      std::memcpy(sf.curKey, scratch, scratchLength + 1);
      BlockPointer p = ReadBlockPointer(sf);
      // Pointers of a level ascend; one that does not is damage.
      if (have && PointerBits(p) <= PointerBits(taken)) Fail(sf);
      taken = p;
      have = true;
      scratchLength = ReadFrontCodedKey(sf, scratch, scratchLength);
      if (Failed(sf)) return;
    }
  }
  if (!have || Failed(sf) || !PointerInFile(sf, taken)) {
    Fail(sf);
    return;
  }
  BitSeek(r, taken);
}

// Scans leaf entries forward to the first key not less than the target.
uint16_t SeekLeafKey(SearchFile& sf, const char* target) {
  BitReader& r = sf.reader;
  char key[kKeyBufferBytes];
  size_t length = std::strlen(sf.curKey);
  std::memcpy(key, sf.curKey, length + 1);
  for (;;) {
    uint32_t savedBlock = r.block;
    uint32_t savedCursor = r.cursor;
    length = ReadFrontCodedKey(sf, key, length);
    if (Failed(sf)) return 0;
    if (length == 0) {
      // The end of the leaf level: stand in front of its end marker again.
      if (r.block != savedBlock) BitLoadBlock(r, savedBlock);
      r.cursor = savedCursor;
      return 0;
    }
    std::memcpy(sf.curKey, key, length + 1);
    int order = CompareKeys(target, sf.curKey);
    if (order == 0) return 1;
    if (order < 0) return 0;
    SkipReferences(sf);
    if (Failed(sf)) return 0;
  }
}

// The reference count of the current key, after checking that its list
// lies inside the index; 0 (and a failed lookup) otherwise.
uint32_t ReadReferenceCount(SearchFile& sf, uint64_t* listBits) {
  uint32_t count = BitRead(sf.reader, sf.countBits);
  uint64_t bits = uint64_t{count} * ReferenceBits(sf.recordBits);
  if (Failed(sf) || BitPosition(sf.reader) + bits > uint64_t{sf.blockCount} * kBlockBits) {
    Fail(sf);
    return 0;
  }
  *listBits = bits;
  return count;
}

}  // namespace

bool LookupFailed(const SearchFile& sf) { return Failed(sf); }

uint16_t SeekKey(SearchFile& sf, const char* target) {
  BitReader& r = sf.reader;
  sf.readFault = 0;
  if (r.overrun) {
    r.overrun = false;
    r.block = kNoBlock;  // the buffer holds zeros, not a block
  }
  BitSeek(r, BlockPointer{kRootBlock, 0, 0});
  // The root's first key: the key of the first entry of every level below.
  BitRead(r, sf.shareBits);
  size_t length = DecodeKeyText(sf, sf.curKey, 0);
  if (Failed(sf)) return 0;
  if (length == 0) {  // an index without keys
    Fail(sf);
    return 0;
  }
  BitSeek(r, BlockPointer{kRootBlock, 0, 0});
  for (int level = 1; level < sf.levelCount; ++level) {
    DescendLevel(sf, target);
    if (Failed(sf)) return 0;
  }
  return SeekLeafKey(sf, target);
}

uint16_t ReadNextKey(SearchFile& sf) {
  if (Failed(sf)) return 0;
  size_t length = ReadFrontCodedKey(sf, sf.curKey, std::strlen(sf.curKey));
  if (Failed(sf)) return 0;
  return static_cast<uint16_t>(length);
}

void SkipReferences(SearchFile& sf) {
  if (Failed(sf)) return;
  uint64_t bits = 0;
  ReadReferenceCount(sf, &bits);
  if (!Failed(sf)) BitSkip(sf.reader, bits);
}

uint16_t CollectReferences(SearchFile& sf) {
  if (Failed(sf)) return 0;
  uint64_t bits = 0;
  uint32_t count = ReadReferenceCount(sf, &bits);
  if (Failed(sf)) return 0;
  BitReader& r = sf.reader;
  const uint32_t recordBits = sf.recordBits;
  const uint32_t width = ReferenceBits(recordBits);
  const uint64_t recordMask = LowBitsMask(recordBits);
  const uint64_t limit = uint64_t{sf.mapBytes} * 8;
  uint16_t hit = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t v = BitReadWide(r, width);
    uint64_t record = v & recordMask;
    uint32_t tag = static_cast<uint32_t>(v >> recordBits) & 0xFF;
    if (tag >= kSearchAreaBytes || sf.searchArea[tag] == 0 || record >= limit) continue;
    sf.groupMap[record >> 3] |= static_cast<uint8_t>(1u << (record & 7));
    hit = 1;
  }
  return hit;
}

uint16_t FindFirstKey(SearchFile& sf, const QueryTerm& term) {
  std::memcpy(sf.keyPrefix, term.text, term.literalLength);
  sf.keyPrefix[term.literalLength] = 0;
  SeekKey(sf, sf.keyPrefix);
  if (Failed(sf)) return 0;
  if (std::strncmp(sf.curKey, sf.keyPrefix, term.literalLength) != 0) return 0;
  if (WildcardMatch(term.text, sf.curKey) != 0) return 1;
  SkipReferences(sf);
  return FindNextKey(sf, term);
}

uint16_t FindNextKey(SearchFile& sf, const QueryTerm& term) {
  const size_t prefixLength = std::strlen(sf.keyPrefix);
  for (;;) {
    if (ReadNextKey(sf) == 0) return 0;
    if (std::strncmp(sf.curKey, sf.keyPrefix, prefixLength) != 0) return 0;
    if (WildcardMatch(term.text, sf.curKey) != 0) return 1;
    SkipReferences(sf);
    if (Failed(sf)) return 0;
  }
}

uint16_t FindFirstKey(SearchFile& sf, const char* term) {
  char bounds[kKeyBufferBytes];
  return FindFirstKey(sf, ParseQueryTerm(term, bounds));
}

uint16_t FindNextKey(SearchFile& sf, const char* term) {
  char bounds[kKeyBufferBytes];
  return FindNextKey(sf, ParseQueryTerm(term, bounds));
}

}  // namespace klevir
