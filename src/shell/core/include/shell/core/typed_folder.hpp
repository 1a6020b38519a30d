#pragma once
// The folder a path typed into a folder picker's location field names. GTK's own answer for such a
// path is the folder's first subfolder when Return is pressed after its completion added a "/", and
// nothing at all while the picker shows Recent; the picker answers this folder instead.
#include <optional>
#include <string>
#include <string_view>

namespace korvane_drive_lib::shell {

// "~" and "~/..." start at `home`, a relative path at `shown_folder` (the folder the picker shows;
// empty when it shows none, such as Recent); "." and ".." are taken by name and a trailing "/" is
// dropped. Nothing when the text is empty, names another user's home ("~name"), is relative while no
// folder is shown, or does not name an existing folder.
std::optional<std::string> typed_folder(std::string_view text, std::string_view shown_folder, std::string_view home);

}  // namespace korvane_drive_lib::shell
