#include "exports/library.h"

namespace klevir {

Library gLibrary;

}  // namespace klevir
