// OEM to ANSI on POSIX. The OEM code page is CP850 (Western European DOS),
// the ANSI code page Windows-1252. The table is built once with iconv: each
// CP850 byte to its Unicode character, that character to Windows-1252. A
// character that Windows-1252 lacks takes the byte the Windows conversion
// gives it (its best-fit mapping: box drawing as "+", "-" and the broken bar,
// shades and blocks as the broken bar, "_" or the macron, the dotless i as
// "i"); anything else becomes "?". Bytes below 0x80 are the same in both.
#include <iconv.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace klevir::plat {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The best fit of Windows-1252 for the characters of CP850 it has not.
struct BestFit {
  uint32_t code_point;
  unsigned char ansi;
};
constexpr BestFit kBestFit1252[] = {
    {0x0131, 0x69},  // dotless i
    {0x2017, 0x3D},  // double low line
    {0x2500, 0x2D}, {0x2502, 0xA6}, {0x250C, 0x2B}, {0x2510, 0x2B}, {0x2514, 0x2B},
    {0x2518, 0x2B}, {0x251C, 0x2B}, {0x2524, 0xA6}, {0x252C, 0x2D}, {0x2534, 0x2D},
    {0x253C, 0x2B}, {0x2550, 0x2D}, {0x2551, 0xA6}, {0x2554, 0x2B}, {0x2557, 0x2B},
    {0x255A, 0x2B}, {0x255D, 0x2B}, {0x2560, 0xA6}, {0x2563, 0xA6}, {0x2566, 0x2D},
    {0x2569, 0x2D}, {0x256C, 0x2B},
    {0x2580, 0xAF},  // upper half block
    {0x2584, 0x5F},  // lower half block
    {0x2588, 0xA6},  // full block
    {0x2591, 0xA6}, {0x2592, 0xA6}, {0x2593, 0xA6},  // shades
    {0x25A0, 0xA6},  // black square
};

// The Unicode character of one CP850 byte; false when iconv has none.
bool OemCharacter(iconv_t from_oem, unsigned char byte, uint32_t* code_point) {
  char in = static_cast<char>(byte);
  char* ip = &in;
  size_t il = 1;
  unsigned char out[4];
  char* op = reinterpret_cast<char*>(out);
  size_t ol = sizeof out;
  iconv(from_oem, nullptr, nullptr, nullptr, nullptr);
  if (iconv(from_oem, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 0) return false;
  *code_point = uint32_t{out[0]} | uint32_t{out[1]} << 8 | uint32_t{out[2]} << 16 |
                uint32_t{out[3]} << 24;
  return true;
}

// The Windows-1252 byte of a Unicode character; false when it has none.
bool AnsiByte(iconv_t to_ansi, uint32_t code_point, unsigned char* byte) {
  unsigned char in[4] = {static_cast<unsigned char>(code_point),
                         static_cast<unsigned char>(code_point >> 8),
                         static_cast<unsigned char>(code_point >> 16),
                         static_cast<unsigned char>(code_point >> 24)};
  char* ip = reinterpret_cast<char*>(in);
  size_t il = sizeof in;
  char out[4];
  char* op = out;
  size_t ol = sizeof out;
  iconv(to_ansi, nullptr, nullptr, nullptr, nullptr);
  if (iconv(to_ansi, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 ||
      sizeof out - ol != 1) {
    return false;
  }
  *byte = static_cast<unsigned char>(out[0]);
  return true;
}

struct OemTable {
  unsigned char map[256];
  OemTable() {
    for (int b = 0; b < 256; ++b) map[b] = b < 0x80 ? static_cast<unsigned char>(b) : '?';
    iconv_t from_oem = iconv_open("UCS-4LE", "CP850");
    iconv_t to_ansi = iconv_open("WINDOWS-1252", "UCS-4LE");
    if (from_oem != kNoConverter && to_ansi != kNoConverter) {
      for (int b = 0x80; b < 256; ++b) {
        uint32_t code_point;
        if (!OemCharacter(from_oem, static_cast<unsigned char>(b), &code_point)) continue;
        if (AnsiByte(to_ansi, code_point, &map[b])) continue;
        for (const BestFit& fit : kBestFit1252) {
          if (fit.code_point == code_point) map[b] = fit.ansi;
        }
      }
    }
    if (from_oem != kNoConverter) iconv_close(from_oem);
    if (to_ansi != kNoConverter) iconv_close(to_ansi);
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
