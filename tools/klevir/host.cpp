#include "tools/klevir/host.h"

#include <unistd.h>

#include <chrono>
#include <random>

namespace fs = std::filesystem;

namespace klevir::tool {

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
    if (fs::create_directory(candidate, ec) && !ec) {
      path_ = candidate;
      fs::current_path(path_, ec);
      if (ec) {
        *error = "cannot enter " + path_.string();
        return false;
      }
      return true;
    }
    if (ec && ec != std::errc::file_exists) break;
  }
  *error = "cannot make a folder in " + base.string() + (ec ? ": " + ec.message() : std::string());
  return false;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  if (!home_.empty()) fs::current_path(home_, ec);
  if (!path_.empty()) fs::remove_all(path_, ec);
}

OptionArg SplitOption(const std::string& arg) {
  OptionArg option;
  option.name = arg;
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

bool HostText::Set(const std::string& bytes) {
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
