#pragma once
// The page's backup commands: add, list, pause, remove and run backup sources.
#include "lib/app.hpp"
#include "lib/router.hpp"

namespace korvane_drive_lib::backups {

void register_backup_commands(Router& router);

// Loads the backups store and registers it as the managed BackupState.
void register_backup_state(StateRegistry& states);

}  // namespace korvane_drive_lib::backups
