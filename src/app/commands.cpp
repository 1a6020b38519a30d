#include "app/commands.hpp"

#include "backups/commands.hpp"
#include "fileprovider/commands.hpp"
#include "lib/fetch_commands.hpp"
#include "lib/fixed_commands.hpp"
#include "lib/local_commands.hpp"
#include "lib/router.hpp"
#include "lib/transfer_commands.hpp"

namespace korvane_drive_lib {

// Each module registers its own commands; add a line per module.
void register_all_commands(Router& router) {
  register_fixed_commands(router);
  register_local_commands(router);
  register_fileprovider_commands(router);
  register_fetch_commands(router);
  register_transfer_commands(router);
  backups::register_backup_commands(router);
}

}  // namespace korvane_drive_lib
