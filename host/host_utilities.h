// Host utilities: entry import, simple HTML to plain text, tag positions and
// font selection. Every operation on text works in place on a zero-terminated
// byte string; the exports use the text work buffers as their scratch.
#ifndef KLEVIR_HOST_HOST_UTILITIES_H_
#define KLEVIR_HOST_HOST_UTILITIES_H_

#include <cstddef>
#include <cstdint>

#include "frame/work_buffers.h"
#include "platform/host_string.h"

namespace klevir {

// ---- Entry files -------------------------------------------------------------
// An entry file is a byte file of entries, each beginning with the marker
// "<ENTRY>" and running to the next marker or the end of the file; bytes
// before the first marker are ignored. One entry, marker included, must lie
// within kEntryBlockBytes of the place where the previous one ended.

inline constexpr char kEntryMarker[] = "<ENTRY>";
inline constexpr size_t kEntryMarkerBytes = sizeof kEntryMarker - 1;
inline constexpr uint16_t kEntryBlockBytes = 30000;

// Reads the next entry from `file`, cleans it up and converts it from the
// OEM to the ANSI code page when `convert` is nonzero, and hands it to the
// host in `text`. Returns the bytes read (1 to 30000) when an entry was
// delivered; 0 at the end of the file, on a failed read and when the bytes
// read hold no marker (the host string untouched). The file is left at the
// next marker, or behind the bytes read.
int16_t ImportOneEntryImpl(TextBuffers& work, HostString* text, int16_t file, int16_t convert);

// Removes every carriage return together with the byte after it (the line
// feed of a line break); a carriage return that ends the text goes alone.
// Returns the new length.
size_t DropLineBreaks(char* text);
// Replaces every "<NL>" by a carriage return and a line feed. Returns the new
// length.
size_t ExpandNewlineTags(char* text);
// Removes every "<W>" and "</W>", the words between them staying. Returns the
// new length.
size_t DropWordTags(char* text);

// ---- Simple HTML ---------------------------------------------------------------

// Replaces the host string by its plain form: tag names upper-cased, line
// breaks of the source as spaces, "<P>" and "<BR>" as line breaks. At most
// kHostTextLimit bytes of the host string are taken.
void ConvertHTMLTextImpl(TextBuffers& work, HostString* text);

// Upper-cases a to z from every "<" up to the next ">" (or the end); text
// outside tags stays as it is.
void UpperCaseTags(char* text);
// Replaces every `search` in `text` by `replacement`, left to right, without
// scanning replacements again. `scratch` and `text` hold `capacity` bytes
// each; a result longer than capacity - 1 bytes is cut there. An empty search
// string changes nothing. Returns the new length.
size_t ReplaceAll(char* text, const char* search, const char* replacement, char* scratch,
                  size_t capacity);

// ---- Tag positions -------------------------------------------------------------

// The 1-based position of the first "<" at or after the 1-based `pos` that
// does not begin "<M>", "</M>", "<W>", "</W>", "<REF " or "</REF>"; the
// length plus 1 when there is none. `pos` 0 or negative counts as 1; a `pos`
// beyond the length plus 1 gives the length plus 1. A null text is empty.
int32_t GetTagPosImpl(const char* text, int32_t pos);

// ---- Font selection ------------------------------------------------------------

inline constexpr uint32_t kChooseFontStructBytes = 60;  // 32-bit single-byte CHOOSEFONT
inline constexpr uint32_t kCfScreenFonts = 0x0001;
inline constexpr uint32_t kCfEffects = 0x0100;
inline constexpr uint32_t kBoldFontType = 0x0100;
inline constexpr uint32_t kItalicFontType = 0x0200;
inline constexpr char kDefaultFaceName[] = "Arial";
inline constexpr size_t kMaxFaceNameBytes = 31;  // LOGFONT face name without its terminator

// Shows the font dialog starting from `*colour` (and `*size` points, which
// preselect nothing) and writes the choice back: the face name, the size in
// tenths of a point, the colour, and 1 to bold, italic and underline when
// chosen (never 0). Returns 1 when a font was chosen; 0 when the dialog was
// cancelled or failed, nothing written then. Null pointers are skipped
// (a null size or colour goes in as 0).
int16_t SelectFontImpl(HostString* faceName, int16_t* size, int32_t* colour, int16_t* bold,
                       int16_t* italic, int16_t* underline);

}  // namespace klevir

#endif  // KLEVIR_HOST_HOST_UTILITIES_H_
