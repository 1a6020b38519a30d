#include "lib/fixed_commands.hpp"

namespace korvane_drive_lib {

void register_fixed_commands(Router& router) {
  router.add({"free_drive_letters", Mode::Sync, [](App&, const Args&) -> Answer { return Json::array(); }});

  router.add({"mount_drive", Mode::Sync, [](App&, const Args& args) -> Answer {
                // Both arguments are required even though neither is used: a call without them
                // gets the argument error, not the drive-letter text.
                if (auto letter = args.text("letter"); !letter) return std::unexpected(letter.error());
                if (auto path = args.text("path"); !path) return std::unexpected(path.error());
                return std::unexpected(std::string(DRIVE_LETTER_TEXT));
              }});

  router.add({"unmount_drive", Mode::Sync, [](App&, const Args& args) -> Answer {
                if (auto letter = args.text("letter"); !letter) return std::unexpected(letter.error());
                return Json(nullptr);
              }});

  router.add({"scan_documents", Mode::Sync,
              [](App&, const Args&) -> Answer { return std::unexpected(std::string(SCANNER_TEXT)); }});

  router.add({"vdrive_available", Mode::Sync, [](App&, const Args&) -> Answer { return false; }});
}

}  // namespace korvane_drive_lib
