// Win32 half: the common font dialog.
#include <windows.h>
#include <commdlg.h>

#include <cstring>

#include "platform/platform.h"

namespace klevir::plat {

// Fills a zeroed dialog request from the caller's face, size, flags and colour, then blocks until
// the user closes the dialog. Cancelling or a dialog error returns false and leaves choice
// untouched.
bool ChooseFontPlatform(const FontRequest& request, FontChoice* choice) {
  LOGFONTA font;
  std::memset(&font, 0, sizeof font);
  static_assert(sizeof font.lfFaceName == sizeof request.face_name);
  std::memcpy(font.lfFaceName, request.face_name, sizeof font.lfFaceName);
  font.lfFaceName[sizeof font.lfFaceName - 1] = 0;

  static_assert(sizeof(CHOOSEFONTA) == 60, "the 32-bit single-byte request");
  CHOOSEFONTA cf;
  // Fields not set below stay zero, so the dialog has no owner window.
  std::memset(&cf, 0, sizeof cf);
  cf.lStructSize = request.struct_size;
  cf.lpLogFont = &font;
  cf.iPointSize = request.point_size;
  cf.Flags = request.flags;
  cf.rgbColors = request.colour;
  if (!ChooseFontA(&cf)) return false;

  // The dialog writes through lpLogFont, so face and underline come from font, the rest from cf.
  std::memcpy(choice->face_name, font.lfFaceName, sizeof choice->face_name);
  choice->face_name[sizeof choice->face_name - 1] = 0;
  choice->point_size = cf.iPointSize;
  choice->colour = cf.rgbColors;
  choice->font_type = cf.nFontType;
  choice->underline = font.lfUnderline;
  return true;
}

}  // namespace klevir::plat
