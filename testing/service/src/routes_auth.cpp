// Sign-in (password and second factor, browser code exchange, refresh), the signed-in user and
// two-factor settings. The test service's bearer token of an account is what sign-in hands out.
#include "internal.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace kwd_test_service::detail {

namespace {

json user_json(const AccountRec& acc) { return json{{"id", acc.user_id}, {"email", acc.email}, {"name", acc.name}}; }

json signed_in(const AccountRec& acc) { return json{{"token", acc.token}, {"user", user_json(acc)}}; }

// A missing field, or one that is not a string, reads as empty, so callers need no separate check
// for its presence.
std::string text(const json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string{};
}

// Walks all accounts, since they are keyed by token. An empty address matches nothing, even an
// account that has no email. The pointer leads into the store and holds until that account is
// erased.
AccountRec* account_by_email(Store& store, const std::string& email) {
  for (auto& [token, acc] : store.accounts) {
    if (!email.empty() && acc.email == email) return &acc;
  }
  return nullptr;
}

// The first step of sign-in. An account with a second factor gets an interim token in place of the
// bearer token, to be redeemed in second_factor.
void login(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  auto* acc = account_by_email(c.st.store, text(c.json_body(), "email"));
  auto password = text(c.json_body(), "password");
  // An unknown address, an account without a password and a wrong password share one reply. The
  // unverified case comes after this, so only someone with the right password learns of it.
  if (!acc || acc->password.empty() || acc->password != password)
    return reply_error(c.res, 401, "Invalid email or password.");
  if (!acc->verified) return reply_error(c.res, 403, "Please verify your email address first.");
  if (!acc->second_factor.empty()) {
    auto mfa = "mfa-" + random_hex(16);
    // Ties the interim token to the account's bearer token, which second_factor uses to find the
    // account again.
    c.st.store.mfa_tokens[mfa] = acc->token;
    return reply_json(c.res, 200, json{{"mfaRequired", true}, {"mfaToken", mfa}, {"mfaEnabled", true}});
  }
  reply_json(c.res, 200, signed_in(*acc));
}

// A wrong code leaves the interim token in place, so the client can try again with it; a correct
// one uses it up.
void second_factor(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  auto it = c.st.store.mfa_tokens.find(text(c.json_body(), "mfaToken"));
  if (it == c.st.store.mfa_tokens.end()) return reply_error(c.res, 401, "Your sign-in expired. Please start again.");
  auto acc = c.st.store.accounts.find(it->second);
  if (acc == c.st.store.accounts.end()) return reply_error(c.res, 401, "Unknown account.");
  if (text(c.json_body(), "code") != acc->second.second_factor) return reply_error(c.res, 401, "Invalid code.");
  c.st.store.mfa_tokens.erase(it);
  reply_json(c.res, 200, signed_in(acc->second));
}

// Encodes in the URL form of base64 without padding, as needed to compare with a code challenge.
std::string base64url(const unsigned char* data, std::size_t len) {
  // EVP_EncodeBlock ends its output with a zero byte, hence the + 1. For a 32-byte digest that is
  // 44 + 1 bytes; n is 44, and dropping the one '=' leaves 43 characters.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<std::size_t>(n));
  for (auto& ch : out) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Trades a browser sign-in code for the bearer token. If the code was recorded with a challenge,
// the client must also present the verifier whose SHA-256 digest, in base64url, equals it.
void exchange(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  auto it = c.st.store.sign_in_codes.find(text(c.json_body(), "code"));
  if (it == c.st.store.sign_in_codes.end()) return reply_error(c.res, 400, "This sign-in link has expired.");
  // Copied because the erase below invalidates the iterator. As the erase comes before the
  // verifier is checked, a failed check also spends the code.
  SignInCode code = it->second;
  c.st.store.sign_in_codes.erase(it);  // one use only
  if (!code.code_challenge.empty()) {
    auto verifier = text(c.json_body(), "codeVerifier");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    if (base64url(digest, sizeof digest) != code.code_challenge)
      return reply_error(c.res, 400, "Sign-in verification failed.");
  }
  auto acc = c.st.store.accounts.find(code.token);
  if (acc == c.st.store.accounts.end()) return reply_error(c.res, 400, "Unknown account.");
  reply_json(c.res, 200, signed_in(acc->second));
}

// Hands back the token the account already has; no new one is made.
void refresh(Call& c) { reply_json(c.res, 200, json{{"token", c.account->token}}); }

void me(Call& c) { reply_json(c.res, 200, user_json(*c.account)); }

void mfa_status(Call& c) {
  reply_json(c.res, 200,
             json{{"enabled", !c.account->second_factor.empty()},
                  {"recoveryCodesRemaining", c.account->recovery_codes},
                  {"required", false}});
}

// Marks setup as pending and leaves second_factor alone, so sign-in does not ask for a code until
// mfa_enable succeeds.
void mfa_setup(Call& c) {
  c.account->mfa_pending_setup = true;
  std::string png = make_png(29, 29, 7);
  // Ordinary base64 with its padding, as a data URL expects, so base64url is not used here. The
  // extra byte again holds the terminating zero.
  std::string b64(4 * ((png.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
  b64.resize(static_cast<std::size_t>(n));
  reply_json(c.res, 200, json{{"qrCode", "data:image/png;base64," + b64}, {"manualKey", "JBSWY3DPEHPK3PXP"}});
}

// The account keeps only the number of codes; the codes themselves exist just in the reply. The
// loop bound and the stored count must agree.
json recovery_codes(AccountRec& acc) {
  json codes = json::array();
  for (int i = 0; i < 8; ++i) codes.push_back(random_hex(4) + "-" + random_hex(4));
  acc.recovery_codes = 8;
  return codes;
}

// The accepted code is the fixed demo_second_factor, which then becomes the code that login's
// second step asks for.
void mfa_enable(Call& c) {
  if (!c.body_ok() || text(c.json_body(), "code") != std::string(demo_second_factor))
    return reply_error(c.res, 400, "That code is not valid.");
  c.account->second_factor = std::string(demo_second_factor);
  c.account->mfa_pending_setup = false;
  reply_json(c.res, 200, json{{"recoveryCodes", recovery_codes(*c.account)}});
}

// The test for a non-empty second_factor matters: text gives an empty string for a missing code,
// which would otherwise equal the empty factor of an account that has none.
bool password_and_code_ok(Call& c) {
  return c.body_ok() && text(c.json_body(), "password") == c.account->password && !c.account->second_factor.empty() &&
         text(c.json_body(), "code") == c.account->second_factor;
}

void mfa_disable(Call& c) {
  if (!password_and_code_ok(c)) return reply_error(c.res, 400, "Password or code is wrong.");
  // An empty second_factor is what makes login skip the code step, so no separate flag needs
  // resetting.
  c.account->second_factor.clear();
  c.account->recovery_codes = 0;
  reply_json(c.res, 200, json{{"ok", true}});
}

void mfa_regenerate(Call& c) {
  if (!password_and_code_ok(c)) return reply_error(c.res, 400, "Password or code is wrong.");
  reply_json(c.res, 200, json{{"recoveryCodes", recovery_codes(*c.account)}});
}

// Removes the user's files, then the folders, then the account.
void delete_account(Call& c) {
  if (!c.body_ok() || text(c.json_body(), "password") != c.account->password)
    return reply_error(c.res, 400, "Password is wrong.");
  // Both are copies, because the account they come from is erased before the function ends.
  const std::string user = c.account->user_id;
  const std::string token = c.account->token;
  std::vector<std::string> files;
  // The ids are gathered first, so that no iterator into files is in use while erase_file runs.
  for (const auto& [id, f] : c.st.store.files) {
    if (f.owner == user) files.push_back(id);
  }
  for (const auto& id : files) erase_file(c.st, id);
  std::erase_if(c.st.store.folders, [&](const auto& kv) { return kv.second.owner == user; });
  c.st.store.accounts.erase(token);
  // Cleared along with the account, so that nothing later in the call reads the erased record
  // through it.
  c.account = nullptr;
  reply_json(c.res, 200, json{{"ok", true}});
}

}  // namespace

// The three routes with Auth::None are the ones that lead to a token. The other handlers
// dereference c.account without a check, so they must not be registered with Auth::None.
void add_auth_routes(Router& r) {
  r.add("POST", "/auth/desktop/login", login, Auth::None);
  r.add("POST", "/auth/desktop/mfa", second_factor, Auth::None);
  r.add("POST", "/auth/desktop/exchange", exchange, Auth::None);
  r.add("POST", "/auth/desktop/refresh", refresh);
  r.add("GET", "/auth/me", me);
  r.add("GET", "/auth/mfa/status", mfa_status);
  r.add("POST", "/auth/mfa/setup", mfa_setup);
  r.add("POST", "/auth/mfa/enable", mfa_enable);
  r.add("POST", "/auth/mfa/disable", mfa_disable);
  r.add("POST", "/auth/mfa/recovery-codes/regenerate", mfa_regenerate);
  r.add("POST", "/profile/delete-account", delete_account);
}

}  // namespace kwd_test_service::detail
