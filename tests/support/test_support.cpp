/*
 * Gives each test a fresh scratch directory as its current directory, and offers helpers for
 * files, host strings, word lists and child programs. main hands a listener to Google Test, which
 * makes the directory before a test and removes it afterwards, so the helpers can use bare names
 * such as words.lst and run.out. The listener keeps the path in a global that ScratchPath returns.
 */
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace klevir::test {
namespace {
std::string g_scratch;
fs::path g_home;
int g_counter = 0;

class ScratchListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    // Taken once, at the first test, so that every test end returns to the same place.
    if (g_home.empty()) g_home = fs::current_path();
    fs::path base = fs::temp_directory_path();
    long pid = static_cast<long>(getpid());
    fs::path dir;
    do {
      // The process id separates test programs running at the same time; the counter separates the
      // tests of one program and steps past directories left over under the same id.
      dir = base / ("klevir-test-" + std::to_string(pid) + "-" + std::to_string(++g_counter));
    } while (fs::exists(dir));
    fs::create_directories(dir);
    fs::current_path(dir);
    g_scratch = dir.string();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // Leave before removing: Windows refuses to delete a current directory.
    fs::current_path(g_home);
    std::error_code ec;
    fs::remove_all(g_scratch, ec);
  }
};
}  // namespace

std::string ScratchPath() { return g_scratch; }

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  // The iterator's order is unspecified, so sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return fs::exists(path); }

HostText::HostText(const std::string& bytes) { Set(bytes); }
HostText::~HostText() { SysFreeString(value); }
void HostText::Set(const std::string& bytes) {
  // The value may still be null here, which SysFreeString ignores.
  SysFreeString(value);
  value = SysAllocStringByteLen(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
std::string HostText::Get() const {
  if (value == nullptr) return {};
  // Taking the length in bytes keeps embedded zeros and odd lengths intact.
  return std::string(reinterpret_cast<const char*>(value), SysStringByteLen(value));
}

Tables::Tables() {
  IndInitClewTable(clew);
  IndInitNormTable(norm);
}

// Each text's index is its record number, so three texts become records 0, 1 and 2. With tagged
// set, the tag argument is not used.
std::string WordListOf(const std::vector<std::string>& texts, bool tagged, int32_t highest,
                       uint8_t tag) {
  Tables t;
  int16_t f = static_cast<int16_t>(DskOpenFile("words.lst", KLEVIR_OF_CREATE));
  for (size_t r = 0; r < texts.size(); ++r) {
    if (tagged) {
      IndSaveTaggedRecord(t.clew, t.norm, f, texts[r].c_str(), static_cast<int32_t>(r), highest);
    } else {
      IndSaveRecord(t.clew, t.norm, f, texts[r].c_str(), tag, static_cast<int32_t>(r), highest);
    }
  }
  // Closed before the file is read back by name.
  DskCloseFile(f);
  return ReadFile("words.lst");
}

std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("KLEVIR_SOURCE_DIR");
  std::string base = root != nullptr ? root : KLEVIR_SOURCE_DIR_DEFAULT;
  return base + "/" + relative;
}

// The build folder, from this test program's own place (tests/ inside it).
std::filesystem::path BuildDir() {
#ifdef _WIN32
  std::filesystem::path self = _pgmptr != nullptr ? std::filesystem::path(_pgmptr) : std::filesystem::path();
  return self.empty() ? std::filesystem::path() : self.parent_path().parent_path();
#else
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Two parents up: build/tests/prog gives build. A failed lookup gives an empty path, which
  // Program passes on.
  return ec ? std::filesystem::path() : self.parent_path().parent_path();
#endif
}

std::filesystem::path Program(const char* relative) {
  std::filesystem::path dir = BuildDir();
#ifdef _WIN32
  return dir.empty() ? std::filesystem::path() : dir / (std::string(relative) + ".exe");
#else
  return dir.empty() ? std::filesystem::path() : dir / relative;
#endif
}

#ifdef _WIN32
// cmd.exe: double quotes, and the whole line quoted once more so that cmd
// keeps the inner quotes; its result is the program's exit code. Console
// output ends its lines with CR LF, compared here as LF.
std::string Quote(const std::string& arg) { return "\"" + arg + "\""; }
static std::string Unix(std::string s) {
  size_t at = 0;
  while ((at = s.find("\r\n", at)) != std::string::npos) s.erase(at, 1);
  return s;
}
#else
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
  // and reopens: it's becomes 'it'\''s'.
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
#endif

ProgramOutcome RunProgram(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::string& input) {
  std::string command = Quote(program.string());
  for (const std::string& a : args) command += " " + Quote(a);
  ProgramOutcome r;
#ifdef _WIN32
  command = "\"" + command + " >run.out 2>run.err <" + (input.empty() ? "NUL" : input) + "\"";
  // UTF-16 never needs more units than UTF-8 has bytes, so this size suffices, with one more for
  // the terminator.
  std::wstring wide(command.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, wide.data(),
                              static_cast<int>(wide.size()));
  // The count includes the terminator, which is dropped here.
  wide.resize(n > 0 ? static_cast<size_t>(n) - 1 : 0);
  r.status = _wsystem(wide.c_str());
  r.out = Unix(ReadFile("run.out"));
  r.err = Unix(ReadFile("run.err"));
#else
  command += " >run.out 2>run.err <" + (input.empty() ? std::string("/dev/null") : input);
  int raw = std::system(command.c_str());
  // Exit code 3 arrives as 0x0300 and yields 3; -1 means no shell could be started.
  r.status = raw == -1 ? -1 : (raw >> 8) & 0xFF;  // the exit status of a normal end
  r.out = ReadFile("run.out");
  r.err = ReadFile("run.err");
#endif
  // Removed so that a later ListDir shows only the test's own files.
  std::filesystem::remove("run.out");
  std::filesystem::remove("run.err");
  return r;
}


}  // namespace klevir::test

// The listener must be appended before RUN_ALL_TESTS, and Google Test then owns and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new klevir::test::ScratchListener);
  return RUN_ALL_TESTS();
}
