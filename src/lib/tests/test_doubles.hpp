#pragma once
// Small stand-ins for the shell's executor and event sink, for tests that run commands in-line.
#include <functional>
#include <string_view>

#include "lib/app.hpp"

namespace korvane_drive_lib::testing {

// Runs main-loop and blocking work at once, on the calling thread.
struct InlineExecutor : Executor {
  void post_main(std::function<void()> fn) override { fn(); }
  void run_blocking(std::function<void()> fn) override { fn(); }
};

// Drops every event.
struct NullSink : EventSink {
  void emit(std::string_view, const Json&) override {}
};

}  // namespace korvane_drive_lib::testing
