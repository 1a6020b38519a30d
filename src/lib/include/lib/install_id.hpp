#pragma once
// The install id: a random UUID made once per user account and kept in the file "install-id" in
// the local data folder (the system's temporary folder when there is none). Sent with the usage ping.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane_drive_lib {

// The stored id (white space trimmed from both ends), or a new one, written to the file when it
// can be. A file that cannot be read for the moment (not a damaged one) is left as it is: its
// error text, and no new id.
std::expected<std::string, std::string> install_id();

// The folder that holds "install-id": app_data_dir(), else the system's temporary folder.
std::filesystem::path install_id_dir();

// A new random UUID version 4 in its 36-character lower-case hyphenated form.
std::string new_uuid_v4();

// `text` without Unicode white space (the White_Space property) at either end; `text` must be UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace korvane_drive_lib
