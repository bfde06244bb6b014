/*
 * Provides the host's side of the library calls: scratch folders that clean up after killed runs,
 * host strings, tag lists, option parsing and messages. A scratch folder is guarded by a lock file
 * beside it: Enter makes the lock, then the folder, and changes into it; Remove goes back the same
 * way. RemoveStaleFolders looks for the same names and tries their locks without waiting, which
 * tells a leftover from a folder in use. Enter and Remove change the current folder of the whole
 * process, so relative paths mean something else between the two calls.
 */
#include "tools/klevir/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <sys/file.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace klevir::tool {

namespace {

// The lock file of a scratch folder: made exclusively, locked, and checked
// to be still the file of that name (a remover may have taken it between
// the creation and the lock). -1 when not made.
int MakeLock(const fs::path& lock) {
#ifdef _WIN32
  // Open without sharing: nobody else can open or delete it while it is open.
  return _sopen(lock.string().c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _SH_DENYRW,
                _S_IREAD | _S_IWRITE);
#else
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat held, named;
  // Without the comparison the descriptor could hold a lock on a file that has lost its name,
  // which would keep no other process away from the folder. Inode and device together identify the
  // file.
  if (flock(fd, LOCK_EX) != 0 || fstat(fd, &held) != 0 || stat(lock.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
    close(fd);
    return -1;
  }
  return fd;
#endif
}

void WritePid(int fd) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(getpid()));
#ifdef _WIN32
  if (_write(fd, line, static_cast<unsigned>(n)) < 0) return;
#else
  if (write(fd, line, static_cast<size_t>(n)) < 0) return;
#endif
}

// Takes the lock file of a folder when nobody holds it: returns its
// descriptor (to be closed after removing), -1 when it is held, -2 when
// there is no lock file.
int TakeStaleLock(const fs::path& lock) {
  std::error_code ec;
  if (!fs::exists(lock, ec)) return -2;
#ifdef _WIN32
  int fd = _sopen(lock.string().c_str(), _O_RDWR | _O_BINARY, _SH_DENYRW, 0);
  return fd < 0 ? -1 : fd;
#else
  int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
  // A file that vanished since the test above counts as no lock file. One that cannot be opened,
  // for want of rights say, counts as held, so its folder is left alone.
  if (fd < 0) return fs::exists(lock, ec) ? -1 : -2;
  struct stat held, named;
  // LOCK_NB makes a held lock fail at once; waiting here would stall the caller for as long as the
  // owner runs.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 ||
      stat(lock.c_str(), &named) != 0 || held.st_ino != named.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
#endif
}

