// Win32 half: OEM to ANSI through the system's conversion of the two
// code pages of the running system.
#include <windows.h>
#undef OemToAnsi  // the system's alias of OemToCharA

#include <climits>

#include "platform/platform.h"

namespace klevir::plat {

void OemToAnsi(const char* in, char* out, size_t length) {
  while (length > 0) {
    DWORD piece = length > 0x10000000u ? 0x10000000u : static_cast<DWORD>(length);
    OemToCharBuffA(in, out, piece);
    in += piece;
    out += piece;
    length -= piece;
  }
}

}  // namespace klevir::plat
