#pragma once
// The GTK 3 + WebKitGTK desktop shell: the runner the program's entry hands to start-up.
#include <expected>
#include <string>

#include "config/app_context.hpp"
#include "lib/shell_api.hpp"

namespace korvane_drive_lib::shell {

// Builds the application from the context and runs its event loop; answers the exit status, or the
// error that kept it from being built or run.
std::expected<int, std::string> run_shell(Builder builder, kwd_config::AppContext context);

}  // namespace korvane_drive_lib::shell
