#pragma once
// The build text shown beside the page's update check.
#include <string>

namespace korvane_drive_lib {

// "v" + version + " · " + short commit id + " (" + build date + ")", e.g. "v1.1.7 · 834e857 (2026-11-16)".
// The commit id is "unknown" when the build had no git checkout.
std::string app_build();

}  // namespace korvane_drive_lib
