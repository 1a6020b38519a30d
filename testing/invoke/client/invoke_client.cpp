/*
 * Starts the runner as a child process over pipes and turns what it prints into parsed JSON lines.
 * run() joins its calls into text for run_text(), which feeds that input, drains both outputs
 * under one deadline, reaps the child and fills an Output, whose lookups scan the parsed lines.
 * Session keeps the child running between calls instead: send_together() writes call lines, and
 * read_line() moves complete lines from a buffer into the list that next_where() searches. Its
 * destructor closes the input first, which is what lets the runner end by itself.
 */
#include "kwd_invoke/client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace kwd_invoke {

namespace {

// The map keeps one entry per name, so an override replaces the inherited value instead of adding
// a second entry. Names are removed before others are set: a name in both unset_env and env ends
// up set.
std::vector<std::string> build_env(const Options& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& name : options.unset_env) vars.erase(name);
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Fills lines and parsed to the same length, so that an index found in one is valid in the other.
// "a\nb" and "a\nb\n" both give two lines; an empty line in between is kept and parses to a
// discarded value.
void split_lines(const std::string& text, Output& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  for (const auto& line : out.lines) out.parsed.push_back(Json::parse(line, nullptr, false));
}

}  // namespace

std::string runner_path() { return KWD_INVOKE_PATH; }

Json call(std::string cmd, Json args) {
  Json c = Json::object();
  c["cmd"] = std::move(cmd);
  c["args"] = std::move(args);
  return c;
}

std::optional<Json> Output::answer(long id) const {
  long i = answer_index(id);
  if (i < 0) return std::nullopt;
  return parsed[static_cast<std::size_t>(i)];
}

// The first match wins. Lines that are not JSON objects, discarded ones included, are passed over
// before any key is looked up.
long Output::answer_index(long id) const {
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const Json& p = parsed[i];
    if (p.is_object() && p.contains("id") && p["id"] == id) return static_cast<long>(i);
  }
  return -1;
}

std::vector<Json> Output::events(std::string_view name) const {
  std::vector<Json> out;
  for (const Json& p : parsed) {
    if (p.is_object() && p.contains("event") && p["event"] == name) out.push_back(p["payload"]);
  }
  return out;
}

std::vector<std::string> Output::event_lines(std::string_view name) const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const Json& p = parsed[i];
    if (p.is_object() && p.contains("event") && p["event"] == name) out.push_back(lines[i]);
  }
  return out;
}

// The call at index i lands on input line i + 1, which is the id to ask answer() for. dump()
// escapes newlines inside texts, so a call cannot spread over two lines.
Output run(const std::vector<Json>& calls, const Options& options) {
  std::string text;
  for (const Json& c : calls) {
    text += c.dump();
    text.push_back('\n');
  }
  return run_text(text, options);
}

