/*
 * Scripts the font dialog from file-level state: each dialog call records its request before it
 * looks for an answer, so the request can be read back even after a dialog that reported no
 * choice.
 */
#include "platform/posix/dialogs.h"

namespace klevir::plat {
namespace {
bool g_has_answer = false;
FontChoice g_answer;
bool g_has_request = false;
FontRequest g_request;
}  // namespace

void SetFontDialogAnswer(const FontChoice* choice) {
  g_has_answer = choice != nullptr;
  if (choice != nullptr) g_answer = *choice;
  g_has_request = false;
}

bool LastFontRequest(FontRequest* request) {
  if (g_has_request) *request = g_request;
  return g_has_request;
}

bool ChooseFontPlatform(const FontRequest& request, FontChoice* choice) {
  g_request = request;
  g_has_request = true;
  if (!g_has_answer) return false;
  *choice = g_answer;
  return true;
}

}  // namespace klevir::plat
