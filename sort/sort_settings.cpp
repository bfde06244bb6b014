// Run settings and their parsing, the usage texts, the sort tables, the
// work areas, the temporary file names and the message operation.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/status.h"
#include "platform/platform.h"
#include "sort/sort_engine.h"

namespace klevir::sort {

Engine g_sort_engine = [] {
  Engine e{};
  e.input_fd = e.output_fd = -1;
  e.temp[0].fd = e.temp[1].fd = -1;
  return e;
}();

namespace {
Engine& g_engine = g_sort_engine;

MessageObserver g_observer = nullptr;

constexpr char kBanner[] = "FASTSORT  -  version 3.00";

constexpr char kUsageSyntax[] =
    "\nThe expected syntax is:\n\n"
    "   fastsort <in_file> <out_file> [<sorttable_file>] [<Option>]*\n\n"
    "The following options are available:\n"
    "   '/i' = in_place. Delete the original file. (1)\n"
    "   '/r' = reverse. Sort in descending order.\n"
    "   '/s' = silent. No screen output.\n"
    "   '/u' = unique. Delete duplicate records in output file.\n"
    "   '/c' = count. As unique, but prefix each line with its count.\n\n";

constexpr char kUsageRules[] =
    "The file to be sorted must consist of lines written in textmode, ie.\n"
    "each record must be terminated by carriage-return + linefeed.\n"
    "The maximum record size is 1000 bytes.\n\n"
    "The records may contain any characters except: carriage-return, linefeed,\n"
    "null or end-of-file. (ASCII: 0, 10, 13 or 26).\n\n"
    "(1) In this mode a free disk-area equal to the size of the original file\n"
    "    is required. In the default mode twice this amount is necessary.\n";

static_assert(sizeof kUsageSyntax - 1 == 384);
static_assert(sizeof kUsageRules - 1 == 435);

// Copies a file name into its buffer; false (reported) when it does not fit.
bool TakeName(char* buffer, const char* entry) {
  size_t n = std::strlen(entry);
  if (n >= kNameBytes) {
    SortMessage("Error: File name too long (more than 255 bytes):  %.70s ...", entry);
    return false;
  }
  std::memcpy(buffer, entry, n + 1);
  return true;
}

bool ReadTables(int fd, int32_t count) {
  size_t want = static_cast<size_t>(count) * kTableBytes;
  size_t have = 0;
  while (have < want) {
    int32_t got = plat::LowRead(fd, g_engine.tables + have, static_cast<uint32_t>(want - have));
    if (got <= 0) {
      if (got < 0) SortMessage("Error: Read error %d", plat::LowErrno());
      else SortMessage("Error: Could not open sort table file.");
      return false;
    }
    have += static_cast<size_t>(got);
  }
  return true;
}
}  // namespace

void SetMessageObserver(MessageObserver observer) { g_observer = observer; }

int SortMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  StatusLine& status = *TheEngine().status;
  int n = std::vsnprintf(status.text, kStatusTextBytes, format, args);
  va_end(args);
  if (n < 0) status.text[0] = 0;
  if (g_observer != nullptr) g_observer(status.text);
  ShowStatus(status, 0);
  return 0;
}

void SortUsage() {
  SortMessage(kUsageSyntax);
  SortMessage(kUsageRules);
}

bool ParseSortArguments(int argc, const char* const* argv, int literal_names, int* result) {
  Settings& s = g_engine.settings;
  SortMessage("%s ", kBanner);
  s.in_place = s.reverse = s.unique = s.count = 0;
  s.input[0] = s.output[0] = s.table[0] = 0;
  if (argc < 2) {
    SortUsage();
    *result = 0;
    return false;
  }
  int names = 0;
  for (int a = 1; a < argc; ++a) {
    const char* entry = argv[a];
    bool literal = a <= literal_names;
    if (!literal && (entry[0] == '/' || entry[0] == '-')) {
      for (const char* p = entry + 1; *p != 0; ++p) {
        switch (*p) {
          case 'c': s.count = 1; s.unique = 1; break;
          case 'i': s.in_place = 1; break;
          case 'r': s.reverse = 1; break;
          case 'u': s.unique = 1; break;
          default:
            SortMessage("Error: Unrecognized option: %c", *p);
            *result = 1;
            return false;
        }
      }
      continue;
    }
    char* target = names == 0 ? s.input : names == 1 ? s.output : names == 2 ? s.table : nullptr;
    if (target == nullptr) {
      SortMessage("Error: Unrecognized parameter: %s", entry);
      *result = 1;
      return false;
    }
    if (!TakeName(target, entry)) {
      *result = 1;
      return false;
    }
    ++names;
  }
  if (names < 2) {
    SortUsage();
    *result = 1;
    return false;
  }
  return true;
}

int SortSetup() {
  Engine& e = g_engine;
  e.table_count = 0;
  if (e.settings.table[0] != 0) {
    int fd = plat::LowOpenRead(e.settings.table);
    if (fd < 0) {
      SortMessage("Error: Could not open sort table file.");
      return 1;
    }
    int32_t length = plat::LowLength(fd);
    int32_t count = length < 0 ? 0 : length / static_cast<int32_t>(kTableBytes);
    if (count > kMaxTables) count = kMaxTables;
    bool ok = ReadTables(fd, count);
    plat::LowClose(fd);
    if (!ok) return 1;
    e.table_count = count;
  }
  WorkAreas& w = e.areas;
  w = WorkAreas{};
  w.record_area = static_cast<char*>(plat::HeapAlloc(kRecordAreaBytes));
  if (w.record_area != nullptr)
    w.record_index = static_cast<uint32_t*>(plat::HeapAlloc(kRecordIndexEntries * sizeof(uint32_t)));
  if (w.record_index != nullptr)
    w.batch_start = static_cast<uint32_t*>(plat::HeapAlloc(kBatchEntries * sizeof(uint32_t)));
  if (w.batch_start != nullptr)
    w.batch_next_pos = static_cast<uint32_t*>(plat::HeapAlloc(kBatchEntries * sizeof(uint32_t)));
  if (w.batch_next_pos != nullptr)
    w.lookahead_count = static_cast<uint32_t*>(plat::HeapAlloc(kBatchEntries * sizeof(uint32_t)));
  if (w.lookahead_count == nullptr) {
    SortMessage("Error: Too little memory (RAM) to run the program.");
    ReleaseWorkAreas();
    return 1;
  }
  return 0;
}

void ReleaseWorkAreas() {
  WorkAreas& w = g_engine.areas;
  void* blocks[] = {w.lookahead_count, w.batch_next_pos, w.batch_start, w.record_index,
                    w.record_area};
  for (void* block : blocks) {
    if (block != nullptr) plat::HeapFree(block);
  }
  w = WorkAreas{};
}

int CreateTempFile(int slot) {
  TempFile& t = g_engine.temp[slot];
  for (uint32_t n = 0; n < kTempFileNames; ++n) {
    char name[kTempNameBytes];
    std::snprintf(name, sizeof name, "fs%04u.tmp", n);
    int fd = plat::LowCreateExclusive(name);
    if (fd >= 0) {
      std::memcpy(t.name, name, sizeof name);
      t.fd = fd;
      t.exists = true;
      return fd;
    }
  }
  return -1;
}

}  // namespace klevir::sort
