// Simple HTML to plain text, and the positions of tags in marked-up text.
#include <cstring>

#include "frame/files.h"
#include "frame/work_buffers.h"
#include "host/host_utilities.h"

namespace klevir {
namespace {

// The tags of marked-up text that GetTagPos steps over. Only the opening
// "<REF " of a reference tag counts; the rest of it is walked as text.
struct KnownTag {
  const char* name;
  size_t bytes;
};
constexpr KnownTag kSteppedTags[] = {
    {"<M>", 3}, {"</M>", 4}, {"<W>", 3}, {"</W>", 4}, {"<REF ", 5}, {"</REF>", 6},
};

}  // namespace

void UpperCaseTags(char* text) {
  char* p = text;
  while ((p = std::strchr(p, '<')) != nullptr) {
    for (; *p != 0 && *p != '>'; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    if (*p == 0) break;
    ++p;  // behind the ">"
  }
}

size_t ReplaceAll(char* text, const char* search, const char* replacement, char* scratch,
                  size_t capacity) {
  if (capacity == 0) return 0;
  const size_t search_bytes = std::strlen(search);
  const size_t replacement_bytes = std::strlen(replacement);
  if (search_bytes == 0) return std::strlen(text);
  const size_t limit = capacity - 1;
  size_t out = 0;
  const char* in = text;
  while (*in != 0 && out < limit) {
    // The run up to the next possible start of `search` is copied whole.
    const char* next = std::strchr(in, *search);
    size_t run = next != nullptr ? static_cast<size_t>(next - in) : std::strlen(in);
    if (run > limit - out) run = limit - out;
    std::memcpy(scratch + out, in, run);
    out += run;
    in += run;
    if (*in == 0 || out == limit) break;
    if (std::strncmp(in, search, search_bytes) == 0) {
      size_t take = replacement_bytes <= limit - out ? replacement_bytes : limit - out;
      std::memcpy(scratch + out, replacement, take);
      out += take;
      in += search_bytes;
    } else {
      scratch[out++] = *in++;
    }
  }
  scratch[out] = 0;
  std::memcpy(text, scratch, out + 1);
  return out;
}

void ConvertHTMLTextImpl(TextBuffers& work, HostString* text) {
  char* t = TextWorkBuffer(work, 0);
  char* scratch = TextWorkBuffer(work, 1);
  GetHostString(text, t, static_cast<int32_t>(kWorkTextBytes));
  UpperCaseTags(t);
  ReplaceAll(t, "\r\n", " ", scratch, kWorkTextBytes);
  ReplaceAll(t, "\r", " ", scratch, kWorkTextBytes);
  ReplaceAll(t, "\n", " ", scratch, kWorkTextBytes);
  ReplaceAll(t, "<P>", "\r\n", scratch, kWorkTextBytes);
  size_t length = ReplaceAll(t, "<BR>", "\r\n", scratch, kWorkTextBytes);
  SetHostString(text, t, static_cast<uint32_t>(length));
}

int32_t GetTagPosImpl(const char* text, int32_t pos) {
  if (text == nullptr) return 1;
  const size_t start = pos > 0 ? static_cast<size_t>(pos) - 1 : 0;
  // Never read past the terminator, whatever `pos` says.
  size_t head = 0;
  while (head < start && text[head] != 0) ++head;
  if (head < start) return static_cast<int32_t>(head) + 1;
  const char* p = text + start;
  while (*p != 0) {
    if (*p != '<') {
      ++p;
      continue;
    }
    const KnownTag* known = nullptr;
    for (const KnownTag& tag : kSteppedTags) {
      if (std::strncmp(p, tag.name, tag.bytes) == 0) {
        known = &tag;
        break;
      }
    }
    if (known == nullptr) break;
    p += known->bytes;
  }
  return static_cast<int32_t>(p - text) + 1;
}

}  // namespace klevir
