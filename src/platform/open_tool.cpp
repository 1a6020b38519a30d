#include "platform/open_tool.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/atomic_file.hpp"

extern char** environ;

namespace korvane_drive_lib::platform {
namespace {

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class ProcessLauncher final : public Launcher {
 public:
  std::expected<void, std::string> launch(const std::vector<std::string>& argv) override {
    if (argv.empty() || argv.front().empty()) return std::unexpected(errno_text(ENOENT));
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = 0;
    // glibc's posix_spawnp reports a failed exec (e.g. no such program) through its result.
    if (int error_number = ::posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ);
        error_number != 0) {
      return std::unexpected(errno_text(error_number));
    }
    try {
      std::thread(reap, pid).detach();
    } catch (const std::system_error&) {
      // No thread for the reaper: the program still runs; it stays a zombie until we exit.
    }
    return {};
  }
};

}  // namespace

Launcher& process_launcher() {
  static ProcessLauncher launcher;
  return launcher;
}

}  // namespace korvane_drive_lib::platform
