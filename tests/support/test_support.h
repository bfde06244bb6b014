// Helpers shared by the tests: scratch directories, files as byte strings,
// host strings.
#ifndef KLEVIR_TESTS_SUPPORT_TEST_SUPPORT_H_
#define KLEVIR_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"

#if defined(_WIN32)
// On Windows the host strings are the system's automation strings: the
// host makes and frees them with oleaut32 (declared as <oleauto.h> does,
// without pulling the system headers into every test).
extern "C" {
__declspec(dllimport) HostStringValue __stdcall SysAllocStringByteLen(const char* bytes,
                                                                       unsigned int length);
__declspec(dllimport) unsigned int __stdcall SysStringByteLen(HostStringValue s);
__declspec(dllimport) void __stdcall SysFreeString(HostStringValue s);
}
#endif

namespace klevir::test {

// Every test runs in a fresh, empty current directory of its own (the
// library creates its temporary files there); this is its path.
std::string ScratchPath();

// Names of the regular files of the current directory, sorted.
std::vector<std::string> ListDir(const std::string& dir = ".");

std::string ReadFile(const std::string& path);

// The build folder, from this test program's own place (tests/ inside it).
std::filesystem::path BuildDir();
// One argument quoted for the system's shell (cmd.exe on Windows).
std::string Quote(const std::string& arg);

// A program of the build folder (the folder this test program's tests/
// stands in), e.g. "tools/klevir"; ".exe" is added on Windows.
std::filesystem::path Program(const char* relative);

struct ProgramOutcome {
  int status = -1;
  std::string out, err;
};

// Runs `program` with UTF-8 arguments (on Windows they reach it as the
// UTF-16 of that) through the system's shell, standard input from the file
// `input` (none by default); its output is read back with line ends as LF.
ProgramOutcome RunProgram(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::string& input = "");
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// A host string variable that frees what it holds.
struct HostText {
  HostString value = nullptr;
  HostText() = default;
  explicit HostText(const std::string& bytes);
  ~HostText();
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;
  void Set(const std::string& bytes);
  std::string Get() const;  // by byte length
};

// Default character tables.
struct Tables {
  uint8_t clew[256];
  uint8_t norm[256];
  Tables();
};

// Indexes texts as plain records (tag code `tag`) or tagged records into a
// word list file, returns the file's bytes.
std::string WordListOf(const std::vector<std::string>& texts, bool tagged, int32_t highest,
                       uint8_t tag = 1);

// A directory under the source tree (KLEVIR_SOURCE_DIR), for fixtures.
std::string SourcePath(const std::string& relative);

}  // namespace klevir::test

#endif  // KLEVIR_TESTS_SUPPORT_TEST_SUPPORT_H_
