// Interrupts and worker processes of the indexing road.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "tools/klevir/indexer_parts.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN  // no automation strings: host.h declares its own
#include <windows.h>
#else
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

// The one place a signal handler can leave word: the tool's own, never
// the library's.
volatile std::sig_atomic_t g_interrupt = 0;

// The handler only stores the signal's number, which is never zero, so a nonzero flag means
// "interrupted". Stopping workers and reporting are left to the loops that poll the flag.
extern "C" void OnInterrupt(int signal) { g_interrupt = signal; }

constexpr int kInterrupts[] = {SIGINT, SIGTERM
#ifndef _WIN32
                               , SIGHUP
#endif
};

#ifndef _WIN32
// Slot i holds what was installed for kInterrupts[i] before the guard. There is one set for the
// process, so a second guard made while the first lives would save OnInterrupt over the real old
// handlers.
struct sigaction g_old[sizeof kInterrupts / sizeof kInterrupts[0]];
#else
void (*g_old[sizeof kInterrupts / sizeof kInterrupts[0]])(int);
#endif

// Gives an empty string when the file is missing or empty, which Wait takes to mean that the
// worker left no message.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

const volatile std::sig_atomic_t* InterruptSignal() { return &g_interrupt; }

InterruptGuard::InterruptGuard() {
  // Cleared before the handlers go in, so an interrupt of an earlier run does not end this one and
  // one arriving from here on is not wiped.
  g_interrupt = 0;
  for (size_t i = 0; i < sizeof kInterrupts / sizeof kInterrupts[0]; ++i) {
#ifndef _WIN32
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait for the workers returns at once
    sigaction(kInterrupts[i], &action, &g_old[i]);
#else
    g_old[i] = std::signal(kInterrupts[i], OnInterrupt);
#endif
  }
}

InterruptGuard::~InterruptGuard() {
  for (size_t i = 0; i < sizeof kInterrupts / sizeof kInterrupts[0]; ++i) {
#ifndef _WIN32
    sigaction(kInterrupts[i], &g_old[i], nullptr);
#else
    std::signal(kInterrupts[i], g_old[i]);
#endif
  }
}

WorkerPool::~WorkerPool() {
  Stop();
#ifdef _WIN32
  if (job_ != nullptr) CloseHandle(static_cast<HANDLE>(job_));
#endif
}

#ifndef _WIN32

// Forks, so the task runs on a copy of this process's memory and the command list is not needed.
// What the worker changes in memory never reaches the parent: the result comes back as the exit
// status, and the reason for a failure through error.txt.
bool WorkerPool::Start(const fs::path& folder, Task task, std::string* error,
                       const std::vector<std::string>&) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot make " + folder.string() + ": " + ec.message();
    return false;
  }
  fs::path error_file = folder / "error.txt";
  // The child inherits a copy of unwritten stdio buffers and flushes them at its end, so text left
  // in them here would be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  // Taken before the fork so that the child can tell whether its parent is still the same process.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot start a worker process";
    return false;
  }
  if (pid == 0) {
    // The worker: interrupts end it at once (its parent cleans up), and so
    // does its parent's end.
    for (int s : kInterrupts) std::signal(s, SIG_DFL);
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // The parent may have ended before the death signal was requested, and then none would come. A
    // changed parent id shows that case.
    if (getppid() != parent) _exit(1);
    bool ok = false;
    std::string failure;
    if (chdir(folder.c_str()) != 0) {
      failure = "cannot enter " + folder.string();
    } else {
      try {
        ok = task(&failure);
      } catch (...) {
        failure = "out of memory";
      }
    }
    if (!ok) {
      std::FILE* f = std::fopen(error_file.c_str(), "wb");
      if (f != nullptr) {
        std::fputs(failure.c_str(), f);
        std::fclose(f);
      }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(ok ? 0 : 1);  // nothing of the parent's may run here: no destructors
  }
  running_.push_back({static_cast<long>(pid), nullptr, error_file});
  return true;
}

// Reaps workers in whatever order they end. The first failure or interrupt stops the rest, so on
// every return no worker is left in running_.
bool WorkerPool::Wait(std::string* error) {
  while (!running_.empty()) {
    if (g_interrupt != 0) {
      Stop();
      *error = "interrupted";
      return false;
    }
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      // A signal broke the wait. Going round again tests g_interrupt; if some other signal did it,
      // the wait just resumes.
      if (errno == EINTR) continue;
      // With nothing left to wait for, the list is emptied so that a later Stop does not signal
      // process ids that may belong to others by then.
      running_.clear();
      *error = "lost track of the worker processes";
      return false;
    }
    size_t i = 0;
    while (i < running_.size() && running_[i].pid != pid) ++i;
    if (i == running_.size()) continue;  // not one of ours
    Running done = running_[i];
    // This process is already reaped, so it must leave the list before any Stop below: its id may
    // be reused, and Stop would signal it.
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    // Ctrl-C at a terminal reaches the whole process group, so a worker's death by it may be seen
    // before this process has noted its own signal.
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM ||
                                WTERMSIG(status) == SIGHUP)) {
      // An interrupt meant for the whole run.
      if (g_interrupt == 0) g_interrupt = WTERMSIG(status);
      Stop();
      *error = "interrupted";
      return false;
    }
    std::string why = ReadLine(done.error_file);
    if (why.empty()) {
      why = WIFSIGNALED(status)
                ? "a worker process was killed (signal " + std::to_string(WTERMSIG(status)) + ")"
                : "a worker process failed";
    }
    Stop();
    *error = why;
    return false;
  }
  return true;
}

