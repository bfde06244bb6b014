#include "support/test_support.h"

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
    if (g_home.empty()) g_home = fs::current_path();
    fs::path base = fs::temp_directory_path();
    long pid = static_cast<long>(getpid());
    fs::path dir;
    do {
      dir = base / ("klevir-test-" + std::to_string(pid) + "-" + std::to_string(++g_counter));
    } while (fs::exists(dir));
    fs::create_directories(dir);
    fs::current_path(dir);
    g_scratch = dir.string();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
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
  std::sort(names.begin(), names.end());
  return names;
}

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
  SysFreeString(value);
  value = SysAllocStringByteLen(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
std::string HostText::Get() const {
  if (value == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(value), SysStringByteLen(value));
}

Tables::Tables() {
  IndInitClewTable(clew);
  IndInitNormTable(norm);
}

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
  DskCloseFile(f);
  return ReadFile("words.lst");
}

std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("KLEVIR_SOURCE_DIR");
  std::string base = root != nullptr ? root : KLEVIR_SOURCE_DIR_DEFAULT;
  return base + "/" + relative;
}

}  // namespace klevir::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new klevir::test::ScratchListener);
  return RUN_ALL_TESTS();
}
