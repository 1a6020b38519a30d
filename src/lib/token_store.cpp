/*
 * Keeps the account token in memory, in the shared credentials file and in the keychain. Setting
 * and clearing go through them in that order, and a failure in one does not stop the next. File
 * trouble is only printed to diagnostics; of the keychain's failures, only a refused set reaches
 * the caller.
 */
#include "lib/token_store.hpp"

#include <ostream>

#include "lib/credentials.hpp"

namespace korvane_drive_lib {
namespace {

// Replaces the held token; a state whose holder failed earlier is left alone.
void hold(TokenState& state, std::string_view token) {
  (void)state.token.with([&](std::string& held) { held.assign(token); });
}

}  // namespace

std::optional<std::string> token_get(TokenState& state, platform::Keychain& keychain) {
  auto stored = keychain.get(TOKEN_ACCOUNT);
  // A failed lookup and a missing item both end here, before the state is touched.
  if (!stored || !*stored) return std::nullopt;
  hold(state, **stored);
  return *stored;
}

std::expected<void, std::string> token_set(TokenState& state, platform::Keychain& keychain, std::string_view token,
                                           std::string_view api_base, std::ostream& diagnostics) {
  hold(state, token);
  if (auto shared = share_credentials(api_base, token); !shared) {
    diagnostics << "[fileprovider] could not share credentials: " << shared.error() << '\n' << std::flush;
  }
  // Comes last, so a refusal is returned with the state already updated.
  return keychain.set(TOKEN_ACCOUNT, token);
}

void token_clear(TokenState& state, platform::Keychain& keychain, std::ostream& diagnostics) {
  hold(state, "");
  if (auto cleared = clear_shared_credentials(); !cleared) {
    diagnostics << "[fileprovider] could not clear shared credentials: " << cleared.error() << '\n' << std::flush;
  }
  (void)keychain.remove(TOKEN_ACCOUNT);
}

}  // namespace korvane_drive_lib