// All are signalled before the first is waited for, so they wind down side by side. The wait is
// repeated when a signal breaks it, since leaving early would leave a zombie.
void WorkerPool::Stop() {
  for (const Running& r : running_) kill(static_cast<pid_t>(r.pid), SIGTERM);
  for (const Running& r : running_) {
    int status;
    while (waitpid(static_cast<pid_t>(r.pid), &status, 0) < 0 && errno == EINTR) {
    }
  }
  running_.clear();
}

#else  // Windows: a task with a command runs in a process of its own.

namespace {

std::string Quoted(const std::string& arg) { return "\"" + arg + "\""; }

}  // namespace

// With a command, this program is started again with "--worker" and a file holding the command,
// and task is not called. Without one, task runs here and is finished before Start returns, so
// nothing is added to running_.
bool WorkerPool::Start(const fs::path& folder, Task task, std::string* error,
                       const std::vector<std::string>& command) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::path error_file = folder / "error.txt";
  if (!command.empty()) {
    fs::path task_file = folder / "task.txt";
    {
      // One argument to a line. The enclosing block closes the stream before the worker that reads
      // the file is created.
      std::ofstream out(task_file, std::ios::binary | std::ios::trunc);
      for (const std::string& line : command) out << line << '\n';
      if (!out) {
        *error = "cannot write " + task_file.string();
        return false;
      }
    }
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    // A result equal to the buffer size means the path was cut short.
    if (n == 0 || n >= sizeof self) {
      *error = "cannot find this program to start a worker";
      return false;
    }
    // The job is made once, with the first worker, and shared by later ones. If it cannot be made,
    // workers still start, but outside a job.
    if (job_ == nullptr) {
      // Workers end with this process, however it ends.
      HANDLE job = CreateJobObjectA(nullptr, nullptr);
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (job != nullptr) {
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
      }
      job_ = job;
    }
    std::string line = Quoted(self) + " --worker " + Quoted(task_file.string());
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string cwd = folder.string();
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si,
                        &pi)) {
      *error = "cannot start a worker process";
      return false;
    }
    if (job_ != nullptr) AssignProcessToJobObject(static_cast<HANDLE>(job_), pi.hProcess);
    // Only the process handle is kept. Wait or Stop closes it, whichever removes the worker from
    // running_.
    CloseHandle(pi.hThread);
    running_.push_back({static_cast<long>(pi.dwProcessId), pi.hProcess, error_file});
    return true;
  }
  // The current folder belongs to the whole process, so it is put back after the task, whether
  // that succeeded, failed or threw.
  fs::path home = fs::current_path(ec);
  fs::current_path(folder, ec);
  if (ec) {
    *error = "cannot enter " + folder.string();
    return false;
  }
  bool ok = false;
  std::string failure;
  try {
    ok = task(&failure);
  } catch (...) {
    failure = "out of memory";
  }
  fs::current_path(home, ec);
  if (!ok) {
    // Kept as well as returned, so that Wait also fails after a task that ran in this process.
    failure_ = failure;
    *error = failure;
  }
  return ok;
}

// A signal does not wake this wait, so it times out every 100 ms to look at g_interrupt.
bool WorkerPool::Wait(std::string* error) {
  while (!running_.empty()) {
    if (g_interrupt != 0) {
      Stop();
      *error = "interrupted";
      return false;
    }
    std::vector<HANDLE> handles;
    for (const Running& r : running_) handles.push_back(static_cast<HANDLE>(r.handle));
    DWORD got = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                       100);
    if (got == WAIT_TIMEOUT) continue;
    // WAIT_FAILED is the largest DWORD and lands here too. The call also fails for more than 64
    // handles, which bounds how many workers may run at once.
    if (got >= WAIT_OBJECT_0 + handles.size()) {
      Stop();
      *error = "lost track of the worker processes";
      return false;
    }
    size_t i = got - WAIT_OBJECT_0;
    Running done = running_[i];
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    // Stays 1, a failure, if the exit code cannot be read.
    DWORD code = 1;
    GetExitCodeProcess(static_cast<HANDLE>(done.handle), &code);
    CloseHandle(static_cast<HANDLE>(done.handle));
    if (code == 0) continue;
    if (code == 0xC000013A) {  // ended by Ctrl-C
      if (g_interrupt == 0) g_interrupt = SIGINT;
      Stop();
      *error = "interrupted";
      return false;
    }
    std::string why = ReadLine(done.error_file);
    if (why.empty()) why = "a worker process failed (exit code " + std::to_string(code) + ")";
    Stop();
    *error = why;
    return false;
  }
  // Tasks run inside Start leave running_ empty and the loop above unused, so their interrupts and
  // failures are picked up here.
  if (g_interrupt != 0) {
    *error = "interrupted";
    return false;
  }
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  return true;
}

void WorkerPool::Stop() {
  for (const Running& r : running_) TerminateProcess(static_cast<HANDLE>(r.handle), 1);
  for (const Running& r : running_) {
    // Termination is only requested above; the wait makes sure each process is gone before Stop
    // returns.
    WaitForSingleObject(static_cast<HANDLE>(r.handle), INFINITE);
    CloseHandle(static_cast<HANDLE>(r.handle));
  }
  running_.clear();
}

#endif

}  // namespace klevir::tool
