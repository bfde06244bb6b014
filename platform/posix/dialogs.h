// POSIX dialog layer: the common font dialog has no equivalent here. By
// default it reports no choice; tests answer it with a chosen font and read
// the request it was given.
#ifndef KLEVIR_PLATFORM_POSIX_DIALOGS_H_
#define KLEVIR_PLATFORM_POSIX_DIALOGS_H_

#include "platform/platform.h"

namespace klevir::plat {

// The next dialogs answer with `choice` (null: no choice, the default).
// Also forgets the request of any earlier dialog.
void SetFontDialogAnswer(const FontChoice* choice);
// The request of the last dialog shown since the answer was set; false when
// none was shown.
bool LastFontRequest(FontRequest* request);

}  // namespace klevir::plat

#endif  // KLEVIR_PLATFORM_POSIX_DIALOGS_H_
