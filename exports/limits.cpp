// The limits the exported header publishes are the library's own: each is
// checked here against the constant the library works with, and the host
// string type the header repeats against the library's.
#include <type_traits>

#include "exports/KLEVIR01.h"
#include "frame/work_buffers.h"
#include "index/search_format.h"
#include "markup/markup.h"
#include "platform/host_string.h"
#include "search/query_syntax.h"
#include "words/indexing.h"
#include "words/word_list.h"

namespace klevir {

static_assert(KLEVIR_MAX_HIGHEST_RECORD == kMaxHighestRecord);
static_assert(KLEVIR_MAX_RECORDS == kMaxHighestRecord + 1);
static_assert(KLEVIR_MAX_BLOCKS == kMaxBlocks);
static_assert(KLEVIR_BLOCK_BYTES == kBlockBytes);
static_assert(KLEVIR_SEARCH_TAIL_BYTES == kTailBytes);
static_assert(KLEVIR_MAX_KEY_BYTES == kMaxKeyBytes);
static_assert(KLEVIR_MAX_KEY_BYTES == kMaxIndexKeyBytes);
static_assert(KLEVIR_FIRST_TAG_CODE == kFirstTagCode);
static_assert(KLEVIR_MAX_TAG_NAMES == kLastTableTagCode - kFirstTagCode + 1);
static_assert(KLEVIR_MAX_TAG_NAME_BYTES == kMaxTagNameBytes);
static_assert(KLEVIR_SEARCH_TAG_CODES == kSearchTagCodes);
static_assert(KLEVIR_MAX_GROUPS == kMaxQueryGroups);
static_assert(KLEVIR_MAX_GROUP_BYTES == kMaxGroupBytes);
static_assert(KLEVIR_MAX_TEXT_BYTES == kHostTextLimit);
static_assert(KLEVIR_MAX_TEXT_BYTES == kPlainSourceCapacity - 1);
static_assert(KLEVIR_MAX_MARKUP_BYTES == kTaggedSourceCapacity - 1);

}  // namespace klevir
