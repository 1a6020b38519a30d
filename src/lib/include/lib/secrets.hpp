#pragma once
// Texts kept in the keychain under a caller-chosen name (service "Korvane Drive", account `key`).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"

namespace korvane_drive_lib {

// The stored text, or nothing on any failure (no item, empty key, service failure, not UTF-8).
std::optional<std::string> secret_get(platform::Keychain& keychain, std::string_view key);

// Stores `value` under `key`; fails with the keychain's error text (an empty key included).
std::expected<void, std::string> secret_set(platform::Keychain& keychain, std::string_view key, std::string_view value);

// Deletes the item; every failure is ignored.
void secret_clear(platform::Keychain& keychain, std::string_view key);

}  // namespace korvane_drive_lib
