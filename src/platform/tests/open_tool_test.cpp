/*
 * Checks that the launcher hands arguments over untouched, collects the child once it has ended
 * and reports a missing program in the system's words. The first test runs a small shell script
 * that records its arguments, then polls for the output file and for the moment when no child is
 * left. Children are counted from /proc, where a zombie still shows up with its parent's number.
 */
#include "platform/open_tool.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/tests/temp_dir.hpp"

namespace {

using namespace korvane_drive_lib::platform;
using korvane_drive_lib::testing::read_file;
using korvane_drive_lib::testing::TempDir;
using korvane_drive_lib::testing::write_file;

// Our live or zombie children, read from /proc.
int child_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are no processes, and processes that ended since the listing, yield no line and
    // are passed over.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one marks its end. From "12 (a) b) S 7" the scan reads state S and parent 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) ++count;
  }
  return count;
}

template <class Condition>
bool wait_for(Condition condition) {
  // A steady clock keeps the limit of 20 seconds independent of changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ProcessLauncher, PassesArgumentsUnchangedAndLeavesNoZombie) {
  TempDir dir;
  auto script = dir / "record";
  auto out = dir / "args";
  // The script writes to a temporary name and then renames it, so once the output exists it is
  // complete.
  write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$0.tmp\"\nmv \"$0.tmp\" " +
                         out.string() + "\n");
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  // A shell would split or expand these. The script ends each argument with "|", so "a b; rm -rf
  // x" must come back as one piece; the script path is not part of "$@".
  const std::vector<std::string> argv = {script.string(), "-R", "a b; rm -rf x", "$(id)", "'q\""};
  ASSERT_TRUE(process_launcher().launch(argv));
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(out); }));
  EXPECT_EQ(read_file(out), "-R|a b; rm -rf x|$(id)|'q\"|");
  // Counts children of the whole process, so nothing else in this test may start one.
  EXPECT_TRUE(wait_for([] { return child_count() == 0; })) << "the finished child was not reaped";
}

TEST(ProcessLauncher, MissingProgramGivesSystemText) {
  auto result = process_launcher().launch({"kwd-no-such-program-here", "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
  // An empty argument list names no program and must be answered as a failure.
  EXPECT_FALSE(process_launcher().launch({}));
}

}  // namespace
