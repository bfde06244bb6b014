// Record indexing: plain and tagged texts cut into word list lines.
#ifndef KLEVIR_WORDS_INDEXING_H_
#define KLEVIR_WORDS_INDEXING_H_

#include <cstddef>
#include <cstdint>

#include "frame/work_buffers.h"
#include "words/word_list.h"
#include "words/words_state.h"

namespace klevir {

// Appends the lines of the words of text[0, length) with one tag code.
// Words longer than kMaxKeyBytes are cut to their first kMaxKeyBytes bytes.
void IndexText(LineWriter& out, const uint8_t* clew, const uint8_t* norm, const char* text,
               size_t length, uint8_t tagCode, int32_t record, int width);

// The lines of a plain text. kFailed when a write of them failed.
Outcome SaveRecord(const uint8_t* clew, const uint8_t* norm, int16_t file,
                          const char* text, uint8_t tagCode, int32_t record, int32_t highest);
// The lines of a tagged text, its tags read with `tags`. `work` lends its
// first text work buffer to the plain-text copy when that fits.
Outcome SaveTaggedRecord(const TagTable& tags, TextBuffers& work, const uint8_t* clew,
                                const uint8_t* norm, int16_t file, const char* text,
                                int32_t record, int32_t highest);

// A "<W>" group: the bytes from `text` up to the next "<" or the end, at
// most kMaxKeyBytes of them, normalised into `out` (kMaxKeyBytes + 1 bytes).
// Inside a group 0x02, 0x0D and 0x1A are dropped and a line feed counts as
// a blank, so the group stays on one word list line. Returns the key's
// length; *consumed receives the bytes of `text` taken.
size_t NormalizeWordGroup(const char* text, const uint8_t* norm, char* out, size_t* consumed);

// ---- TagTable --------------------------------------------------------------
inline constexpr int kFirstTagCode = 2;
inline constexpr int kLastTableTagCode = 125;  // at most 124 names
inline constexpr int kOutsideTagCode = 1;
inline constexpr int kRefIdTagCode = 126;
inline constexpr int kReservedTagCode = 127;
inline constexpr size_t kMaxTagNameBytes = 69;  // a name of 70 bytes never matches
inline constexpr char kReservedTagName[] = "$RESERVED$";
inline constexpr char kRefTagPrefix[] = "REF REFID=";
inline constexpr char kRefIdKey[] = "REFID=";
inline constexpr uint8_t kTagMarker = 0xFF;

int32_t InitTagTable(TagTable& tags, const char* tagList);
// Frees every name: the table is empty afterwards.
void ClearTagTable(TagTable& tags);
// The name of `code`, null when none.
const char* TagTableName(const TagTable& tags, int code);

// Reads the tag at text[*pos] == '<'. Returns the tag code and moves *pos
// behind the tag; a reference tag returns 0 and moves; an unrecognised tag
// returns 0 and leaves *pos.
int ParseTag(const TagTable& tags, const char* text, size_t length, size_t* pos);

}  // namespace klevir

#endif  // KLEVIR_WORDS_INDEXING_H_
