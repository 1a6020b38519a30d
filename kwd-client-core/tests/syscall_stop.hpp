#pragma once
// Test helper: the exact moment another program changes the disk. Runs a function in a child
// process that this one traces; when the child is about to make a chosen system call (the first one
// the rule accepts), the child is held still while `at_stop` runs here (it changes files and
// folders), then goes on with that call. x86-64 Linux; where tracing is refused the result says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace kwd_test {

// The child held at the entry of a system call: its registers (arguments in rdi, rsi, rdx, r10...).
struct SyscallEntry {
  pid_t pid = 0;
  user_regs_struct regs{};

  // A text argument of the call, read from the child's memory (up to PATH_MAX bytes).
  std::string text_at(unsigned long long address) const {
    std::string out;
    while (out.size() < PATH_MAX) {
      errno = 0;
      const long word = ::ptrace(PTRACE_PEEKDATA, pid, address + out.size(), nullptr);
      if (errno != 0) break;
      char bytes[sizeof word];
      std::memcpy(bytes, &word, sizeof word);
      for (const char c : bytes) {
        if (c == '\0') return out;
        out.push_back(c);
      }
    }
    return out;
  }
  // What a descriptor of the child names (/proc/<pid>/fd/<fd>).
  std::string fd_path(unsigned long long fd) const {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  }
};

struct TracedRun {
  bool traced = false;  // false: this system refused to trace the child (the test cannot run)
  int stops = 0;        // calls the rule met
  int status = 0;       // the child's wait status
  std::string output;   // what the child's function answered
};

// Runs `child` (its answer is the run's output; keep it under 64 KiB) in a traced child process, and
// `at_stop(k)` at the entry into system call `number` the k-th time (from 0) that `accepts` takes
// one, for the first `stops` such calls.
inline TracedRun run_traced(const std::function<std::string()>& child, long number,
                            const std::function<bool(const SyscallEntry&)>& accepts,
                            const std::function<void(int)>& at_stop, int stops = 1) {
  constexpr int NOT_TRACED = 77;
  TracedRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(NOT_TRACED);
    ::raise(SIGSTOP);
    const std::string answer = child();
    for (std::size_t at = 0; at < answer.size();) {
      const ssize_t n = ::write(out[1], answer.data() + at, answer.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return run;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.traced = WIFSTOPPED(status);
  if (run.traced) {
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool entering = true;
    int signal = 0;
    for (;;) {
      ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
      signal = 0;
      if (::waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        signal = WSTOPSIG(status);  // the child's own signal goes on to it
        continue;
      }
      if (entering) {
        SyscallEntry entry{pid, {}};
        ::ptrace(PTRACE_GETREGS, pid, nullptr, &entry.regs);
        if (static_cast<long>(entry.regs.orig_rax) == number && accepts(entry)) {
          at_stop(run.stops++);
          if (run.stops == stops) {
            // The rest runs untraced: the call goes on as the child made it.
            ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            ::waitpid(pid, &status, 0);
            break;
          }
        }
      }
      entering = !entering;
    }
  } else {
    ::waitpid(pid, &status, 0);
  }
  run.traced = run.traced && !(WIFEXITED(status) && WEXITSTATUS(status) == NOT_TRACED);
  run.status = status;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  return run;
}

}  // namespace kwd_test
