#pragma once
// Managed states of the app, looked up by type through StateRegistry. BackupState lives with the
// backups (src/backups).
#include <string>

#include "lib/guarded.hpp"

namespace korvane_drive_lib {

// The account token held in memory: written by the token commands and mount_vfs, read by none.
struct TokenState {
  Guarded<std::string> token;
};

// Mounted flag of the on-demand drive.
struct VfsState {
  Guarded<bool> mounted{false};
};

// Mounted flag of the older virtual drive.
struct VdriveState {
  Guarded<bool> mounted{false};
};

}  // namespace korvane_drive_lib
