// OEM to ANSI on POSIX: the OEM code page is CP850 (Western European DOS),
// the ANSI code page Windows-1252, converted with iconv one byte at a time.
// A byte without an equivalent becomes "?".
#include <iconv.h>

#include <cstring>

#include "platform/platform.h"

namespace klevir::plat {
namespace {

struct OemTable {
  unsigned char map[256];
  OemTable() {
    for (int b = 0; b < 256; ++b) map[b] = b < 0x80 ? static_cast<unsigned char>(b) : '?';
    iconv_t to_utf8 = iconv_open("UTF-8", "CP850");
    iconv_t to_ansi = iconv_open("WINDOWS-1252", "UTF-8");
    if (to_utf8 == reinterpret_cast<iconv_t>(-1) || to_ansi == reinterpret_cast<iconv_t>(-1)) {
      if (to_utf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(to_utf8);
      if (to_ansi != reinterpret_cast<iconv_t>(-1)) iconv_close(to_ansi);
      return;
    }
    for (int b = 0x80; b < 256; ++b) {
      char in = static_cast<char>(b);
      char utf8[8];
      char* ip = &in;
      size_t il = 1;
      char* op = utf8;
      size_t ol = sizeof utf8;
      iconv(to_utf8, nullptr, nullptr, nullptr, nullptr);
      if (iconv(to_utf8, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) continue;
      size_t ulen = sizeof utf8 - ol;
      char out[4];
      char* uip = utf8;
      char* uop = out;
      size_t uol = sizeof out;
      iconv(to_ansi, nullptr, nullptr, nullptr, nullptr);
      if (iconv(to_ansi, &uip, &ulen, &uop, &uol) == static_cast<size_t>(-1)) continue;
      if (sizeof out - uol == 1) map[b] = static_cast<unsigned char>(out[0]);
    }
    iconv_close(to_utf8);
    iconv_close(to_ansi);
  }
};

}  // namespace

void OemToAnsi(const char* in, char* out, size_t length) {
  static const OemTable table;
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<char>(table.map[static_cast<unsigned char>(in[i])]);
  }
}

}  // namespace klevir::plat
