// The merge of sorted word lists. FastSort orders lines as byte strings
// (unsigned bytes; a line that is a prefix of another comes first; equal
// lines are the same bytes), so merging sorted lists by that order gives
// the bytes one FastSort of all their lines gives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/klevir/indexer_parts.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr size_t kBlockBytes = 1 << 20;  // the merged list's writes
constexpr size_t kReadBytes = 1 << 18;   // each sorted list's reads (a buffer grows for a longer line)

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
  // Reads the bytes [begin, end) of the file (end: UINT64_MAX for all).
  bool Open(const fs::path& path, uint64_t begin = 0, uint64_t end = UINT64_MAX) {
    file_.reset(std::fopen(path.string().c_str(), "rb"));
    buffer_.resize(kReadBytes);
    left_ = end - begin;
    return file_ != nullptr && (begin == 0 || Seek(begin));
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
      size_t want = buffer_.size() - fill_;
      if (want > left_) want = static_cast<size_t>(left_);
      size_t got = want == 0 ? 0 : std::fread(buffer_.data() + fill_, 1, want, file_.get());
      left_ -= got;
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

  bool Seek(uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file_.get(), static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  }
  File file_;
  uint64_t left_ = 0;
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

bool MergeListRanges(const std::vector<ListRange>& inputs, const fs::path& out,
                     uint64_t outOffset, int width, uint32_t records, ListCounts* counts,
                     const volatile std::sig_atomic_t* stop, std::string* error) {
  *counts = ListCounts{};
  Counter counter(width, records, counts);
  std::vector<LineReader> readers(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!readers[i].Open(inputs[i].path, inputs[i].begin, inputs[i].end)) {
      *error = "cannot read the sorted word list " + inputs[i].path.filename().string();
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
  if (out.empty()) {
    for (uint64_t n = 0; readers[0].Next(); ++n) {
      counter.Add(readers[0].line, readers[0].length);
      if ((n & 0xFFFF) == 0 && *stop != 0) return false;
    }
    return !read_failed();
  }

  // The output is made beforehand; each merge writes its own stretch.
  File output(std::fopen(out.string().c_str(), "r+b"));
  bool placed = output != nullptr;
#ifdef _WIN32
  if (placed) placed = _fseeki64(output.get(), static_cast<long long>(outOffset), SEEK_SET) == 0;
#else
  if (placed) placed = fseeko(output.get(), static_cast<off_t>(outOffset), SEEK_SET) == 0;
#endif
  if (!placed) {
    *error = "cannot write the merged word list";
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

bool MergeSortedLists(const std::vector<fs::path>& inputs, const fs::path& out, int width,
                      uint32_t records, ListCounts* counts,
                      const volatile std::sig_atomic_t* stop, std::string* error) {
  std::vector<ListRange> ranges;
  for (const fs::path& path : inputs) ranges.push_back({path, 0, UINT64_MAX});
  if (inputs.size() > 1) {
    File made(std::fopen(out.string().c_str(), "wb"));
    if (made == nullptr) {
      *error = "cannot create the merged word list";
      return false;
    }
  }
  return MergeListRanges(ranges, inputs.size() == 1 ? fs::path() : out, 0, width, records, counts,
                         stop, error);
}

bool FirstLineAtOrAbove(const fs::path& path, const std::string& bound, uint64_t* offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  std::string line;
  // Whether the first line starting at or after `p` is at or above the
  // bound (the end counts as above); *start is where that line starts.
  auto above = [&](uint64_t p, uint64_t* start) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(p == 0 ? 0 : p - 1));
    if (p > 0) std::getline(in, line);  // up to the line feed before the next line
    std::streamoff at = in.fail() ? -1 : static_cast<std::streamoff>(in.tellg());
    *start = at < 0 ? size : static_cast<uint64_t>(at);
    if (*start >= size) return true;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t n = std::min(line.size(), bound.size());
    int c = std::memcmp(line.data(), bound.data(), n);
    return c != 0 ? c > 0 : line.size() >= bound.size();
  };
  uint64_t lo = 0, hi = size, start = 0;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (above(mid, &start)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  above(lo, &start);
  *offset = start;
  return !in.bad();
}

void SampleKeys(const fs::path& path, int parts, std::vector<std::string>* keys) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  std::string line;
  for (int q = 1; q < parts; ++q) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(size * static_cast<uint64_t>(q) /
                                         static_cast<uint64_t>(parts)));
    std::getline(in, line);  // the rest of a line
    if (!std::getline(in, line)) continue;
    size_t sep = line.find('\x02');
    if (sep == std::string::npos || sep == 0) continue;
    keys->push_back(line.substr(0, sep + 1));  // the key and its separator
  }
}

}  // namespace klevir::tool
