// The host-string functions that the Linux module exports beside the 36:
// the automation-string semantics of the platform's host strings, so that
// a host can make and free the strings it hands over. Windows hosts have
// the system's own.
#include "exports/KLEVIR01.h"
#include "platform/platform.h"

#if !defined(_WIN32)
extern "C" {
KLEVIR_API HostStringValue SysAllocStringByteLen(const char* bytes, uint32_t length) {
  return klevir::plat::StringAlloc(bytes, length);
}
KLEVIR_API uint32_t SysStringByteLen(HostStringValue s) { return klevir::plat::StringByteLen(s); }
KLEVIR_API void SysFreeString(HostStringValue s) { klevir::plat::StringFree(s); }
}
#endif
