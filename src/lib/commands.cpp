#include "backups/commands.hpp"
#include "fileprovider/fileprovider_commands.hpp"
#include "lib/fixed_commands.hpp"
#include "lib/local_commands.hpp"
#include "lib/router.hpp"

namespace korvane_drive_lib {

// Each module registers its own commands; add a line per module.
void register_all_commands(Router& router) {
  register_fixed_commands(router);
  register_local_commands(router);
  register_fileprovider_commands(router);
  backups::register_backup_commands(router);
}

}  // namespace korvane_drive_lib
