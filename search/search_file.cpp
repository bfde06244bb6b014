// Loading and releasing a SearchFile.
//
// A file is taken as a search file only when its shape and trailer allow a
// safe read: at least two blocks and the tail, a size of whole blocks plus
// the tail, widths the reader can take (shareBits up to 8, countBits and
// recordBits up to 32), at least one level and a nonzero bitmap size. The
// tail is read and checked before anything is allocated, so a refused
// file leaves nothing behind and the handle open.
#include <cstring>
#include <new>

#include "frame/files.h"
#include "index/bitstream.h"
#include "index/search_format.h"
#include "search/search_state.h"
#include "words/char_tables.h"
#include "words/indexing.h"

namespace klevir {
namespace {

bool LoadIndexBlock(void* context, uint32_t block, uint8_t* out) {
  SearchIndex* index = static_cast<SearchIndex*>(context);
  BlockCache& c = index->cache;
  size_t victim = 0;
  for (size_t i = 0; i < kCachedBlocks; ++i) {
    if (c.block[i] == block) {
      c.used[i] = ++c.clock;
      std::memcpy(out, c.data[i], kBlockBytes);
      return true;
    }
    if (c.used[i] < c.used[victim]) victim = i;
  }
  int16_t file = static_cast<int16_t>(index->hFile);
  int32_t at = static_cast<int32_t>(block * kBlockBytes);
  if (DskSeekChecked(file, at, 0) != at) {
    index->ioFault = 1;
    return false;
  }
  if (DskRead(c.data[victim], kBlockBytes, 1, file) != kBlockBytes) {
    c.block[victim] = kNoBlock;
    c.used[victim] = 0;
    index->ioFault = 1;
    return false;
  }
  c.block[victim] = block;
  c.used[victim] = ++c.clock;
  std::memcpy(out, c.data[victim], kBlockBytes);
  return true;
}

}  // namespace

bool ReadIndexBlocks(SearchIndex& index, uint32_t first, uint32_t count, uint8_t* out) {
  const int16_t file = static_cast<int16_t>(index.hFile);
  const int32_t at = static_cast<int32_t>(first * kBlockBytes);
  const uint32_t bytes = count * kBlockBytes;
  if (DskSeekChecked(file, at, 0) != at || DskRead(out, kBlockBytes, count, file) != bytes) {
    index.ioFault = 1;
    return false;
  }
  std::memset(out + bytes, 0, kReadPadding);
  return true;
}

namespace {

struct Tail {
  uint8_t bytes[kTailBytes];
  uint32_t blocks = 0;
  Trailer trailer;
};

// Reads the tail of a search file; false when the file is not one.
bool ReadTail(int16_t file, Tail* tail) {
  int32_t size = DskFileSize(file);
  if (size < static_cast<int32_t>(SearchFileBytes(kMinBlocks))) return false;
  uint32_t body = static_cast<uint32_t>(size) - kTailBytes;
  if (body % kBlockBytes != 0) return false;
  int32_t at = size - static_cast<int32_t>(kTailBytes);
  if (DskSeekChecked(file, at, 0) != at) return false;
  if (DskRead(tail->bytes, kTailBytes, 1, file) != kTailBytes) return false;
  tail->blocks = body / kBlockBytes;
  tail->trailer = Trailer::DecodeFrom(tail->bytes + kTailBytes - kTrailerBytes);
  return ReaderCanRead(ReaderWidthsOf(tail->trailer));
}

SearchFile* NewSearchFile() {
  void* block = MemAlloc(sizeof(SearchFile));
  if (block == nullptr) return nullptr;
  return new (block) SearchFile();
}

}  // namespace

uint16_t LoadSearchFile(TagTable& tags, uint16_t handle, SearchFile** out) {
  ClearTagTable(tags);
  Tail tail;
  const bool withFile = handle != kNoIndexFile;
  if (withFile && !ReadTail(static_cast<int16_t>(handle), &tail)) return 1;

  SearchFile* sf = NewSearchFile();
  if (sf == nullptr) return 1;
  SearchIndex& index = sf->index;
  SearchResult& result = sf->result;
  index.hFile = handle;
  if (!withFile) {
    FillDefaultClewTable(index.clewTable);
    FillDefaultNormTable(index.normTable);
    *out = sf;
    return 0;
  }
  const ReaderWidths w = ReaderWidthsOf(tail.trailer);
  index.shareBits = w.shareBits;
  index.countBits = w.countBits;
  index.recordBits = w.recordBits;
  index.levelCount = w.levelCount;
  index.mapBytes = w.mapBytes;
  index.blockCount = tail.blocks;
  result.mapBytes = w.mapBytes;
  result.resultMap = static_cast<uint8_t*>(MemAlloc(result.mapBytes));
  if (result.resultMap == nullptr) {
    DestroySearchFile(sf);
    return 1;
  }
  std::memcpy(index.normTable, tail.bytes, kTableBytes);
  std::memcpy(index.clewTable, tail.bytes + kTableBytes, kTableBytes);
  index.normTable[0xFF] = 0;
  result.groupMap = static_cast<uint8_t*>(MemAlloc(result.mapBytes));
  if (result.groupMap == nullptr) {
    DestroySearchFile(sf);
    return 1;
  }
  std::memset(result.groupMap, 0, result.mapBytes);
  for (uint32_t& b : index.cache.block) b = kNoBlock;
  BitReaderStart(index.reader, LoadIndexBlock, &index, index.blockCount);
  *out = sf;
  return 0;
}

void DestroySearchFile(SearchFile* sf) {
  if (sf == nullptr) return;
  const uint16_t file = sf->index.hFile;
  if (file != 0 && file != kNoIndexFile) CloseFileHandle(static_cast<int16_t>(file));
  MemFree(sf->result.resultMap);
  MemFree(sf->result.groupMap);
  ReleaseTermLists(sf->query);
  sf->~SearchFile();
  MemFree(sf);
}

}  // namespace klevir
