// Match markup: the words of one record's text that satisfy the current
// query of a SearchFile, wrapped in two marks the host supplies.
//
// One walk, WalkTaggedText, serves every kind of markup. It alternates gaps
// (bytes whose clewTable entry is 0, copied unchanged) and word steps (a run
// of word bytes, or a "<W>" group in tagged text) and hands each word to the
// shared check MatchQueryWord:
//
//   plain text    tags are ordinary bytes, every word is checked
//   tagged text   tags steer the fieldFlag (checking on/off) from the
//                 searchArea; "<W>...</W>" is one word; "<M>...</M>" is
//                 passed over; tags of 75 bytes or more are text
//   ordered       the tagged walk plus word ordinals, raw comparison words
//                 and a MatchTable of the first 50 matched words
//
// Storage: the source text lives in text work buffer 0, the marked-up text
// in work buffer 1 (both handed in by the caller). The marked-up text is at
// most kMarkedTextLimit bytes: what would pass it is cut at a word or mark boundary (a marked word is
// written whole or not at all) and nothing after the cut is written, while
// the walk still runs to the end of the source for the group hits.
#ifndef KLEVIR_MARKUP_MARKUP_H_
#define KLEVIR_MARKUP_MARKUP_H_

#include <cstddef>
#include <cstdint>

#include "frame/work_buffers.h"
#include "platform/host_string.h"
#include "search/query_syntax.h"

