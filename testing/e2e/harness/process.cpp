/*
 * Starts child programs with a changed environment, collects their exit, and supplies the file,
 * folder and port helpers around them. Output goes to two log files, so it is read back from disk
 * and no pipe has to be drained while a child runs. The pid carries the state: positive while a
 * child is still to be collected, -1 before a start, after a failed one and once the exit is
 * known. Spawning sets it, waiting resets it, and destruction ends a child that is left.
 */
#include "harness/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace kwd_e2e {

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// A second call after the exit was collected answers nullopt, just like a time-out, so callers
// keep the first answer.
std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // Once collected, the number may go to another process; forgetting it keeps the destructor
      // from signalling that one.
      pid = -1;
      // Exit code 3 gives 3; an end by SIGKILL gives -9.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // Tested after the poll, so a limit of zero still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    sleep_for(20ms);
  }
}

std::string Process::stdout_text() const { return read_file(out_file); }
std::string Process::stderr_text() const { return read_file(err_file); }

Process::~Process() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Waiting also reaps the child and clears pid, so KILL follows only when TERM had no effect
  // within 5 s.
  if (!wait(5s)) {
    kill(pid, SIGKILL);
    wait(5s);
  }
}

std::unique_ptr<Process> spawn(const std::vector<std::string>& argv, const EnvChanges& env, const fs::path& log_dir) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    // With A=0, B=2 and C=3 inherited and changes A=1 and B=nullopt, the child gets C=3 and A=1:
    // changed names are dropped here, and those with a value are added below.
    std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : env) overridden = overridden || k == key;
    if (!overridden) env_strings.push_back(std::move(entry));
  }
  for (const auto& [k, v] : env) {
    if (v) env_strings.push_back(k + "=" + *v);
  }
  // These arrays point into env_strings and argv_copy, so neither may change before the spawn.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // Keeps the logs of repeated runs of one program apart; the pid does so between test processes.
  static std::atomic<unsigned> counter{0};
  auto p = std::make_unique<Process>();
  const std::string stem = fs::path(argv.empty() ? "none" : argv[0]).filename().string() + "-" +
                           std::to_string(getpid()) + "-" + std::to_string(counter++);
  p->out_file = log_dir / (stem + ".out");
  p->err_file = log_dir / (stem + ".err");
  if (argv.empty()) return p;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, p->out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, p->err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child searches PATH as the new environment sets it.
  std::string path_value;
  for (const auto& s : env_strings) {
    if (s.starts_with("PATH=")) path_value = s.substr(5);
  }
  int rc = 0;
  // A name with a slash is used as it stands, and so is any name when the child has no PATH.
  if (argv[0].find('/') != std::string::npos || path_value.empty()) {
    rc = posix_spawn(&p->pid, args[0], &fa, nullptr, args.data(), envp.data());
  } else {
    rc = ENOENT;
    std::string_view rest = path_value;
    while (!rest.empty() && rc != 0) {
      // For "/a:/b" the first pass takes "/a" and leaves "/b"; the second finds no colon, takes
      // the rest and ends the loop.
      const auto colon = rest.find(':');
      const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / argv[0];
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
      if (access(candidate.c_str(), X_OK) == 0) {
        rc = posix_spawn(&p->pid, candidate.c_str(), &fa, nullptr, args.data(), envp.data());
      }
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) p->pid = -1;
  return p;
}

std::optional<std::string> run_program(const std::vector<std::string>& argv, const EnvChanges& env,
                                       const fs::path& log_dir, std::chrono::milliseconds limit) {
  auto p = spawn(argv, env, log_dir);
  if (!p->running()) return std::nullopt;
  const auto status = p->wait(limit);
  // On a time-out the child is still running here; destroying p on return stops it.
  if (!status || *status != 0) return std::nullopt;
  return p->stdout_text();
}

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the X's in place, hence the writable string; on failure path stays empty and
  // the destructor removes nothing.
  if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty()) fs::remove_all(path, ec);
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, which asks the kernel to choose one; getsockname then
  // tells which.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered write errors may show up only at the flush, so the stream is tested after it.
  return static_cast<bool>(out.flush());
}

}  // namespace kwd_e2e
