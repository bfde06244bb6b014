// Helpers shared by the pipeline benchmark programs: timing, and SQLite
// statements run for their effect.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Mean seconds per call of fn, over at least 3 calls and about minSeconds.
template <typename Fn>
double TimePerCall(Fn fn, double minSeconds) {
  int calls = 0;
  Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    fn();
    ++calls;
    elapsed = Seconds(start, Clock::now());
  } while (calls < 3 || elapsed < minSeconds);
  return elapsed / calls;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs sql on db; a failure is told on stderr under the program's name.
inline bool Exec(const char* program, sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s: %s\n", program, sql, error ? error : "?");
    sqlite3_free(error);
    return false;
  }
  return true;
}

}  // namespace bench
