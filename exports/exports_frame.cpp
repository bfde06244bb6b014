// Exports of the library frame: files and the progress window.
#include "exports/KLEVIR01.h"
#include "exports/export_guard.h"
#include "frame/files.h"
#include "exports/library.h"
#include "frame/status.h"

using namespace klevir;

extern "C" {

// Passes file and progress window calls on to the frame, with the window calls sharing the status
// object of the one library instance while the file calls use none of it.
KLEVIR_API int32_t KLEVIR_CALL DskOpenFile(const char* name, int16_t style) {
  return Guard<int32_t>(-1, [&] { return OpenFileHandle(name, static_cast<uint16_t>(style)); });
}

KLEVIR_API int32_t KLEVIR_CALL DskCloseFile(int16_t file) {
  return Guard<int32_t>(-1, [&] { return CloseFileHandle(file) == Outcome::kOk ? 0 : -1; });
}

KLEVIR_API int32_t KLEVIR_CALL CreateIndexWindow(const char* title) {
  return Guard<int32_t>(0, [&] { return CreateIndexWindowImpl(TheLibrary().frame.status, title); });
}

KLEVIR_API void KLEVIR_CALL DestroyIndexWindow(void) {
  GuardVoid([] { DestroyIndexWindowImpl(TheLibrary().frame.status); });
}

KLEVIR_API void KLEVIR_CALL VBUtl(int32_t id, int32_t value) {
  // The id goes over as unsigned, so -1 arrives as 4294967295, far above the valid 1 to 7.
  GuardVoid([&] { ShowStatus(TheLibrary().frame.status, static_cast<uint32_t>(id), value); });
}

}  // extern "C"
