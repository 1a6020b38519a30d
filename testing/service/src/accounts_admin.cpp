// Account administration that tests need beyond seeding: revoking a bearer token, and a browser
// sign-in page that answers another state.
#include "internal.hpp"

namespace kwd_test_service {

bool TestService::revoke_token(const std::string& token) {
  std::lock_guard lock(state_->mu);
  detail::Store& store = state_->store;
  auto node = store.accounts.extract(token);
  if (node.empty()) return false;
  // Pending second-factor sign-ins and browser codes of the account follow it to the new token.
  const std::string fresh = "revoked-" + detail::random_hex(12);
  node.key() = fresh;
  node.mapped().token = fresh;
  store.accounts.insert(std::move(node));
  for (auto& [mfa, owner] : store.mfa_tokens) {
    if (owner == token) owner = fresh;
  }
  for (auto& [code, entry] : store.sign_in_codes) {
    if (entry.token == token) entry.token = fresh;
  }
  return true;
}

void TestService::set_browser_sign_in_state(const std::string& state) {
  std::lock_guard lock(state_->mu);
  state_->store.browser_sign_in_state = state;
}

}  // namespace kwd_test_service
