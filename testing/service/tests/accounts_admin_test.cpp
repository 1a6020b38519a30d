// Accounts made for sign-in tests: e-mail, password and second factor through the admin endpoint,
// the demo second-factor account, and revoked tokens.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

namespace {

using namespace kwd_test_service;
using nlohmann::json;

// Drives a running test service over HTTP to check two-step sign-in, token revocation, the storage
// breakdown and the browser sign-in redirect. The account tests share a fixture that starts a demo
// service and a client for each test, so an account made or a token revoked in one does not reach
// the next. The other tests start their own service in the same way. Second-factor tests carry the
// mfaToken from the login reply into the next request.
class AccountsAdminTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestService> svc = TestService::start({.demo = true});
  // Must stay below svc: members are initialised in declaration order, and this one reads the
  // service's port.
  httplib::Client client{"127.0.0.1", svc->port()};

  // An empty token sends no Authorization header. The result is false when no response arrived,
  // hence the ASSERT_TRUE before its fields are read.
  httplib::Result post(const std::string& path, const json& body, const std::string& token = {}) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client.Post(path.c_str(), headers, body.dump(), "application/json");
  }

  // Shows whether a token is accepted: the tests expect 200 for a live one and 401 after it is
  // revoked.
  httplib::Result me(const std::string& token) {
    return client.Get("/api/auth/me", {{"Authorization", "Bearer " + token}});
  }
};

TEST_F(AccountsAdminTest, AdminAccountSignsInWithItsSecondFactor) {
  auto made =
      post("/__admin/accounts",
           json{{"token", "t-2fa"}, {"email", "two@step.test"}, {"password", "pass-1"}, {"secondFactor", "123456"}});
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;

  auto step = post("/api/auth/desktop/login", json{{"email", "two@step.test"}, {"password", "pass-1"}});
  ASSERT_TRUE(step);
  auto first = json::parse(step->body);
  ASSERT_EQ(first["mfaRequired"], true) << step->body;
  // The same mfaToken is used again below with the right code, so this also checks that one wrong
  // code does not end the sign-in.
  auto wrong = post("/api/auth/desktop/mfa", json{{"mfaToken", first["mfaToken"]}, {"code", "654321"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  auto done = post("/api/auth/desktop/mfa", json{{"mfaToken", first["mfaToken"]}, {"code", "123456"}});
  ASSERT_TRUE(done);
  ASSERT_EQ(done->status, 200) << done->body;
  // The token chosen when the account was made is the one sign-in hands out.
  EXPECT_EQ(json::parse(done->body)["token"], "t-2fa");
}

TEST_F(AccountsAdminTest, DemoSecondFactorAccountAsksForTheCode) {
  auto step = post("/api/auth/desktop/login", json{{"email", demo_mfa_email}, {"password", demo_password}});
  ASSERT_TRUE(step);
  auto first = json::parse(step->body);
  ASSERT_EQ(first["mfaRequired"], true) << step->body;
  // The password alone must not yield a token; it arrives with the code.
  EXPECT_FALSE(first.contains("token"));
  auto done =
      post("/api/auth/desktop/mfa", json{{"mfaToken", first["mfaToken"]}, {"code", std::string(demo_second_factor)}});
  ASSERT_TRUE(done);
  ASSERT_EQ(done->status, 200) << done->body;
  EXPECT_EQ(json::parse(done->body)["token"], demo_mfa_token);
  auto status = client.Get("/api/auth/mfa/status", {{"Authorization", "Bearer " + std::string(demo_mfa_token)}});
  ASSERT_TRUE(status);
  EXPECT_EQ(json::parse(status->body)["enabled"], true);
}

TEST_F(AccountsAdminTest, RevokedTokenIsRefusedAndSignInHandsOutAFreshOne) {
  // Checked before the revocation, so that the 401 below can be put down to it.
  ASSERT_EQ(me(std::string(demo_token))->status, 200);
  auto revoked = post("/__admin/revoke", json{{"token", std::string(demo_token)}});
  ASSERT_TRUE(revoked);
  EXPECT_EQ(json::parse(revoked->body)["revoked"], true);
  EXPECT_EQ(me(std::string(demo_token))->status, 401);
  // Revoking an unknown token still answers with JSON, reporting false.
  EXPECT_EQ(json::parse(post("/__admin/revoke", json{{"token", "nobody"}})->body)["revoked"], false);

  auto again = post("/api/auth/desktop/login", json{{"email", demo_email}, {"password", demo_password}});
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 200);
  auto fresh = json::parse(again->body)["token"].get<std::string>();
  // Revoking ends the token, not the account: the password still works and brings a different
  // token.
  EXPECT_NE(fresh, demo_token);
  EXPECT_EQ(me(fresh)->status, 200);
}

}  // namespace

namespace {

TEST(StorageBreakdownTest, DemoBytesDivideByTheKindsThePageColours) {
  auto svc = TestService::start({.demo = true});
  httplib::Client client("127.0.0.1", svc->port());
  auto res = client.Get("/api/storage/breakdown", {{"Authorization", "Bearer " + std::string(demo_token)}});
  ASSERT_TRUE(res);
  auto body = json::parse(res->body);
  std::vector<std::string> keys;
  std::uint64_t sum = 0;
  for (const auto& entry : body["byType"]) {
    keys.push_back(entry["key"].get<std::string>());
    sum += entry["bytes"].get<std::uint64_t>();
  }
  // Compares order as well as content, and the index 0 below relies on "pdf" coming first.
  EXPECT_EQ(keys, (std::vector<std::string>{"pdf", "image", "doc", "other"}));
  EXPECT_LE(sum, body["used"].get<std::uint64_t>());               // the Trash counts toward used
  EXPECT_GT(body["byType"][0]["bytes"].get<std::uint64_t>(), 0u);  // Report.pdf
}

}  // namespace

namespace {

TEST(BrowserSignInPage, AnswersAnotherStateWhenToldTo) {
  auto svc = TestService::start({.demo = true});
  httplib::Client client("127.0.0.1", svc->port());
  svc->set_browser_sign_in_state("forged");
  auto forged = client.Get("/desktop-auth?port=4567&state=mine&code_challenge=c");
  ASSERT_TRUE(forged);
  // The client does not follow redirects by default, so Location can be read here. The comparison
  // stops after "code=" because the code's value is not known to the test.
  EXPECT_TRUE(forged->get_header_value("Location").starts_with("http://127.0.0.1:4567/?state=forged&code="));
  // An empty value lifts the override, and the page echoes the request's own state again.
  svc->set_browser_sign_in_state({});
  auto honest = client.Get("/desktop-auth?port=4567&state=mine&code_challenge=c");
  ASSERT_TRUE(honest);
  EXPECT_TRUE(honest->get_header_value("Location").starts_with("http://127.0.0.1:4567/?state=mine&code="));
}

}  // namespace