void CloseLock(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

bool IsScratchName(const std::string& name, const std::string& prefix) {
  // The length must fit exactly: with the 13 characters of kWorkFolderPrefix a name has 21. This
  // keeps a sweep from deleting folders that merely begin alike.
  if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

bool ScratchFolder::Enter(const fs::path& base, const char* prefix, std::string* error) {
  std::error_code ec;
  home_ = fs::current_path(ec);
  if (ec) {
    *error = "cannot read the current folder";
    return false;
  }
  std::random_device seed;
  std::mt19937 random(seed() ^ static_cast<uint32_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%08x", prefix, static_cast<unsigned>(random()));
    fs::path candidate = base / name;
    fs::path lock = base / (std::string(name) + ".lock");
    if (fs::exists(candidate, ec)) continue;
    int fd = MakeLock(lock);
    if (fd < 0) {
      // A lock file in place means the name is taken, so another is drawn. With none there the
      // base folder itself is taken to be the trouble, and further names would not help.
      if (fs::exists(lock, ec)) continue;
      ec = std::make_error_code(std::errc::permission_denied);
      break;
    }
    if (fs::create_directory(candidate, ec) && !ec) {
      WritePid(fd);
      // Kept before the folder is entered, so that Remove finds both to clean up when entering
      // fails.
      lock_ = fd;
      lock_path_ = lock;
      path_ = candidate;
      fs::current_path(path_, ec);
      if (ec) {
        *error = "cannot enter " + path_.string();
        return false;
      }
      return true;
    }
    CloseLock(fd);
    fs::remove(lock, ec);
    if (ec && ec != std::errc::file_exists) break;
  }
  *error = "cannot make a folder in " + base.string() + (ec ? ": " + ec.message() : std::string());
  return false;
}

// Leaves the folder first, since some systems remove no folder that is in use as the current one.
// The members are reset at the end, so a second call, as from the destructor after an explicit
// Remove, does nothing.
void ScratchFolder::Remove() {
  std::error_code ec;
  if (!home_.empty()) fs::current_path(home_, ec);
  if (!path_.empty()) fs::remove_all(path_, ec);
  if (lock_ >= 0) {
#ifdef _WIN32
    CloseLock(lock_);  // Windows deletes no open file
    fs::remove(lock_path_, ec);
#else
    // Unlinked while still locked: a process that has opened the file meanwhile may get the lock
    // later, but finds its inode no longer under that name and gives up.
    fs::remove(lock_path_, ec);
    CloseLock(lock_);
#endif
  }
  lock_ = -1;
  path_.clear();
  home_.clear();
}

ScratchFolder::~ScratchFolder() { Remove(); }

int RemoveStaleFolders(const fs::path& base, const char* prefix) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) name.resize(name.size() - 5);
    if (IsScratchName(name, prefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  int removed = 0;
  for (const std::string& name : names) {
    fs::path folder = base / name;
    fs::path lock = base / (name + ".lock");
    int fd = TakeStaleLock(lock);
    if (fd == -1) continue;  // a live process holds it
    if (fs::exists(folder, ec)) {
      fs::remove_all(folder, ec);
      if (!ec) ++removed;
    }
    if (fd >= 0) {
#ifdef _WIN32
      CloseLock(fd);
      fs::remove(lock, ec);
#else
      fs::remove(lock, ec);
      CloseLock(fd);
#endif
    }
  }
  return removed;
}

OptionArg SplitOption(const std::string& arg) {
  OptionArg option;
  option.name = arg;
  // The first '=' splits, so "--tags=a=b" gives the value "a=b", and "--tags=" an empty value that
  // still counts as given. An argument without the leading dashes stays whole.
  size_t eq = arg.find('=');
  if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    option.value = arg.substr(eq + 1);
    option.name.resize(eq);
    option.has_value = true;
  }
  return option;
}

bool TakeOptionValue(const OptionArg& option, const std::vector<std::string>& args, size_t* i,
                     std::string* out) {
  if (option.has_value) {
    *out = option.value;
    return true;
  }
  if (*i + 1 >= args.size()) return false;
  *out = args[++*i];
  return true;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ParseNumber(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // "12k" stops at the k and fails. A number too large for long comes back as the nearest limit of
  // long, which the range test refuses unless the range reaches that far.
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

bool HostText::Set(const std::string& bytes) {
  // The new string is made before the old one is freed, so a failure leaves the old value in
  // place. The length is given in bytes, so zero bytes in the text survive.
  HostStringValue made = SysAllocStringByteLen(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (made == nullptr) return false;
  SysFreeString(value_);
  value_ = made;
  return true;
}

std::string HostText::Get() const {
  if (value_ == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(value_), SysStringByteLen(value_));
}

CharTables::CharTables() {
  IndInitClewTable(clew);
  IndInitNormTable(norm);
}

bool MakeTagList(const std::string& names, std::string* tagList, std::string* error) {
  tagList->clear();
  int count = 0;
  size_t start = 0;
  // The test is <=, so an empty list or a trailing comma yields one more, empty name and is
  // refused: for "A," the second turn starts at 2, the size.
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    std::string name = names.substr(start, comma - start);
    if (name.empty()) {
      *error = "--tags: empty tag name in '" + names + "'";
      return false;
    }
    if (name.size() > kMaxTagNameBytes) {
      *error = "--tags: tag name '" + name + "' is longer than 69 bytes";
      return false;
    }
    for (char c : name) {
      // 0xFF ends a name in the list, so one inside a name would split it. The casts matter where
      // char is signed: 0xE9 would be negative and count as a control byte.
      if (c == '<' || c == '>' || c == '/' || static_cast<unsigned char>(c) == 0xFF ||
          static_cast<unsigned char>(c) < 0x20) {
        *error = "--tags: tag name '" + name + "' holds a byte a tag name cannot hold";
        return false;
      }
    }
    if (name == "W" || name == "M" || name == "$RESERVED$") {
      *error = "--tags: '" + name + "' is a tag of the library's own";
      return false;
    }
    if (++count > kMaxTagNames) {
      *error = "--tags: more than 124 tag names";
      return false;
    }
    *tagList += name;
    *tagList += '\xFF';
    start = comma + 1;
  }
  return true;
}

std::vector<std::string> TagNames(const std::string& tagList) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = tagList.find('\xFF', start)) != std::string::npos; start = end + 1) {
    names.push_back(tagList.substr(start, end - start));
  }
  return names;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int Fail(const char* command, const std::string& message) {
  // Flushed first so that normal output already printed comes before the message when both go to
  // one terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "klevir %s: %s\n", command, message.c_str());
  return kExitError;
}

int UsageError(const char* command, const std::string& message) {
  Fail(command, message);
  return kExitUsage;
}

long ProcessId() { return static_cast<long>(getpid()); }

}  // namespace klevir::tool
