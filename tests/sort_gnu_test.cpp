// The sort engine against the system's own sort in the C locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/status.h"
#include "platform/platform.h"
#include "sort/sort_main.h"
#include "support/test_support.h"

namespace klevir::sort {
namespace {

using test::ReadFile;
using test::WriteFile;

constexpr char kSystemSort[] = "/usr/bin/sort";

struct Generated {
  std::string crlf;  // input for the engine
  std::string lf;    // the same records for the system sort
};

// Records of any bytes but 0, 10, 13 and 26, with many duplicates.
Generated Generate(uint32_t seed, int records, int max_length) {
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  std::vector<std::string> pool;
  Generated g;
  for (int i = 0; i < records; ++i) {
    std::string r;
    if (!pool.empty() && next() % 4 == 0) {
      r = pool[next() % pool.size()];
    } else {
      int n = static_cast<int>(next() % static_cast<uint32_t>(max_length + 1));
      for (int k = 0; k < n; ++k) {
        unsigned char c;
        do {
          // Mostly letters, so that records share prefixes; now and then any byte.
          c = next() % 8 == 0 ? static_cast<unsigned char>(next() % 256)
                              : static_cast<unsigned char>('a' + next() % 4);
        } while (c == 0 || c == 10 || c == 13 || c == 26);
        r += static_cast<char>(c);
      }
      if (pool.size() < 500) pool.push_back(r);
    }
    g.crlf += r + "\r\n";
    g.lf += r + "\n";
  }
  return g;
}

std::string ToCrLf(const std::string& lf) {
  std::string out;
  out.reserve(lf.size() + lf.size() / 8);
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(SortAgainstSystemSort, SameOutputInTheCLocale) {
  // Only where the system sort exists and the shell can run it (under Wine
  // the path may exist while the command line cannot run it).
  WriteFile("probe.txt", "b\na\n");
  std::string probe = std::string("LC_ALL=C ") + kSystemSort + " -o probed.txt probe.txt";
  if (!std::filesystem::exists(kSystemSort) || std::system(probe.c_str()) != 0 ||
      ReadFile("probed.txt") != "a\nb\n") {
    GTEST_SKIP() << "no " << kSystemSort << " to run";
  }
  const struct {
    uint32_t seed;
    int records;
    int max_length;
  } inputs[] = {{1, 40000, 30}, {2, 100000, 3}, {3, 3000, 900}};
  const struct {
    const char* engine;  // option entry, "" for none
    const char* system;
  } modes[] = {{"", ""}, {"/u", "-u"}, {"/r", "-r"}, {"/ur", "-ru"}};
  for (const auto& in : inputs) {
    Generated g = Generate(in.seed, in.records, in.max_length);
    WriteFile("lf.txt", g.lf);
    for (const auto& m : modes) {
      SCOPED_TRACE(std::to_string(in.seed) + " " + m.engine);
      WriteFile("in.txt", g.crlf);
      const char* argv[] = {"fs", "in.txt", "out.txt", m.engine};
      std::string last;
      ASSERT_EQ(FastSortCommand(*m.engine != 0 ? 4 : 3, argv, &last), Outcome::kOk) << last;
      std::string command = std::string("LC_ALL=C ") + kSystemSort + " " + m.system +
                            " -o expected.txt lf.txt";
      ASSERT_EQ(std::system(command.c_str()), 0);
      std::string expected = ToCrLf(ReadFile("expected.txt"));
      std::string got = ReadFile("out.txt");
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);
    }
  }
}

}  // namespace
}  // namespace klevir::sort
