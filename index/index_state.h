// What the index builder keeps between calls: nothing of its own, only
// settings that tests change to watch or limit a build.
#ifndef KLEVIR_INDEX_INDEX_STATE_H_
#define KLEVIR_INDEX_INDEX_STATE_H_

#include <cstdint>

#include "index/search_format.h"

namespace klevir {

// Receives the status line after every status the build shows.
using BuildStatusProbe = void (*)(const char* statusText);

struct IndexState {
  BuildStatusProbe probe = nullptr;  // none: the build only shows its status
  // Search files are limited to this many blocks (at most kMaxBlocks), so
  // that tests can reach the limit.
  uint32_t blockLimit = kMaxBlocks;
};

}  // namespace klevir

#endif  // KLEVIR_INDEX_INDEX_STATE_H_
