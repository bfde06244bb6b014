// The module that holds the library's code and resources: the DLL when the
// library is loaded as KLEVIR01.dll, the program when it is linked in.
#ifndef KLEVIR_PLATFORM_WIN32_MODULE_H_
#define KLEVIR_PLATFORM_WIN32_MODULE_H_

#include <windows.h>

namespace klevir::plat {

// The entry point of the DLL hands over its instance at process attach.
void SetModuleInstance(HINSTANCE instance);
// That instance; before (or without) an attach, the module that holds
// this code, found by address.
HINSTANCE ModuleInstance();

}  // namespace klevir::plat

#endif  // KLEVIR_PLATFORM_WIN32_MODULE_H_
