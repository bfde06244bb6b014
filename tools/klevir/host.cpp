#include "tools/klevir/host.h"

#include <unistd.h>

namespace klevir::tool {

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
  return 1;
}

}  // namespace klevir::tool
