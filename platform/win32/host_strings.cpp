// Win32 half: host strings are the system's automation strings (BSTR),
// used as byte strings.
#include <windows.h>
#include <oleauto.h>

#include <cstring>

#include "platform/platform.h"

namespace klevir::plat {

HostStringValue StringAlloc(const char* bytes, uint32_t length) {
  if (ShouldFail(FaultKind::kAlloc)) return nullptr;
  BSTR s = SysAllocStringByteLen(bytes, length);
  // The system leaves the content of a string made without bytes unset;
  // ours is always defined.
  if (s != nullptr && bytes == nullptr) std::memset(s, 0, length);
  return s;
}

uint32_t StringByteLen(HostStringValue s) { return SysStringByteLen(s); }

void StringFree(HostStringValue s) { SysFreeString(s); }

}  // namespace klevir::plat
