#pragma once
// Starting helper programs (the desktop's open tool, xdg-open) by argument vector, never through a
// shell, without waiting for them. Behind an interface so tests can record what would be started.
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace korvane_drive_lib::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts argv[0] (looked up in PATH) with the given arguments; stdin, stdout and stderr are
  // inherited. Answers as soon as the program runs, or with the system's error text when it could
  // not be started. The program's exit status is never read.
  virtual std::expected<void, std::string> launch(const std::vector<std::string>& argv) = 0;
};

// The real launcher: posix_spawnp, then a detached thread reaps the child so none is left a zombie.
Launcher& process_launcher();

// The desktop's open tool.
inline constexpr const char* OPEN_TOOL = "xdg-open";

}  // namespace korvane_drive_lib::platform
