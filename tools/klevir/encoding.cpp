/*
 * Moves text between UTF-8 and Windows-1252, checks whether bytes are UTF-8, and tells whether the
 * output expects it. The incremental checker is the base: the sequence-length test runs it on one
 * character, and both conversion to 1252 and the cleaning of mixed text step through their input
 * by that length. System converters, Windows calls or iconv, see single characters or bytes, so
 * one bad character cannot stop the rest of a text. ASCII runs skip them, and results for other
 * characters are remembered in the converter object.
 */
#include "tools/klevir/encoding.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

namespace klevir::tool {
namespace {

constexpr uint32_t kCp1252 = 1252;
constexpr char kBlank = ' ';

// Appends code point `c` as UTF-8.
void PutUtf8(std::string* out, uint32_t c) {
  // Example: U+20AC takes the three-byte branch and gives E2 82 AC.
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

#ifndef _WIN32
// The system's conversion under a fixed character locale, so that an index
// does not depend on the locale of the user who built it.
struct PosixConverter {
  // iconv_open reports failure as -1 but newlocale as null, hence the two kinds of empty value.
  iconv_t exact = reinterpret_cast<iconv_t>(-1);
  iconv_t translit = reinterpret_cast<iconv_t>(-1);
  locale_t locale = static_cast<locale_t>(nullptr);
};

// One run of iconv over `in`; false when it stopped early.
bool RunIconv(iconv_t cd, std::string_view in, std::string* out, size_t* irreversible) {
  // On a false return `out` may hold a partial result, so callers clear or overwrite it.
  out->clear();
  *irreversible = 0;
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The descriptor is reused from call to call; this returns it to its initial state, whatever an
  // earlier failed run left behind.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[64];
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  while (il > 0) {
    char* op = buffer;
    size_t ol = sizeof buffer;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out->append(buffer, static_cast<size_t>(op - buffer));
    if (r == static_cast<size_t>(-1)) {
      // A full buffer is no failure: iconv has already advanced `ip` and `il`, and the next round
      // goes on from there with the buffer empty. Invalid or cut-off input ends the run.
      if (errno == E2BIG) continue;
      return false;
    }
    *irreversible += r;
  }
  char* op = buffer;
  size_t ol = sizeof buffer;
  iconv(cd, nullptr, nullptr, &op, &ol);
  out->append(buffer, static_cast<size_t>(op - buffer));
  return true;
}
#endif

}  // namespace

const char* EncodingName(TextEncoding encoding) {
  return encoding == TextEncoding::kUtf8 ? "utf-8" : "cp1252";
}

// Case is ignored for ASCII letters only. An unknown name returns false and leaves `choice`
// untouched; "auto" leaves `fixed` as it was.
bool ParseEncoding(const std::string& text, EncodingChoice* choice) {
  std::string t;
  for (char c : text) t += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (t == "auto") {
    choice->automatic = true;
  } else if (t == "utf-8" || t == "utf8") {
    choice->automatic = false;
    choice->fixed = TextEncoding::kUtf8;
  } else if (t == "cp1252" || t == "windows-1252") {
    choice->automatic = false;
    choice->fixed = TextEncoding::kCp1252;
  } else {
    return false;
  }
  return true;
}

namespace {

// The length of the run of ASCII bytes at the start of `bytes`, eight
// bytes at a time.
size_t AsciiRun(std::string_view bytes) {
  size_t n = 0;
  for (uint64_t word; n + 8 <= bytes.size(); n += 8) {
    // memcpy because `bytes.data() + n` need not be aligned for a 64-bit load.
    std::memcpy(&word, bytes.data() + n, 8);
    // The mask tests the top bit of all eight bytes, so byte order does not matter. The byte loop
    // below then finds the exact end within this word.
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) < 0x80) ++n;
  return n;
}

}  // namespace

// State lives in the members between calls, so a character may be split across two blocks: E2 at
// the end of one leaves two bytes pending for the next. Once invalid, the checker ignores further
// input.
void Utf8Check::Feed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!valid_) return;
    if (pending_ == 0) {
      i += AsciiRun(bytes.substr(i));
      if (i == bytes.size()) return;
    }
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (pending_ > 0) {
      if ((b & 0xC0) != 0x80) {
        valid_ = false;
        return;
      }
      partial_ = (partial_ << 6) | (b & 0x3F);
      if (--pending_ == 0) {
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        // `partial_` is complete only now. E0 80 80 gives 0, below the least value 0x800 for three
        // bytes; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (partial_ < kLeast[length_] || partial_ > 0x10FFFF ||
            (partial_ >= 0xD800 && partial_ <= 0xDFFF)) {
          valid_ = false;
        }
      }
      continue;
    }
    if (b < 0x80) continue;
    // C0 and C1 are left out because they could only begin overlong forms, and bytes from F5 up
    // would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      length_ = 2;
      partial_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length_ = 3;
      partial_ = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length_ = 4;
      partial_ = b & 0x07;
    } else {
      valid_ = false;
      return;
    }
    pending_ = length_ - 1;
  }
}

