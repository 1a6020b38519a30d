#pragma once
// The account token: held in memory (TokenState), in the keychain (service "Korvane Drive",
// account "auth-token") and in credentials.json for the file-provider helper.
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "lib/states.hpp"
#include "platform/keychain.hpp"

namespace korvane_drive_lib {

inline constexpr std::string_view TOKEN_ACCOUNT = "auth-token";

// The keychain's token, also copied into `state`; nothing (state unchanged) on any failure.
std::optional<std::string> token_get(TokenState& state, platform::Keychain& keychain);

// Sets `state`, shares the credentials with the API base (a failure is one line on `diagnostics`,
// never with the token) and stores the token in the keychain; only a keychain failure fails the
// command.
std::expected<void, std::string> token_set(TokenState& state, platform::Keychain& keychain, std::string_view token,
                                           std::string_view api_base, std::ostream& diagnostics);

// Empties `state`, removes credentials.json (failures other than a missing file are one line on
// `diagnostics`) and deletes the keychain item (failures ignored). Never fails.
void token_clear(TokenState& state, platform::Keychain& keychain, std::ostream& diagnostics);

}  // namespace korvane_drive_lib
