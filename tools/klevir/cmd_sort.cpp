// klevir sort: filled in with the sort engine.
#include <cstdio>

#include "tools/klevir/commands.h"

namespace klevir::tool {
int RunSort(int, char**) {
  std::fprintf(stderr, "klevir sort: not built yet\n");
  return 1;
}
}  // namespace klevir::tool
