// Order and proximity between the matched words of a text.
#include <cstring>

#include "markup/markup.h"
#include "search/search_state.h"

namespace klevir {
namespace {

// Ordinal distance of record k from record k - 1, signed.
int32_t Distance(const MatchTable& table, int k) {
  return static_cast<int32_t>(table.records[k].ordinal) -
         static_cast<int32_t>(table.records[k - 1].ordinal);
}

void Keep(MatchTable& table, int first, int n) {
  for (int k = first; k < first + n; ++k) table.records[k].kept = 1;
}

// First occurrence of needle[0, m) in text[from, length), or `length`.
// An empty needle is found at `from`.
size_t Find(const char* text, size_t length, size_t from, const char* needle, size_t m) {
  if (m == 0) return from;
  while (from + m <= length) {
    const void* hit = std::memchr(text + from, needle[0], length - m + 1 - from);
    if (hit == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text);
    if (std::memcmp(text + at, needle, m) == 0) return at;
    from = at + 1;
  }
  return length;
}

}  // namespace

uint16_t CheckOrderedRuns(const SearchQuery& query, int16_t maxGap, MatchTable& table) {
  const int groups = PresentGroups(query);
  const int count = table.count;
  uint16_t found = 0;
  for (int r = 0; r < count; ++r) {
    if (table.records[r].group != 1) continue;
    int j = 1;
    for (; j < groups && r + j < count; ++j) {
      if (table.records[r + j].group != j + 1) break;
      if (maxGap != 0 && Distance(table, r + j) > maxGap) break;
    }
    if (j == groups) {
      Keep(table, r, groups);
      found = 1;
    }
  }
  return found;
}

uint16_t CheckNearRuns(const SearchQuery& query, int16_t maxGap, MatchTable& table) {
  const int groups = PresentGroups(query);
  const int count = table.count;
  const unsigned all = (1u << groups) - 1;  // bit g-1 stands for group g
  uint16_t found = 0;
  for (int r = 0; r < count; ++r) {
    unsigned seen = 1u << (table.records[r].group - 1);
    int j = 1;
    for (; j < groups && r + j < count; ++j) {
      if (Distance(table, r + j) > maxGap) break;
      seen |= 1u << (table.records[r + j].group - 1);
    }
    if (j == groups && seen == all) {
      Keep(table, r, groups);
      found = 1;
    }
  }
  return found;
}

size_t RemoveUnkeptMarks(char* text, size_t length, const MatchTable& table,
                         const char* openMark, const char* closeMark) {
  // Each search starts where a removal or a kept mark left the position, so
  // the text behind the position is still the original text behind the
  // read position: one pass that copies down what stays.
  size_t open_length = std::strlen(openMark);
  size_t close_length = std::strlen(closeMark);
  // With an empty openMark the empty mark is found everywhere: the i-th
  // closeMark then stands for the i-th word.
  const char* mark = open_length != 0 ? openMark : closeMark;
  size_t mark_length = open_length != 0 ? open_length : close_length;
  const bool pairs = open_length != 0;
  if (mark_length == 0) {
    text[length] = 0;
    return length;
  }
  size_t read = 0, write = 0;
  auto keep_until = [&](size_t end) {
    if (write != read) std::memmove(text + write, text + read, end - read);
    write += end - read;
    read = end;
  };
  for (int k = 0; k < table.count; ++k) {
    size_t at = Find(text, length, read, mark, mark_length);
    if (at == length) break;
    keep_until(at);
    if (table.records[k].kept != 0) {
      keep_until(at + mark_length);
      continue;
    }
    read = at + mark_length;  // drop the mark
    if (!pairs) continue;
    size_t close = Find(text, length, read, closeMark, close_length);
    if (close == length && close_length != 0) break;
    keep_until(close);
    read = close + close_length;
  }
  keep_until(length);
  text[write] = 0;
  return write;
}

}  // namespace klevir
