// Failures of the platform under the host utilities. Entry import is driven
// through whole entry files with every read, seek and allocation failing in
// turn: a failed call gives 0 with the host's text untouched and the file
// where the entry is looked for, so that no entry is lost, cut or given
// twice when the host tries again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "frame/files.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace klevir {
namespace {

using test::HostText;

std::string Entry(char fill, size_t length) { return "<ENTRY>" + std::string(length, fill); }

struct EntryFileCase {
  const char* name;
  std::string bytes;
};

std::vector<EntryFileCase> EntryFiles() {
  return {
      {"small entries", "head\r\n<ENTRY>one\r\n<ENTRY>two<NL><ENTRY>three"},
      // Entries that cross the layer's 64 KiB read buffer.
      {"long entries", Entry('a', 25000) + Entry('b', 25000) + Entry('c', 25000) + Entry('d', 100)},
      // The first 30000-byte block ends inside the second marker.
      {"block ends in a marker", Entry('x', 30000 - 7 - 4) + Entry('y', 40) + Entry('z', 29000)},
      // The third entry's block ends inside the fourth marker, whose rest
      // lies behind the first 65535 bytes the layer buffered.
      {"marker across the read buffer",
       Entry('p', 17760) + Entry('q', 17761) + Entry('r', 65531 - 35535 - 7) + Entry('s', 40) +
           Entry('t', 100)},
  };
}

class HostFaults : public ::testing::Test {
 protected:
  void TearDown() override { plat::ResetFaults(); }

  // The entries the host gets from `bytes` when it tries once more after
  // each failed call. `countdown` is the planned failure (null for none).
  std::vector<std::string> ImportAll(const std::string& bytes, int32_t plat::FaultPlan::*countdown,
                                     int32_t at, bool* fired) {
    test::WriteFile("entries.txt", bytes);
    int16_t f = static_cast<int16_t>(DskOpenFile("entries.txt", KLEVIR_OF_READ));
    EXPECT_NE(f, -1);
    HostText text("before");
    std::vector<std::string> entries;
    *fired = false;
    if (countdown != nullptr) plat::Faults().*countdown = at;
    for (int calls = 0; calls < 100; ++calls) {
      int32_t before = DskTell(f);
      std::string held = text.Get();
      int16_t n = ImportOneEntry(&text.value, f, 0);
      bool failed_now = countdown != nullptr && !*fired && plat::Faults().*countdown == -1;
      if (failed_now) *fired = true;
      if (n != 0) {
        entries.push_back(text.Get());
        continue;
      }
      EXPECT_EQ(text.Get(), held) << "a call that gives 0 leaves the text";
      if (!failed_now) break;
      EXPECT_EQ(DskTell(f), before) << "a failed call leaves the file where it was";
      plat::ResetFaults();
    }
    plat::ResetFaults();
    DskCloseFile(f);
    return entries;
  }
};

TEST_F(HostFaults, EntryImportLosesNoEntryWhateverFails) {
  const struct {
    const char* name;
    int32_t plat::FaultPlan::*countdown;
  } kinds[] = {
      {"read", &plat::FaultPlan::read_fail_at},
      {"seek", &plat::FaultPlan::seek_fail_at},
      {"alloc", &plat::FaultPlan::alloc_fail_at},
  };
  for (const EntryFileCase& file : EntryFiles()) {
    bool fired = false;
    const std::vector<std::string> clean = ImportAll(file.bytes, nullptr, 0, &fired);
    ASSERT_GE(clean.size(), 3u) << file.name;
    for (const auto& kind : kinds) {
      int failures = 0;
      for (int at = 1; at < 200; ++at) {
        SCOPED_TRACE(std::string(file.name) + ", " + kind.name + " " + std::to_string(at));
        std::vector<std::string> got = ImportAll(file.bytes, kind.countdown, at, &fired);
        if (!fired) break;
        ++failures;
        ASSERT_EQ(got.size(), clean.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_TRUE(got[i] == clean[i]) << "entry " << i << ": " << got[i].size() << " bytes, not "
                                          << clean[i].size();
        }
      }
      if (kind.countdown != &plat::FaultPlan::seek_fail_at) {
        EXPECT_GT(failures, 1) << file.name << ", " << kind.name;
      }
    }
  }
}

TEST_F(HostFaults, ConversionWithoutMemoryKeepsTheHostText) {
  HostText text("<p>one\r\ntwo<br>");
  plat::Faults().alloc_fail_at = 1;
  ConvertHTMLText(&text.value);
  plat::ResetFaults();
  EXPECT_EQ(text.Get(), "<p>one\r\ntwo<br>");
  ConvertHTMLText(&text.value);
  EXPECT_EQ(text.Get(), "\r\none two\r\n");
}

}  // namespace
}  // namespace klevir
