// The merge of sorted word lists. FastSort orders lines as byte strings
// (unsigned bytes; a line that is a prefix of another comes first; equal
// lines are the same bytes), so merging sorted lists by that order gives
// the bytes one FastSort of all their lines gives.
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/klevir/indexer_parts.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr size_t kBlockBytes = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A sorted list read line by line: the current line is [line, line + length)
// without its line end.
class LineReader {
 public:
  bool Open(const fs::path& path) {
    file_.reset(std::fopen(path.string().c_str(), "rb"));
    buffer_.resize(kBlockBytes);
    return file_ != nullptr;
  }
  // Moves to the next line; false at the end (or on a read failure, which
  // failed() then tells).
  bool Next() {
    while (true) {
      const char* lf = static_cast<const char*>(std::memchr(buffer_.data() + pos_, '\n', fill_ - pos_));
      if (lf != nullptr) {
        line = buffer_.data() + pos_;
        size_t end = static_cast<size_t>(lf - buffer_.data());
        length = end - pos_;
        if (length > 0 && line[length - 1] == '\r') --length;
        pos_ = end + 1;
        SetPrefix();
        return true;
      }
      if (eof_) {
        if (pos_ < fill_) {  // a last line without its line end
          line = buffer_.data() + pos_;
          length = fill_ - pos_;
          if (length > 0 && line[length - 1] == '\r') --length;
          pos_ = fill_;
          SetPrefix();
          return true;
        }
        return false;
      }
      // Keep the unfinished line at the front, grow for a line longer
      // than the buffer, and read on.
      size_t rest = fill_ - pos_;
      std::memmove(buffer_.data(), buffer_.data() + pos_, rest);
      pos_ = 0;
      fill_ = rest;
      if (fill_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      size_t got = std::fread(buffer_.data() + fill_, 1, buffer_.size() - fill_, file_.get());
      if (got == 0) {
        if (std::ferror(file_.get())) failed_ = true;
        eof_ = true;
      }
      fill_ += got;
    }
  }
  bool failed() const { return failed_; }
  const char* line = nullptr;
  size_t length = 0;
  // The line's first eight bytes as a big-endian number, zeros behind a
  // shorter line: comparing two prefixes orders most pairs of lines.
  uint64_t prefix = 0;

 private:
  void SetPrefix() {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, line, length < 8 ? length : 8);
    prefix = 0;
    for (unsigned char b : bytes) prefix = (prefix << 8) | b;
  }

  File file_;
  std::vector<char> buffer_;
  size_t pos_ = 0, fill_ = 0;
  bool eof_ = false, failed_ = false;
};

// FastSort's order of two lines.
inline bool Before(const LineReader& a, const LineReader& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  size_t n = a.length < b.length ? a.length : b.length;
  int c = std::memcmp(a.line, b.line, n);
  return c != 0 ? c < 0 : a.length < b.length;
}

// Counts one line of the merged list.
class Counter {
 public:
  Counter(int width, uint32_t records, ListCounts* counts) : width_(width), counts_(counts) {
    counts_->words.assign(records, 0);
  }
  void Add(const char* line, size_t length) {
    ++counts_->lines;
    const char* sep = static_cast<const char*>(std::memchr(line, '\x02', length));
    size_t key = sep == nullptr ? length : static_cast<size_t>(sep - line);
    if (first_ || key != previous_.size() || std::memcmp(line, previous_.data(), key) != 0) {
      ++counts_->distinct_keys;
      previous_.assign(line, key);
      first_ = false;
    }
    // The record number: the digits before the tag letter at the end.
    if (length >= static_cast<size_t>(width_) + 1) {
      uint32_t record = 0;
      const char* d = line + length - 1 - width_;
      for (int i = 0; i < width_; ++i) record = record * 10 + static_cast<uint32_t>(d[i] - '0');
      if (record < counts_->words.size()) ++counts_->words[record];
    }
  }

 private:
  int width_;
  ListCounts* counts_;
  std::string previous_;
  bool first_ = true;
};

}  // namespace

bool MergeSortedLists(const std::vector<fs::path>& inputs, const fs::path& out, int width,
                      uint32_t records, ListCounts* counts,
                      const volatile std::sig_atomic_t* stop, std::string* error) {
  *counts = ListCounts{};
  Counter counter(width, records, counts);
  std::vector<LineReader> readers(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!readers[i].Open(inputs[i])) {
      *error = "cannot read the sorted word list " + inputs[i].filename().string();
      return false;
    }
  }
  auto read_failed = [&] {
    for (const LineReader& r : readers) {
      if (r.failed()) {
        *error = "cannot read a sorted word list";
        return true;
      }
    }
    return false;
  };
  if (readers.size() == 1) {
    for (uint64_t n = 0; readers[0].Next(); ++n) {
      counter.Add(readers[0].line, readers[0].length);
      if ((n & 0xFFFF) == 0 && *stop != 0) return false;
    }
    return !read_failed();
  }

  File output(std::fopen(out.string().c_str(), "wb"));
  if (output == nullptr) {
    *error = "cannot create the merged word list";
    return false;
  }
  std::vector<char> buffer;
  buffer.reserve(kBlockBytes + 1024);
  bool write_failed = false;
  auto flush = [&] {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), output.get()) != buffer.size()) {
      write_failed = true;
    }
    buffer.clear();
  };

  // A binary heap of the readers that still have a line, smallest first.
  std::vector<LineReader*> heap;
  for (LineReader& r : readers) {
    if (r.Next()) heap.push_back(&r);
  }
  auto sift_down = [&](size_t i) {
    size_t n = heap.size();
    while (true) {
      size_t l = 2 * i + 1, smallest = i;
      if (l < n && Before(*heap[l], *heap[smallest])) smallest = l;
      if (l + 1 < n && Before(*heap[l + 1], *heap[smallest])) smallest = l + 1;
      if (smallest == i) return;
      std::swap(heap[i], heap[smallest]);
      i = smallest;
    }
  };
  for (size_t i = heap.size(); i-- > 0;) sift_down(i);
  for (uint64_t n = 0; !heap.empty(); ++n) {
    LineReader* top = heap[0];
    counter.Add(top->line, top->length);
    buffer.insert(buffer.end(), top->line, top->line + top->length);
    buffer.push_back('\r');
    buffer.push_back('\n');
    if (buffer.size() >= kBlockBytes) flush();
    if (!top->Next()) {
      heap[0] = heap.back();
      heap.pop_back();
    }
    if (!heap.empty()) sift_down(0);
    if ((n & 0xFFFF) == 0 && *stop != 0) return false;
  }
  flush();
  if (read_failed()) return false;
  if (std::fflush(output.get()) != 0) write_failed = true;
  if (std::fclose(output.release()) != 0) write_failed = true;
  if (write_failed) {
    *error = "cannot write the merged word list (the disk may be full)";
    return false;
  }
  return true;
}

}  // namespace klevir::tool
