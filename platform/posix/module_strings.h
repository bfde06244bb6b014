// POSIX half: the module's string table. Windows compiles the module's
// strings into its resources; here the module links a table of them (see
// module_strings.cpp, which belongs to the module's resources, not to this
// layer). LoadStatusString reads it.
#ifndef KLEVIR_PLATFORM_POSIX_MODULE_STRINGS_H_
#define KLEVIR_PLATFORM_POSIX_MODULE_STRINGS_H_

namespace klevir::plat {

// String `id` of the module's table; null when the table lacks it.
const char* ModuleString(unsigned id);

}  // namespace klevir::plat

#endif  // KLEVIR_PLATFORM_POSIX_MODULE_STRINGS_H_
