#pragma once
// Managed states of the on-demand drives, looked up by type through StateRegistry.
#include "lib/app.hpp"
#include "lib/guarded.hpp"

namespace korvane_drive_lib {

// Mounted flag of the on-demand drive.
struct VfsState {
  Guarded<bool> mounted{false};
};

// Mounted flag of the older virtual drive.
struct VdriveState {
  Guarded<bool> mounted{false};
};

// Registers VdriveState and VfsState, both unmounted.
void register_drive_states(StateRegistry& states);

}  // namespace korvane_drive_lib
