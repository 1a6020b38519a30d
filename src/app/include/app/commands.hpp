#pragma once
// The program's command table: every module's commands on one router.
#include "lib/router.hpp"

namespace korvane_drive_lib {

// Registers every command of the program (each module's register_* function).
void register_all_commands(Router& router);

}  // namespace korvane_drive_lib
