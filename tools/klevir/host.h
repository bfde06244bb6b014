// What every subcommand of the host needs around the exported functions:
// host strings, the character tables, the tag list, the terminal.
#ifndef KLEVIR_TOOLS_KLEVIR_HOST_H_
#define KLEVIR_TOOLS_KLEVIR_HOST_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"

// The automation-string functions: exported by the library on Linux, the
// system's own (oleaut32) on Windows. The header declares them only where
// the library supplies them; this declaration matches both.
extern "C" {
HostStringValue KLEVIR_CALL SysAllocStringByteLen(const char* bytes, uint32_t length);
uint32_t KLEVIR_CALL SysStringByteLen(HostStringValue s);
void KLEVIR_CALL SysFreeString(HostStringValue s);
}

namespace klevir::tool {

// A host string variable that owns what it holds.
class HostText {
 public:
  HostText() = default;
  explicit HostText(const std::string& bytes) { Set(bytes); }
  ~HostText() { SysFreeString(value_); }
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;

  // False when the string could not be made.
  bool Set(const std::string& bytes);
  std::string Get() const;
  HostString* var() { return &value_; }

 private:
  HostString value_ = nullptr;
};

// The default character tables, as the library fills them.
struct CharTables {
  uint8_t clew[256];
  uint8_t norm[256];
  CharTables();
};

// The library's limits that the host has to respect, as its header
// publishes them.
inline constexpr int32_t kMaxHighestRecord = KLEVIR_MAX_HIGHEST_RECORD;
inline constexpr uint64_t kMaxSearchBlocks = KLEVIR_MAX_BLOCKS;
inline constexpr uint64_t kSearchTailBytes = KLEVIR_SEARCH_TAIL_BYTES;
inline constexpr int kMaxTagNames = KLEVIR_MAX_TAG_NAMES;
inline constexpr size_t kMaxTagNameBytes = KLEVIR_MAX_TAG_NAME_BYTES;
inline constexpr int kMaxGroups = KLEVIR_MAX_GROUPS;
inline constexpr size_t kMaxGroupBytes = KLEVIR_MAX_GROUP_BYTES;
inline constexpr size_t kMaxMarkupBytes = KLEVIR_MAX_MARKUP_BYTES;  // tagged and ordered markup
inline constexpr size_t kMaxTextBytes = KLEVIR_MAX_TEXT_BYTES;      // plain markup, one record
inline constexpr int kFirstTagCode = KLEVIR_FIRST_TAG_CODE;

// Turns "NAME,NAME..." into the tag list of IndInitTagTable (each name
// followed by 0xFF). False, with `error` set, for names the table cannot
// hold.
bool MakeTagList(const std::string& names, std::string* tagList, std::string* error);
// The names of a tag list, in code order (the first has code 2).
std::vector<std::string> TagNames(const std::string& tagList);

// True when the stream is a terminal (marks in colour, progress line).
bool IsTerminal(std::FILE* stream);

// A fresh folder, named `prefix` and eight hex digits, made in `base`: the
// current folder for as long as the object lives, removed with everything
// in it at the end (the library writes its temporaries into the current
// folder).
//
// Beside the folder stands its lock file, the same name with ".lock": it
// holds the process id of the owner and stays locked (flock on POSIX, a
// file open without sharing on Windows) while the owner or any process it
// started lives. It is made before the folder and removed after it, so a
// folder without a lock file, or with one nobody holds, is left over from a
// process that was killed: RemoveStaleFolders removes those.
// The names of the tool's work folders (and their lock files) begin so.
inline constexpr char kWorkFolderPrefix[] = ".klevir-work-";

class ScratchFolder {
 public:
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  // False, with `error` set, when no folder could be made or entered.
  bool Enter(const std::filesystem::path& base, const char* prefix, std::string* error);
  // Leaves the folder and removes it and its lock file now.
  void Remove();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path home_;
  std::filesystem::path path_;
  std::filesystem::path lock_path_;
  int lock_ = -1;  // descriptor of the held lock file
};

// Removes, in `base`, every folder named `prefix` and eight hex digits
// whose lock file no live process holds, and lock files without a holder.
// Returns how many folders it removed.
int RemoveStaleFolders(const std::filesystem::path& base, const char* prefix);

// A command-line option, "--name=value" or "--name" (its value, if it takes
// one, then follows as the next argument).
struct OptionArg {
  std::string name;
  std::string value;
  bool has_value = false;
};
OptionArg SplitOption(const std::string& arg);
// The option's value: the part after "=", or args[*i + 1] (moving *i).
// False when there is none.
bool TakeOptionValue(const OptionArg& option, const std::vector<std::string>& args, size_t* i,
                     std::string* out);
// The whole file in *bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& path, std::string* bytes);

// A whole decimal number from `low` to `high` in *value; false (and
// *value unchanged) for anything else.
bool ParseNumber(const std::string& text, long low, long high, long* value);

// The exit statuses of every command: 0 success, 1 an error (a file, the
// data, the system), 2 a command line that is not understood.
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Messages: "klevir COMMAND: message" on stderr; returns exit status 1.
int Fail(const char* command, const std::string& message);
// The same for a command line that is not understood; returns 2.
int UsageError(const char* command, const std::string& message);

// This process's id (names of temporary files).
long ProcessId();

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_HOST_H_
