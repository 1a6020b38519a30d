/*
 * Joins the version, commit and build date macros into one display text.
 */
#include "lib/build_info.hpp"

#include "lib/build_stamp.hpp"

namespace korvane_drive_lib {

std::string app_build() {
  return std::string("v") + KWD_VERSION + " \u00B7 " + KWD_BUILD_COMMIT + " (" + KWD_BUILD_DATE + ")";
}

}  // namespace korvane_drive_lib
