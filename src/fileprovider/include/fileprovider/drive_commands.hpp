#pragma once
// The on-demand drive commands: mount_vfs, mount_vdrive, unmount_vfs, unmount_vdrive. No drive is
// mounted on this desktop: the mounts refuse with the drive-letter text, the unmounts clear a flag.
#include <expected>
#include <string>
#include <string_view>

#include "fileprovider/states.hpp"
#include "lib/guarded.hpp"
#include "lib/router.hpp"
#include "lib/states.hpp"

namespace korvane_drive_lib {

inline constexpr std::string_view POISONED_LOCK_TEXT = "poisoned lock: another task failed inside";

// Trims white space at both ends, drops trailing ":" and upper-cases: " e: " gives "E".
std::string normalize_drive_letter(std::string_view letter);

// Stores the token in the token state (skipped when its lock is poisoned) and refuses with the
// drive-letter text. The mounted flag is not touched.
std::expected<void, std::string> mount_vfs(VfsState& vfs, TokenState& token_state, const std::string& token,
                                           std::string_view letter);

// Refuses with the drive-letter text; stores nothing.
std::expected<void, std::string> mount_vdrive(VdriveState& vdrive, std::string_view letter);

// Clears one mounted flag (both unmount commands); POISONED_LOCK_TEXT when its lock is poisoned.
std::expected<void, std::string> unmount_vfs(Guarded<bool>& mounted);

void register_drive_commands(Router& router);

}  // namespace korvane_drive_lib
