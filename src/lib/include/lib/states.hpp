#pragma once
// Managed states of the app's own commands, looked up by type through StateRegistry. The backups and
// the on-demand drives keep theirs in their modules.
#include <string>

#include "lib/guarded.hpp"

namespace korvane_drive_lib {

// The account token held in memory: written by the token commands and mount_vfs, read by none.
struct TokenState {
  Guarded<std::string> token;
};

}  // namespace korvane_drive_lib
