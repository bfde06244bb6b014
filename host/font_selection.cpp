// Font selection through the platform's common font dialog.
#include <cstring>

#include "frame/files.h"
#include "host/host_utilities.h"
#include "platform/platform.h"

namespace klevir {

int16_t SelectFontImpl(HostString* faceName, int16_t* size, int32_t* colour, int16_t* bold,
                       int16_t* italic, int16_t* underline) {
  plat::FontRequest request{};
  request.struct_size = kChooseFontStructBytes;
  request.flags = kCfScreenFonts | kCfEffects;
  // The request counts in tenths of a point, so a host size of 12 goes in as 120.
  request.point_size = size != nullptr ? int32_t{*size} * 10 : 0;
  request.colour = colour != nullptr ? static_cast<uint32_t>(*colour) : 0;
  std::memcpy(request.face_name, kDefaultFaceName, sizeof kDefaultFaceName);

  plat::FontChoice choice{};
  // Leaving here, before the first write to the host's variables, is what keeps them unchanged
  // when no font was chosen.
  if (!plat::ChooseFontPlatform(request, &choice)) return 0;

  // The scan is bounded, so a name that fills all 31 bytes is taken whole without looking for a
  // terminator.
  size_t name_bytes = 0;
  while (name_bytes < kMaxFaceNameBytes && choice.face_name[name_bytes] != 0) ++name_bytes;
  SetHostString(faceName, choice.face_name, static_cast<uint32_t>(name_bytes));
  if (size != nullptr) *size = static_cast<int16_t>(choice.point_size);
  if (colour != nullptr) *colour = static_cast<int32_t>(choice.colour);
  // The three style flags are only ever raised, so a host must clear them beforehand to recognise
  // a plain font.
  if (bold != nullptr && (choice.font_type & kBoldFontType) != 0) *bold = 1;
  if (italic != nullptr && (choice.font_type & kItalicFontType) != 0) *italic = 1;
  if (underline != nullptr && choice.underline != 0) *underline = 1;
  return 1;
}

}  // namespace klevir