bool IsUtf8(std::string_view bytes) {
  Utf8Check check;
  check.Feed(bytes);
  return check.Valid();
}

// Returns 1 both for ASCII and for a byte that begins no complete, valid sequence, so a caller's
// loop moves forward either way; the byte's top bit tells the two apart. `at` must lie inside
// `text`.
int Utf8SequenceLength(std::string_view text, size_t at) {
  unsigned char b = static_cast<unsigned char>(text[at]);
  int length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
               : b >= 0xF0 && b <= 0xF4              ? 4
                                                     : 0;
  if (length <= 1 || at + static_cast<size_t>(length) > text.size()) return 1;
  Utf8Check check;
  check.Feed(text.substr(at, static_cast<size_t>(length)));
  return check.Valid() ? length : 1;
}

ToCp1252::ToCp1252() {
#ifndef _WIN32
  // Failed opens are kept as they are: RunIconv returns false for such a descriptor, and
  // characters then end up as blanks.
  auto* c = new PosixConverter;
  c->exact = iconv_open("WINDOWS-1252", "UTF-8");
  c->translit = iconv_open("WINDOWS-1252//TRANSLIT", "UTF-8");
  c->locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  system_ = c;
#endif
}

ToCp1252::~ToCp1252() {
#ifndef _WIN32
  auto* c = static_cast<PosixConverter*>(system_);
  if (c->exact != reinterpret_cast<iconv_t>(-1)) iconv_close(c->exact);
  if (c->translit != reinterpret_cast<iconv_t>(-1)) iconv_close(c->translit);
  if (c->locale != static_cast<locale_t>(nullptr)) freelocale(c->locale);
  delete c;
#endif
}

// One valid UTF-8 character of two or more bytes.
std::string ToCp1252::OneCharacter(std::string_view character) {
  // The result depends on the character alone, so each distinct one goes through the system
  // conversion once.
  auto known = known_.find(character);
  if (known != known_.end()) return known->second;
  std::string out;
#ifdef _WIN32
  wchar_t wide[4];
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, character.data(),
                                  static_cast<int>(character.size()), wide, 4);
  char bytes[16];
  BOOL defaulted = FALSE;
  // Flags of 0 permit a best-fit substitute; `defaulted` is set when there was none, and the
  // character then becomes a blank.
  int n = units > 0 ? WideCharToMultiByte(kCp1252, 0, wide, units, bytes, sizeof bytes, nullptr,
                                          &defaulted)
                    : 0;
  if (n > 0 && !defaulted) out.assign(bytes, static_cast<size_t>(n));
#else
  auto* c = static_cast<PosixConverter*>(system_);
  size_t irreversible = 0;
  if (!RunIconv(c->exact, character, &out, &irreversible)) {
    locale_t old = static_cast<locale_t>(nullptr);
    // uselocale changes the calling thread only. `old` stays null when no locale could be created,
    // and then nothing is put back.
    if (c->locale != static_cast<locale_t>(nullptr)) old = uselocale(c->locale);
    bool done = RunIconv(c->translit, character, &out, &irreversible);
    if (old != static_cast<locale_t>(nullptr)) uselocale(old);
    // The conversion's own stand-in for "no such character" is a question
    // mark; that, or a failure, is a blank here.
    if (!done || out.empty() || (irreversible > 0 && out.find('?') != std::string::npos)) {
      out.clear();
    }
  }
