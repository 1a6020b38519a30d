#pragma once
// credentials.json: the API base and account token handed to the file-provider helper through the
// shared container (a folder only its owner may enter). Written to a new owner-only file beside it
// and renamed into place; nothing in this program reads it back.
#include <expected>
#include <string>
#include <string_view>

namespace korvane_drive_lib {

// {"api_base":...,"token":...}: compact, in that order, no final line break.
std::string credentials_json(std::string_view api_base, std::string_view token);

// Writes credentials.json into the shared container (created 0700 when missing, closed to others
// when an earlier version left it open) and removes what failed saves left beside it. Fails with
// the container look-up's text or the system's error text; the token is never part of an error.
std::expected<void, std::string> share_credentials(std::string_view api_base, std::string_view token);

// Removes credentials.json from the shared container, and what failed saves left beside it; a
// missing file is no failure. The folder stays.
std::expected<void, std::string> clear_shared_credentials();

}  // namespace korvane_drive_lib
