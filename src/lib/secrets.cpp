/*
 * Thin layer over the keychain that decides what callers learn: a read without a value gives an
 * empty optional, a write returns its error, a removal's result is dropped.
 */
#include "lib/secrets.hpp"

namespace korvane_drive_lib {

std::optional<std::string> secret_get(platform::Keychain& keychain, std::string_view key) {
  auto value = keychain.get(key);
  if (!value) return std::nullopt;
  return *value;
}

std::expected<void, std::string> secret_set(platform::Keychain& keychain, std::string_view key,
                                            std::string_view value) {
  return keychain.set(key, value);
}

void secret_clear(platform::Keychain& keychain, std::string_view key) { (void)keychain.remove(key); }

}  // namespace korvane_drive_lib
