#pragma once
// The program's start-up: plugins, handlers, the application context built on a thread of its own
// with an 8 MiB stack, then the shell's event loop.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "config/app_context.hpp"
#include "lib/shell_api.hpp"

namespace korvane_drive_lib {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8u * 1024u * 1024u;

// How the context thread ended: the context, or the failure with the text start-up prints.
struct ContextFailure {
  enum class Kind { ThreadNotCreated, BuilderFailed, NoResult } kind;
  std::string text;  // the full line written to standard error
};

// Runs build on a new thread with an 8 MiB stack and waits for it.
std::expected<kwd_config::AppContext, ContextFailure> create_context_on_thread(
    std::function<std::expected<kwd_config::AppContext, std::string>()> build);

// The compiled-in inputs of the context: page assets, injected scripts, icon, and the parts taken
// from the settings.
kwd_config::ContextInput compiled_context_input(const kwd_config::Settings& settings);

// The settings, the five plugins in order and the setup, window-event, command and second-launch
// handlers.
shell::Builder default_builder(kwd_config::Settings settings);

// Builds the context on its thread, then runs the shell with builder; ends the process.
[[noreturn]] void run_builder(shell::Runner run_shell, shell::Builder builder);

// Reads the settings and starts the program on the given shell; returns only by ending the process.
[[noreturn]] void run(shell::Runner run_shell);

}  // namespace korvane_drive_lib
