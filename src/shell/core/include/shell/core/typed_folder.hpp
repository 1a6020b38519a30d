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

// The folder the user typed into the location field. GTK's inline completion appends the rest of the
// only name that completes what was typed, selected ("Documents/" reads "Documents/Inner/", with
// "Inner/" selected): `completed_at` is where such a selection begins (it runs to the text's end),
// none without one. What was typed before it counts, unless that alone names no folder; then the
// whole text does.
std::optional<std::string> typed_folder_in_field(std::string_view text, std::optional<std::size_t> completed_at,
                                                 std::string_view shown_folder, std::string_view home);

}  // namespace korvane_drive_lib::shell
