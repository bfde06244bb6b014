#include "exports/library.h"

namespace klevir {

namespace {
Library gLibrary;
}  // namespace

Library& TheLibrary() { return gLibrary; }

}  // namespace klevir
