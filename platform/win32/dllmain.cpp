// The DLL's entry point: registers the progress window's class when the
// process attaches the library; nothing on the other notifications. It
// reports success always, also when the registration failed.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    klevir::plat::SetModuleInstance(instance);
    klevir::plat::RegisterIndexWindowClass();
  }
  return TRUE;
}
