// POSIX dialog layer: the common font dialog has no equivalent here. By
// default it reports no choice; tests answer it with a chosen font and read
// the request it was given.
#ifndef KLEVIR_PLATFORM_POSIX_DIALOGS_H_
#define KLEVIR_PLATFORM_POSIX_DIALOGS_H_

#include "platform/platform.h"

namespace klevir::plat {

// The next dialogs answer with `choice` (null: no choice, the default).
void SetFontDialogAnswer(const FontChoice* choice);
// The request of the last dialog shown; false when none was shown.
bool LastFontRequest(FontRequest* request);

}  // namespace klevir::plat

#endif  // KLEVIR_PLATFORM_POSIX_DIALOGS_H_
