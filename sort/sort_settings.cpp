// Run settings and their parsing, the usage texts, the sort tables, the
// work areas, the temporary file names and the message operation.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/status.h"
#include "platform/platform.h"
#include "sort/sort_engine.h"

namespace klevir::sort {

namespace {

// Turns a command line into settings and gets an Engine ready to sort. ParseSortArguments fills
// the SortSettings, InitEngine copies them into a cleared engine and ties it to the caller's state
// and status line, and SortSetup then loads the sort tables and allocates the work areas, which
// ReleaseWorkAreas gives back. InitEngine has to come first, since SortSetup reports through the
// pointers it stores. Messages from these steps end in FormatMessage, which hands the text to the
// observer before the status line is shown.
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

// sizeof counts the terminating zero, so one is taken off. Changing the length of either text
// stops the build until its number here is changed too.
static_assert(sizeof kUsageSyntax - 1 == 384);
static_assert(sizeof kUsageRules - 1 == 435);

// Reads the tables from the start of the file: as many whole tables as
// arrive before a read delivers nothing (at most four). The file's length
// is not asked for, so a pipe or a FIFO serves as well as a file.
bool ReadTables(Engine& e, int fd) {
  const uint32_t room = static_cast<uint32_t>(kMaxTables * kTableBytes);
  uint32_t have = 0;
  while (have < room) {
    // A read may deliver less than asked, so each one continues behind the bytes already held and
    // asks only for the rest, which keeps it inside e.tables.
    int32_t got = plat::LowRead(fd, e.tables + have, room - have);
    if (got < 0) {
      SortMessage(e, "Error: Read error %d", plat::LowErrno());
      return false;
    }
    if (got == 0) break;
    have += static_cast<uint32_t>(got);
  }
  // The division drops an incomplete last table: two and a half tables count as 2, and a file
  // shorter than one table gives 0 without an error.
  e.table_count = static_cast<int32_t>(have / kTableBytes);
  return true;
}

int FormatMessage(const SortState& state, StatusLine& line, const char* format, va_list args) {
  // Text too long for the line is cut but still zero-terminated; after a formatting error the line
  // is emptied so that no leftover is shown.
  int n = std::vsnprintf(line.text, kStatusTextBytes, format, args);
  if (n < 0) line.text[0] = 0;
  if (state.observer != nullptr) state.observer(line.text);
  ShowStatus(line, 0);
  return 0;
}
}  // namespace

int SortMessage(const SortState& state, StatusLine& line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatMessage(state, line, format, args);
  va_end(args);
  return 0;
}

int SortMessage(const Engine& e, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatMessage(*e.state, *e.line, format, args);
  va_end(args);
  return 0;
}

// Keeps pointers to state and line, so both must outlive the engine. Work areas and descriptors
// are overwritten without being freed or closed, so a used engine must be cleaned up before it
// comes here again.
void InitEngine(Engine& e, const SortState& state, StatusLine& line, const SortSettings& settings) {
  e.state = &state;
  e.line = &line;
  e.settings = settings;
  e.table_count = 0;
  e.areas = WorkAreas{};
  e.stats = Statistics{};
  e.ways = 0;
  e.cell = e.slot = e.way_bytes = 0;
  e.input_fd = e.output_fd = -1;
  e.output_made = false;
  for (TempFile& t : e.temp) t = TempFile{{}, -1, false};
  e.temps_created = 0;
  e.records_read = e.records_merged = 0;
  e.first_record = true;
  e.group_size = 0;
  e.pending[0] = 0;
  e.reader.fill = e.reader.index = e.reader.position = 0;
  e.reader.refill = kReadBufferBytes;
  e.reader.ended = false;
  e.writer.fill = e.writer.position = 0;
}

void SortUsage(const SortState& state, StatusLine& line) {
  // The text is itself the format, so a percent sign added to it would be read as a conversion
  // with no argument behind it.
  SortMessage(state, line, kUsageSyntax);
  SortMessage(state, line, kUsageRules);
}

bool TakeName(const SortState& state, StatusLine& line, char* buffer, const char* name) {
  size_t n = std::strlen(name);
  // The terminating zero needs a byte too, so the longest name accepted has kNameBytes - 1 bytes.
  // A refused name leaves the buffer untouched.
  if (n >= kNameBytes) {
    SortMessage(state, line, "Error: File name too long (more than 255 bytes):  %.70s ...", name);
    return false;
  }
  std::memcpy(buffer, name, n + 1);
  return true;
}

// True means go on and sort. On false, *result holds the outcome to end with: kOk when no
// arguments were given, kBadInput otherwise, even where the same usage text is shown.
bool ParseSortArguments(const SortState& state, StatusLine& line, int argc,
                        const char* const* argv, SortSettings* settings, Outcome* result) {
  SortSettings& s = *settings;
  SortMessage(state, line, "%s ", kSortBanner);
  s = SortSettings{};
  if (argc < 2) {
    SortUsage(state, line);
    *result = Outcome::kOk;
    return false;
  }
  int names = 0;
  for (int a = 1; a < argc; ++a) {
    const char* entry = argv[a];
    if (entry[0] == '/' || entry[0] == '-') {
      // Letters can be combined, so "/ru" sets reverse and unique, and options may stand before,
      // between or after the names.
      for (const char* p = entry + 1; *p != 0; ++p) {
        switch (*p) {
          case 'c': s.count = s.unique = true; break;
          case 'i': s.in_place = true; break;
          case 'r': s.reverse = true; break;
          case 'u': s.unique = true; break;
          default:
            SortMessage(state, line, "Error: Unrecognized option: %c", *p);
            *result = Outcome::kBadInput;
            return false;
        }
      }
      continue;
    }
    // The names taken so far choose the target: 0 is the input, 1 the output, 2 the optional
    // table. A fourth name finds none and is refused.
    char* target = names == 0 ? s.input : names == 1 ? s.output : names == 2 ? s.table : nullptr;
    if (target == nullptr) {
      SortMessage(state, line, "Error: Unrecognized parameter: %s", entry);
      *result = Outcome::kBadInput;
      return false;
    }
    if (!TakeName(state, line, target, entry)) {
      *result = Outcome::kBadInput;
      return false;
    }
    ++names;
  }
  if (names < 2) {
    SortUsage(state, line);
    *result = Outcome::kBadInput;
    return false;
  }
  return true;
}

Outcome SortSetup(Engine& e) {
  e.table_count = 0;
  if (e.settings.table[0] != 0) {
    int fd = plat::LowOpenRead(e.settings.table);
    if (fd < 0) {
      SortMessage(e, "Error: Could not open sort table file.");
      return Outcome::kFailed;
    }
    bool ok = ReadTables(e, fd);
    // Closed before the result is looked at, so a failed read does not leave the descriptor open.
    plat::LowClose(fd);
    if (!ok) return Outcome::kFailed;
  }
  WorkAreas& w = e.areas;
  // Starting from nulls lets each block be requested only if the one before it arrived. The last
  // pointer, lookahead_count, is therefore non-null only when all five exist, and one test covers
  // them.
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
    SortMessage(e, "Error: Too little memory (RAM) to run the program.");
    ReleaseWorkAreas(e);
    return Outcome::kOutOfMemory;
  }
  // The word-at-a-time loops read a few bytes past a record's terminator:
  // they find bytes of the run there, never undefined ones.
  std::memset(w.record_area, 0, kRecordAreaBytes);
  return Outcome::kOk;
}

void ReleaseWorkAreas(Engine& e) {
  WorkAreas& w = e.areas;
  void* blocks[] = {w.lookahead_count, w.batch_next_pos, w.batch_start, w.record_index,
                    w.record_area};
  for (void* block : blocks) {
    if (block != nullptr) plat::HeapFree(block);
  }
  // With the pointers cleared, a second call finds nothing left to free.
  w = WorkAreas{};
}

int CreateTempFile(Engine& e, int slot) {
  TempFile& t = e.temp[slot];
  // Tries fs0000.tmp, fs0001.tmp and so on. A failed create, whatever its cause, just leads to the
  // next number, and the slot is filled in only after a success.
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
  // No message has been shown at this point; reporting is left to the caller.
  return -1;
}

}  // namespace klevir::sort
