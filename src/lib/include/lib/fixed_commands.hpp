#pragma once
// Commands whose answer on this desktop is fixed: drive letters and the document scanner exist only
// in the Windows build of the same page.
#include <string_view>

#include "lib/router.hpp"

namespace korvane_drive_lib {

// Also the answer of mount_vfs and mount_vdrive.
inline constexpr std::string_view DRIVE_LETTER_TEXT =
    "Drive letters are a Windows feature. On this Mac your files live in the Korvane folder instead.";
inline constexpr std::string_view SCANNER_TEXT = "Scanning is only available on Windows.";

// free_drive_letters, mount_drive, unmount_drive, scan_documents, vdrive_available.
void register_fixed_commands(Router& router);

}  // namespace korvane_drive_lib