#endif
  // At least one byte per character, so words on either side of an unconvertible one do not run
  // together.
  if (out.empty()) out.assign(1, kBlank);
  // A conversion never yields the bytes the library reserves.
  for (char& b : out) {
    // Replaced in place, so the length stays the same. For example, U+00FF converts to the byte FF
    // and ends as a blank.
    if (b == 0 || b == '\xFF' || b == '\x02' || b == '\n' || b == '\r' || b == '\x1A') b = kBlank;
  }
  known_.emplace(std::string(character), out);
  return out;
}

// `origin`, if given, gets one entry per output byte: the offset in `utf8` where its character
// starts. The bytes 61 C3 A9 62 become 61 E9 62 with origins 0, 1, 3. Offsets are stored in 32
// bits.
std::string ToCp1252::Convert(std::string_view utf8, std::vector<uint32_t>* origin) {
  std::string out;
  out.reserve(utf8.size());
  if (origin != nullptr) {
    origin->clear();
    origin->reserve(utf8.size());
  }
  for (size_t i = 0; i < utf8.size();) {
    if (size_t run = AsciiRun(utf8.substr(i)); run > 0) {
      out.append(utf8.data() + i, run);
      if (origin != nullptr) {
        for (size_t k = 0; k < run; ++k) origin->push_back(static_cast<uint32_t>(i + k));
      }
      i += run;
      continue;
    }
    int length = Utf8SequenceLength(utf8, i);
    // ASCII was taken above, so length 1 here means a byte that is not UTF-8; it is copied
    // unchanged.
    if (length == 1) {
      out.push_back(utf8[i]);
      if (origin != nullptr) origin->push_back(static_cast<uint32_t>(i));
    } else {
      std::string bytes = OneCharacter(utf8.substr(i, static_cast<size_t>(length)));
      out += bytes;
      // One character may convert to several bytes, and all of them point to its start.
      if (origin != nullptr) origin->insert(origin->end(), bytes.size(), static_cast<uint32_t>(i));
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
#ifdef _WIN32
  for (unsigned char b : text) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    wchar_t w = 0;
    char in = static_cast<char>(b);
    // A byte without a mapping stands for the code point of the same value.
    if (MultiByteToWideChar(kCp1252, 0, &in, 1, &w, 1) != 1) w = b;
    PutUtf8(&out, w);
  }
#else
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    out.append(text.data() + i, j - i);
    if (j == text.size()) break;
    // One byte above 0x7F.
    std::string one;
    size_t irreversible = 0;
    // Going byte by byte confines a failure to that byte: if 0x81 has no mapping, it becomes
    // U+0081, written C2 81. A converter that did not open sends every high byte this way.
    if (!RunIconv(cd, text.substr(j, 1), &one, &irreversible) || one.empty()) {
      one.clear();
      PutUtf8(&one, static_cast<unsigned char>(text[j]));
    }
    out += one;
    i = j + 1;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
#endif
  return out;
}

// Valid characters stay, and each stray byte is read as Windows-1252. In 63 61 66 E9 the E9
// announces three bytes but stands last, so it becomes C3 A9.
std::string CleanUtf8(std::string_view text) {
  if (IsUtf8(text)) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    int length = Utf8SequenceLength(text, i);
    if (length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      out += Cp1252ToUtf8(text.substr(i, 1));
    } else {
      out.append(text.data() + i, static_cast<size_t>(length));
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

bool OutputIsUtf8() {
#ifdef _WIN32
  return GetConsoleOutputCP() == CP_UTF8;
#else
  const char* previous = setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale call may overwrite the string it returned.
  std::string saved = previous != nullptr ? previous : "C";
  bool utf8 = false;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char* set = nl_langinfo(CODESET);
    utf8 = set != nullptr && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
    // setlocale acts on the whole process, so the earlier locale is restored once the character
    // set has been compared.
    setlocale(LC_CTYPE, saved.c_str());
  } else {
    // A locale that is not installed still names its character set.
    const char* name = nullptr;
    // In the order of precedence POSIX gives them; the first that is set and not empty decides
    // alone.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(variable);
      if (v != nullptr && *v != 0) {
        name = v;
        break;
      }
    }
    std::string n = name != nullptr ? name : "";
    for (char& ch : n) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    utf8 = n.find("utf-8") != std::string::npos || n.find("utf8") != std::string::npos;
  }
  return utf8;
#endif
}

}  // namespace klevir::tool
