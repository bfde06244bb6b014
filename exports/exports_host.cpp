// Exports of the host utilities: entry import, HTML conversion, tag
// positions and font selection.
#include "exports/KLEVIR01.h"
#include "exports/export_guard.h"
#include "exports/library.h"
#include "host/host_utilities.h"

using namespace klevir;

extern "C" {

// Runs the host utilities behind Guard, where import and HTML conversion share the text state of
// the library frame, while the tag position and font calls work on their arguments alone.
KLEVIR_API int16_t KLEVIR_CALL ImportOneEntry(HostString* text, int16_t file, int16_t convert) {
  return Guard<int16_t>(0, [&] { return ImportOneEntryImpl(TheLibrary().frame.text, text, file, convert); });
}

KLEVIR_API void KLEVIR_CALL ConvertHTMLText(HostString* text) {
  GuardVoid([&] { ConvertHTMLTextImpl(TheLibrary().frame.text, text); });
}

KLEVIR_API int32_t KLEVIR_CALL GetTagPos(const char* text, int32_t pos) {
  // An exception gives 1 here, not the 0 that import and font selection use for failure.
  return Guard<int32_t>(1, [&] { return GetTagPosImpl(text, pos); });
}

KLEVIR_API int16_t KLEVIR_CALL SelectFont(HostString* faceName, int16_t* size, int32_t* colour,
                                          int16_t* bold, int16_t* italic, int16_t* underline) {
  return Guard<int16_t>(0, [&] {
    return SelectFontImpl(faceName, size, colour, bold, italic, underline);
  });
}

}  // extern "C"
