#pragma once
// Registers the local-service commands: settings, build text, keychain secrets and the account
// token, browser sign-in, usage ping, and the local file and shell operations.
#include <iosfwd>

#include "lib/router.hpp"
#include "platform/keychain.hpp"
#include "platform/open_tool.hpp"

namespace korvane_drive_lib {

// The platform parts the commands use; tests put stand-ins here.
struct LocalServices {
  platform::Keychain& keychain;
  platform::Launcher& launcher;
  std::ostream& diagnostics;  // the token store's diagnostic lines
};

// With the real parts: the session's secret service, xdg-open, standard error.
void register_local_commands(Router& router);
void register_local_commands(Router& router, LocalServices services);

}  // namespace korvane_drive_lib
