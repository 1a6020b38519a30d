#pragma once
// credentials.json: the API base and account token handed to the file-provider helper through the
// shared container. Written to "credentials.json.tmp" (owner-only before the first byte) and renamed
// into place; nothing in this program reads it back.
#include <expected>
#include <string>
#include <string_view>

namespace korvane_drive_lib {

// {"api_base":...,"token":...}: compact, in that order, no final line break.
std::string credentials_json(std::string_view api_base, std::string_view token);

// Writes credentials.json into the shared container (created when missing). Fails with the
// container look-up's text or the system's error text; the token is never part of an error.
std::expected<void, std::string> share_credentials(std::string_view api_base, std::string_view token);

// Removes credentials.json from the shared container; a missing file is no failure. The folder and
// any "credentials.json.tmp" are left alone.
std::expected<void, std::string> clear_shared_credentials();

}  // namespace korvane_drive_lib
