// The module's string table for the POSIX half: the same strings that the
// Windows resource script (platform/win32/KLEVIR01.rc) compiles into the
// DLL, from the one header that holds them. Like the resource script, this
// is part of the module rather than of the platform layer.
#include "frame/status_strings.h"
#include "platform/posix/module_strings.h"

namespace klevir::plat {

const char* ModuleString(unsigned id) {
  static const char* const kTable[] = {nullptr,       KLEVIR_TEXT_1, KLEVIR_TEXT_2, KLEVIR_TEXT_3,
                                       KLEVIR_TEXT_4, KLEVIR_TEXT_5, KLEVIR_TEXT_6, KLEVIR_TEXT_7};
  if (id >= sizeof(kTable) / sizeof(kTable[0])) return nullptr;
  return kTable[id];
}

}  // namespace klevir::plat
