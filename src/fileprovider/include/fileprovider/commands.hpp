#pragma once
// Every command of the Finder integration, the offline pins and the on-demand drive.
#include "lib/router.hpp"

namespace korvane_drive_lib {

// fp_status, fp_register, fp_unregister, fp_open_settings, vfs_pin, vfs_unpin, vfs_list_pins,
// vfs_cache_size, vfs_free_space, mount_vfs, mount_vdrive, unmount_vfs, unmount_vdrive.
void register_fileprovider_commands(Router& router);

}  // namespace korvane_drive_lib
