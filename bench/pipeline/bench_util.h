// Timing helpers shared by the pipeline benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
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

}  // namespace bench
