// Fault injection shared by both platform halves. Only tests set a plan;
// with the default plan every check is a load and a compare.
#include <cerrno>

#include "platform/platform.h"

namespace klevir::plat {
namespace {
// Countdowns in one shared plan decide which low-level operation fails, and FailWith records the
// error code that LowErrno reports. LowWriteAllowed runs the write countdown before the disk
// budget, so an injected write failure uses up no budget. ResetFaults restores the plan but leaves
// the open-file count and last error alone.
FaultPlan g_plan;
int32_t g_open_files = 0;

// A counter of 3 passes two calls, fails the third and rests at -1, which is off; 0 fails at once,
// like 1.
bool CountDown(int32_t& counter) {
  if (counter < 0) return false;
  if (counter > 1) {
    --counter;
    return false;
  }
  counter = -1;
  return true;
}
}  // namespace

FaultPlan& Faults() { return g_plan; }
void ResetFaults() { g_plan = FaultPlan{}; }

bool ShouldFail(FaultKind kind) {
  switch (kind) {
    case FaultKind::kOpen:
      if (!CountDown(g_plan.open_fail_at)) return false;
      // Re-arming with 1 makes the very next open fail too.
      if (g_plan.open_fail_more > 0) {
        --g_plan.open_fail_more;
        g_plan.open_fail_at = 1;
      }
      return true;
    case FaultKind::kRead: return CountDown(g_plan.read_fail_at);
    case FaultKind::kWrite: return CountDown(g_plan.write_fail_at);
    case FaultKind::kSeek:
      if (!CountDown(g_plan.seek_fail_at)) return false;
      if (g_plan.seek_fail_more > 0) {
        --g_plan.seek_fail_more;
        g_plan.seek_fail_at = 1;
      }
      return true;
    case FaultKind::kAlloc: return CountDown(g_plan.alloc_fail_at);
    case FaultKind::kPaint: return CountDown(g_plan.paint_fail_at);
  }
  return false;
}

int32_t OpenFiles() { return g_open_files; }
void CountOpenFile(int32_t delta) { g_open_files += delta; }

int& LastLowError() {
  static int error = 0;
  return error;
}

int LowErrno() { return LastLowError(); }

bool FailWith(FaultKind kind, int error) {
  if (!ShouldFail(kind)) return false;
  LastLowError() = error;
  return true;
}

bool LowWriteAllowed(uint32_t count, uint32_t* fit) {
  if (FailWith(FaultKind::kWrite, EIO)) return false;
  *fit = WritableBytes(count);
  // A partial fit is still allowed, with *fit below count.
  if (*fit == 0 && count > 0) {
    LastLowError() = ENOSPC;
    return false;
  }
  return true;
}

// Asking spends the budget: with 10 bytes left, two requests for 8 get 8, then 2.
uint32_t WritableBytes(uint32_t count) {
  if (g_plan.disk_bytes_left < 0) return count;
  uint32_t fit = g_plan.disk_bytes_left < count ? static_cast<uint32_t>(g_plan.disk_bytes_left) : count;
  g_plan.disk_bytes_left -= fit;
  return fit;
}

}  // namespace klevir::plat
