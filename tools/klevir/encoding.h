// Text encodings at the host's edge. The library's tables are laid out for
// Windows-1252; a collection may be written in UTF-8. UTF-8 text is turned
// into Windows-1252 before the library sees it (the system's conversion:
// iconv on POSIX, WideCharToMultiByte on Windows): a character Windows-1252
// holds becomes its byte, one it lacks becomes the system's transliteration
// (Ł to L, ﬁ to fi, → to ->) where there is one and a blank (a word break)
// otherwise. Texts are kept in their own encoding and shown in it.
#ifndef KLEVIR_TOOLS_KLEVIR_ENCODING_H_
#define KLEVIR_TOOLS_KLEVIR_ENCODING_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace klevir::tool {

enum class TextEncoding : uint8_t { kCp1252 = 0, kUtf8 = 1 };

// "utf-8" or "cp1252".
const char* EncodingName(TextEncoding encoding);

// The --encoding choice: a fixed encoding, or auto (valid UTF-8 is UTF-8).
struct EncodingChoice {
  bool automatic = true;
  TextEncoding fixed = TextEncoding::kCp1252;
};
// "auto", "utf-8" (or "utf8"), "cp1252" (or "windows-1252"); false for others.
bool ParseEncoding(const std::string& text, EncodingChoice* choice);

// Checks UTF-8 fed in pieces of any size (a character may span two).
class Utf8Check {
 public:
  void Feed(std::string_view bytes);
  // True when everything fed is valid UTF-8 (and no character is left open).
  bool Valid() const { return valid_ && pending_ == 0; }
  // True once a byte broke the rules (more input cannot mend it).
  bool Broken() const { return !valid_; }

 private:
  bool valid_ = true;
  int pending_ = 0;      // continuation bytes still expected
  uint32_t partial_ = 0;  // the code point so far
  int length_ = 0;       // its sequence length
};
bool IsUtf8(std::string_view bytes);

// UTF-8 to Windows-1252 with the system's conversion, one character at a
// time (results are kept, so a character is converted once per object).
// A byte that is not part of valid UTF-8 is taken as a Windows-1252 byte.
class ToCp1252 {
 public:
  ToCp1252();
  ~ToCp1252();
  ToCp1252(const ToCp1252&) = delete;
  ToCp1252& operator=(const ToCp1252&) = delete;

  // With `origin`, origin[k] is the offset in `utf8` of the character that
  // output byte k comes from.
  std::string Convert(std::string_view utf8, std::vector<uint32_t>* origin = nullptr);

 private:
  std::string OneCharacter(std::string_view character);
  std::map<std::string, std::string, std::less<>> known_;
  void* system_ = nullptr;  // the platform's converter state
};

// Windows-1252 to UTF-8 (the five bytes the code page leaves undefined
// become the control characters of their number, as on Windows).
std::string Cp1252ToUtf8(std::string_view text);
// UTF-8 with every byte that is not part of valid UTF-8 taken as a
// Windows-1252 byte: always valid UTF-8.
std::string CleanUtf8(std::string_view text);

// The length of the UTF-8 sequence that begins with `lead` (1 for a byte
// that begins none).
int Utf8SequenceLength(std::string_view text, size_t at);

// True when text for the terminal should be UTF-8: on POSIX the locale's
// character set (LC_ALL, LC_CTYPE, LANG), on Windows the console's code page.
bool OutputIsUtf8();

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_ENCODING_H_