Output run_text(const std::string& stdin_text, const Options& options) {
  Output out;
  // A runner that exits before reading all of its input must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps this process's pipe ends out of the child: a runner that inherited the
  // write end of its own input would never see that input end. The dup2 actions below give the
  // child copies without the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    out.err_text = std::string("pipe: ") + std::strerror(errno);
    return out;
  }

  std::vector<std::string> args = options.launcher;
  args.push_back(runner_path());
  if (options.wait_ms > 0) {
    args.push_back("--wait-ms");
    args.push_back(std::to_string(options.wait_ms));
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = build_env(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (options.file_size_limit) {
    // Ignored signals stay ignored across exec: the runner's oversized write then fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = -1;
  // argv[0] is the launcher when there is one, else the runner. posix_spawn() makes no PATH
  // search, and it returns its error number rather than setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here: as long as this process held a write end of the outputs,
  // reading them would never reach the end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc == 0 && options.file_size_limit) {
    // Set before the runner gets its first line, so before any command can write a file.
    const rlimit limit{static_cast<rlim_t>(*options.file_size_limit), static_cast<rlim_t>(*options.file_size_limit)};
    if (prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) != 0) {
      kill(pid, SIGKILL);
      out.err_text = std::string("prlimit: ") + std::strerror(errno);
    }
  }
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    out.err_text = std::string("posix_spawn: ") + std::strerror(rc);
    return out;
  }

  // One poll loop feeds standard input and drains both outputs, so no pipe can fill up and stall.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to write, the input is closed at once, so that the runner sees its end instead of
  // waiting for a line.
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  std::string stdout_text;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[65536];
  // Only the outputs decide when the loop ends, since a runner may exit without having read all of
  // its input.
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    int in_i = -1, out_i = -1, err_i = -1;
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (out_fd >= 0) {
      fds[n] = {out_fd, POLLIN, 0};
      out_i = n++;
    }
    if (err_fd >= 0) {
      fds[n] = {err_fd, POLLIN, 0};
      err_i = n++;
    }
    // A wait is cut to one second, which keeps the value within an int and brings the loop back to
    // the deadline check; with 300 ms left it waits 300 ms.
    int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The pipe is non-blocking, so a large input goes in piece by piece, each round resuming at
      // written.
      ssize_t w = write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A lasting error such as EPIPE means that nobody reads the input any more. Counting it all
      // as written closes the pipe, while the outputs are still drained.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = stdin_text.size();
      if (written >= stdin_text.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    // A hang-up also leads to a read, because bytes may remain in the pipe after the writer has
    // gone. The descriptor is closed only when read() returns 0 or fails for good, and the -1
    // keeps it out of the next poll.
    auto drain = [&](int& fd, int idx, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
      }
    };
    drain(out_fd, out_i, stdout_text);
    drain(err_fd, err_i, out.err_text);
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with status 3 gives 3, an end by SIGKILL gives -9.
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.exit_code = -WTERMSIG(status);
  split_lines(stdout_text, out);
  return out;
}

// When a pipe or the spawn fails, pid_, to_ and from_ all stay -1. The other methods test for
// that: send() then answers 0 and next_where() finds nothing.
Session::Session(const Options& options) : options_(options) {
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return;
  }
  std::vector<std::string> args = options.launcher;
  args.push_back(runner_path());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = build_env(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return;
  }
  pid_ = pid;
  to_ = in_pipe[1];
  from_ = out_pipe[0];
}

Session::~Session() {
  if (to_ >= 0) close(to_);
  if (pid_ > 0) {
    // Read on until the runner exits, so that it never blocks on a full pipe meanwhile.
    const auto until = std::chrono::steady_clock::now() + options_.timeout;
    while (read_line(until)) {
    }
    // read_line() returns false both at the end of the output and when time is up, so the clock
    // tells whether the runner has to be killed before the wait.
    if (std::chrono::steady_clock::now() >= until) kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (from_ >= 0) close(from_);
}

long Session::send(const Json& c) { return send_together({c}); }

// Numbers are given out only once the whole text is written. Three calls sent first answer 1 and
// leave sent_ at 3, so the next send answers 4.
long Session::send_together(const std::vector<Json>& calls) {
  if (to_ < 0 || calls.empty()) return 0;
  std::string text;
  for (const Json& c : calls) text += c.dump() + "\n";
  // One write: a pipe takes up to PIPE_BUF bytes whole, and the runner reads what is there at once.
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = write(to_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    off += static_cast<std::size_t>(n);
  }
  const long first = sent_ + 1;
  sent_ += static_cast<long>(calls.size());
  return first;
}

void Session::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Keeps the destructor from signalling or awaiting a process number that is already reaped and
  // may be reused. from_ stays open, so lines printed before the kill can still be read.
  pid_ = -1;
}

// A complete line in the buffer is delivered before the clock is looked at, so it counts even when
// until has passed. Text after the last newline is not delivered when the output ends.
bool Session::read_line(std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      lines.push_back(Json::parse(buffer_.substr(0, nl), nullptr, false));
      buffer_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (from_ < 0 || left.count() <= 0) return false;
    pollfd fd{from_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char chunk[65536];
    const ssize_t r = read(from_, chunk, sizeof chunk);
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) return false;
    if (r > 0) buffer_.append(chunk, static_cast<std::size_t>(r));
  }
}

}  // namespace kwd_invoke
