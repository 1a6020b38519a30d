#pragma once
// Secrets kept by the desktop's secret service, addressed like keychain items: a service name and an
// account name. Behind an interface so the commands can be tried with a stand-in.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane_drive_lib::platform {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The stored text; nothing when no item exists; an error text when the service fails or the
  // stored bytes are not UTF-8.
  virtual std::expected<std::optional<std::string>, std::string> get(std::string_view account) = 0;
  // Replaces the item's secret, or adds the item.
  virtual std::expected<void, std::string> set(std::string_view account, std::string_view secret) = 0;
  // Deletes the item; a missing item is no failure.
  virtual std::expected<void, std::string> remove(std::string_view account) = 0;
};

inline constexpr std::string_view KEYCHAIN_SERVICE = "Korvane Drive";
inline constexpr std::string_view EMPTY_NAME_TEXT = "The keychain item name must not be empty.";

// The Secret Service (libsecret) of the user's session, items in the default collection with the
// attributes "service" and "account". Empty names are refused before any call.
std::unique_ptr<Keychain> make_secret_service_keychain(std::string service = std::string(KEYCHAIN_SERVICE));

}  // namespace korvane_drive_lib::platform
