/*
 * Fills the router it is given by calling the domain, pin and drive groups' own registration
 * functions in turn.
 */
#include "fileprovider/commands.hpp"

#include "fileprovider/domain_commands.hpp"
#include "fileprovider/drive_commands.hpp"
#include "fileprovider/pin_commands.hpp"

namespace korvane_drive_lib {

void register_fileprovider_commands(Router& router) {
  register_fp_commands(router);
  register_pin_commands(router);
  register_drive_commands(router);
}

}  // namespace korvane_drive_lib
