#pragma once
// Child processes, temporary folders, free ports and bounded polling for the end-to-end tests.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kwd_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Environment changes for a child: a value of nullopt removes the variable.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A started program; stopped (TERM, then KILL) when destroyed.
struct Process {
  pid_t pid = -1;
  fs::path out_file;
  fs::path err_file;

  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool running() const { return pid > 0; }
  // Waits for the end: the exit status, -signal, or none on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string stdout_text() const;
  std::string stderr_text() const;
};

// Starts argv[0] (a path, or a name looked up on PATH) with the current environment changed by
// `env`; its output goes to files in `log_dir`. Never null; pid is -1 when it could not start.
std::unique_ptr<Process> spawn(const std::vector<std::string>& argv, const EnvChanges& env, const fs::path& log_dir);

// Runs a program to its end (bounded) and answers its standard output; none when it failed.
std::optional<std::string> run_program(const std::vector<std::string>& argv, const EnvChanges& env,
                                       const fs::path& log_dir, std::chrono::milliseconds limit = 20s);

// A fresh folder under the temporary folder, removed with everything in it when destroyed.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& prefix = "kwd-e2e");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

std::string read_file(const fs::path& file);
bool write_file(const fs::path& file, std::string_view text);

void sleep_for(std::chrono::milliseconds duration);

// Polls pred every 50 ms until it holds or the limit passes; the last answer of pred.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    sleep_for(50ms);
  }
  return pred();
}

}  // namespace kwd_e2e