namespace klevir {

struct SearchFile;
struct SearchQuery;
struct TagTable;
struct SearchTerm;

inline constexpr int32_t kPlainSourceCapacity = 30000;   // 29999 bytes of a plain text
inline constexpr int32_t kTaggedSourceCapacity = 20000;  // 19999 bytes of a tagged text
inline constexpr size_t kMarkedTextLimit = 29999;        // bytes before the terminator
inline constexpr size_t kMarkupTagNameLimit = 75;        // a name this long is text
inline constexpr int kMatchTableSize = 50;

// ---- The word check ---------------------------------------------------------

// 1 when `word` lies between the bounds of the range term "#low*high#"
// (both inclusive, unsigned bytes, a prefix sorting first), else 0. Only the
// first 199 bytes of the term are read; a term without its closing "#", or
// without a "*" before it, matches nothing.
uint16_t MatchRangeTerm(const char* term, const char* word);

// The markup's own hit flags: per query group, 1 once a word of the text
// matched one of the group's terms.
struct GroupHits {
  uint16_t hit[kMaxQueryGroups];
};

// The 1-based number of the first query group (in query order, up to the
// first absent group) that has a term matching `word`, or 0. Sets that
// group's hit flag.
uint16_t MatchQueryWord(const SearchQuery& query, GroupHits& hits, const char* word);

// The terms of a query laid out for the walk, made once per markup call
// (the term lists may change between calls): for every first byte of a
// word, the terms that can match a word beginning with it, and each term
// read once - range bounds split, patterns classed by what a match needs.
// MatchPreparedWord gives exactly what MatchQueryWord gives.
inline constexpr int kPreparedTerms = 63;  // one bit more stands for the rest

struct PreparedTerm {
  enum Kind : uint8_t {
    kRange,          // "#low*high#" with both bounds found
    kFixed,          // no '*': the word has the pattern's length, '?' any byte
    kHeadThenStars,  // `length` bytes without '*', then only '*'
    kPattern,        // anything else: WildcardMatch
  };
  Kind kind;
  bool hasOne;       // a '?' among the first `length` bytes
  uint8_t group;     // 0-based
  const char* text;  // the term's text
  size_t length;     // bytes before the first '*' (patterns)
  const char* low;   // range bounds (kRange)
  const char* high;
  size_t lowLength;
  size_t highLength;
};

struct PreparedQuery {
  // Bit k: terms[k] can match a word of this first byte; bit kPreparedTerms:
  // the terms from restTerm (of group restGroup) on must be tried as well.
  uint64_t candidates[256];
  PreparedTerm terms[kPreparedTerms];
  int count;
  int restGroup;
  const SearchTerm* restTerm;
};

void PrepareQuery(const SearchQuery& query, PreparedQuery* prepared);
// `word`: zero-terminated, not empty, `length` bytes. `query` is the one
// `prepared` was made from.
uint16_t MatchPreparedWord(const SearchQuery& query, const PreparedQuery& prepared,
                           GroupHits& hits, const char* word, size_t length);

// Present groups: slots 0, 1, ... up to the first without a term list.
int PresentGroups(const SearchQuery& query);
void ClearGroupHits(GroupHits& hits);
// 1 when every present group has its hit set (plain verdict).
uint16_t AllGroupsHit(const SearchQuery& query, const GroupHits& hits);
// 1 unless a present group's hit equals its groupRev: a plain group
// without a hit or a negated group with one (tagged verdict).
uint16_t GroupsSatisfied(const SearchQuery& query, const GroupHits& hits);

// ---- The walk ---------------------------------------------------------------

struct MatchRecord {
  uint16_t ordinal;  // word ordinal of the matched word (the first word is 1)
  uint16_t group;    // 1 to 5, as MatchQueryWord returned it
  uint16_t kept;     // 1 when a run of the proximity check holds the word
};

// The first kMatchTableSize matched words of a text, in text order.
struct MatchTable {
  MatchRecord records[kMatchTableSize];
  uint16_t count;
};

// Reads the tag at text[*pos] == '<' and returns the new fieldFlag; `area`
// is the 128-byte searchArea. *pos moves behind the tag, or stays for
// "<W>" (flag unchanged) and for a name of kMarkupTagNameLimit bytes or more
// (flag 0). A name of "M" also passes over the element: *pos moves 4 bytes
// past the next '<', never beyond the terminator.
uint16_t ReadMarkupTag(const TagTable& tags, const char* text, uint16_t* pos, const uint8_t* area,
                       uint16_t flag);

struct WalkOptions {
  bool tagged = false;             // tags, "<W>" groups, "<M>" elements, field flags
  bool rawWords = false;           // compare the text's own bytes, not their normTable entries
  MatchTable* matches = nullptr;   // receives the matched words; null: none recorded
  const TagTable* tags = nullptr;  // the names of the tag codes; null: no names
};

// What a walk derives from the SearchFile before it reads the text: the
// comparison and word-byte tables and the query's layout. Kept between
// walks while the query's termSerial and the raw-words option stay the same.
struct WalkLayout {
  uint32_t serial = 0;
  bool rawWords = false;
  uint8_t compare[256];
  uint8_t isWord[256];
  PreparedQuery query;
};

// Walks the zero-terminated `source` (at most kMarkedTextLimit bytes) and
// lays out the marked-up text in `out` (kMarkedTextLimit + 1 bytes),
// terminated, with the tables of sf's index and the terms of its query.
// Sets `hits` as MatchQueryWord does; they are not cleared here. Returns
// the length of the marked-up text.
size_t WalkTaggedText(WalkLayout& layout, const SearchFile& sf, GroupHits& hits,
                      const char* source, const char* openMark, const char* closeMark,
                      const WalkOptions& options, char* out);

// ---- Proximity --------------------------------------------------------------

// Mark as kept every run of neighbouring records that holds the present
// groups once each: in query order (ordered) or in any order (near), no two
// neighbours further apart in word ordinals than maxGap (0: no limit, for
// the ordered check only). Return 1 when a run was found.
uint16_t CheckOrderedRuns(const SearchQuery& query, int16_t maxGap, MatchTable& table);
uint16_t CheckNearRuns(const SearchQuery& query, int16_t maxGap, MatchTable& table);

// Removes the marks of the matched words that are not kept: the i-th
// occurrence of openMark (of closeMark when openMark is empty) is taken as
// the mark of the i-th record. Works in place on text[0, length); returns
// the new length and terminates the text.
size_t RemoveUnkeptMarks(char* text, size_t length, const MatchTable& table,
                         const char* openMark, const char* closeMark);

// ---- The operations behind the exports ---------------------------------------

// What the markup keeps between calls: the layout of the last query walked,
// the match table of the ordered markup (rebuilt by every call) and the hit
// flags of the last call.
struct MarkupState {
  WalkLayout layout;
  MatchTable matches;
  GroupHits hits;
};

// Each takes the two text work buffers as its scratch: buffer 0 for the
// source text, buffer 1 for the marked-up text.
uint16_t MarkUpTextMatch(MarkupState& state, TextBuffers& work, const SearchFile& sf,
                         HostString* text, const char* openMark, const char* closeMark);
// The tagged ones read the tag names from `tags`.
uint16_t MarkUpTaggedTextMatch(MarkupState& state, TextBuffers& work, const TagTable& tags,
                               const SearchFile& sf, HostString* text, const char* openMark,
                               const char* closeMark);
uint16_t OrderTextMatch(MarkupState& state, TextBuffers& work, const TagTable& tags,
                        const SearchFile& sf, HostString* text, const char* openMark,
                        const char* closeMark, int16_t inOrder, int16_t maxGap, int16_t rawWords);

}  // namespace klevir

#endif  // KLEVIR_MARKUP_MARKUP_H_
