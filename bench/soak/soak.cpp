// Soak test of the library's search side: for a while, load, search, walk,
// mark up and destroy search files, with up to 1024 of them live at once,
// and watch resident memory and open files. Not part of the test suite.
//
//   klevir_soak SEARCHFILE... [--seconds N] [--live N]
//
// The search files are made with klevir index (their stores give the texts
// marked up). Every ten seconds a line: elapsed seconds, operations done,
// live search files, resident kB, open descriptors. The last line compares
// the end with the first minute.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KLEVIR01.h"

namespace {

long ResidentKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n - 3;  // ".", ".." and the folder's own descriptor
}

const char* const kQueries[] = {"a*\xFF", "the\xFF", "w1*\xFF", "heron\xFF", "b*\xFF" "c*\xFF",
                                "#a*c#\xFF", "$REV$zzz\xFF"};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  int seconds = 180, most_live = 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--live") == 0 && i + 1 < argc) {
      most_live = std::atoi(argv[++i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: klevir_soak SEARCHFILE... [--seconds N] [--live N]\n");
    return 2;
  }
  std::mt19937 random(1);
  std::vector<int32_t> live;
  uint8_t area[128];
  area[0] = 'A';
  BasInitSearchArea(area, 1);
  const std::string text =
      "The heron and the crane stood by the weir, a bittern behind them, while w1 and w12 "
      "went by; the rest is words to mark up: alder, birch, cedar.";
  auto started = std::chrono::steady_clock::now();
  long first_rss = -1, first_fds = -1, last_rss = 0, last_fds = 0, peak_rss = 0;
  uint64_t operations = 0, failures = 0;
  bool filling = true;
  size_t most_seen = 0;
  int next_report = 10;
  while (true) {
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (t >= seconds) break;
    // Fill the pool up to the most live, then drain it to a sixteenth, and
    // again; three loads or destroys in four go that way, one the other.
    if (live.size() >= static_cast<size_t>(most_live)) filling = false;
    if (live.size() <= static_cast<size_t>(most_live) / 16) filling = true;
    bool load = (random() % 4 != 0) == filling && live.size() < static_cast<size_t>(most_live);
    if (load) {
      const std::string& name = files[random() % files.size()];
      int32_t handle = DskOpenFile(name.c_str(), KLEVIR_OF_READ);
      int32_t sf = 0;
      if (handle == -1 || BasLoadSearchFile(static_cast<int16_t>(handle), &sf) != 0) {
        if (handle != -1) DskCloseFile(static_cast<int16_t>(handle));
        ++failures;
      } else {
        live.push_back(sf);
      }
    } else if (!live.empty()) {
      size_t k = random() % live.size();
      BasDestroySearchFile(live[k]);
      live[k] = live.back();
      live.pop_back();
    }
    most_seen = std::max(most_seen, live.size());
    // Search, walk and mark up on a few live files.
    for (int j = 0; j < 4 && !live.empty(); ++j) {
      int32_t sf = live[random() % live.size()];
      const char* q = kQueries[random() % (sizeof kQueries / sizeof kQueries[0])];
      if (BasMakeSearch(sf, q, area) != 0) {
        int32_t pos = -1, walked = 0;
        if (BasFirstOccurMatch(sf, &pos) != 0) {
          while (walked++ < 50 && BasNextOccurMatch(sf, &pos) != 0) {
          }
        }
        BasQMatches(sf);
      }
      HostString h = SysAllocStringByteLen(text.data(), static_cast<uint32_t>(text.size()));
      BasMarkUpTextMatch(sf, &h, "[", "]");
      SysFreeString(h);
      ++operations;
    }
    if (t >= next_report) {
      last_rss = ResidentKb();
      last_fds = OpenDescriptors();
      if (last_rss > peak_rss) peak_rss = last_rss;
      if (first_rss < 0 && t >= 60) {
        first_rss = last_rss;
        first_fds = last_fds;
      }
      std::printf("%4.0f s  %10llu operations  %4zu live  %8ld kB resident  %5ld open files\n", t,
                  static_cast<unsigned long long>(operations), live.size(), last_rss, last_fds);
      std::fflush(stdout);
      next_report += 10;
    }
  }
  for (int32_t sf : live) BasDestroySearchFile(sf);
  live.clear();
  std::printf("after destroying all: %ld kB resident, %d open files; %llu failed loads; at most "
              "%zu live\n",
              ResidentKb(), OpenDescriptors(), static_cast<unsigned long long>(failures),
              most_seen);
  if (first_rss > 0) {
    std::printf("from 60 s to the end: resident %ld -> %ld kB (peak %ld), open files %ld -> %ld\n",
                first_rss, last_rss, peak_rss, first_fds, last_fds);
  }
  return 0;
}
