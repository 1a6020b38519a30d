/*
 * Checks the keychain against a real secret service and against none at all. The fixture tests
 * store, replace, read and delete items, and are skipped unless KWD_TEST_KEYRING is set. The other
 * tests point the session bus at a path meant not to exist, and look at refused names and error
 * texts. A read can end with a value, with no item or with a failure, and the helper keeps a
 * failure from passing as a missing item.
 */
#include "platform/keychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace korvane_drive_lib::platform;

// The stored value, with a service failure reported as a test failure.
std::optional<std::string> stored(Keychain& keychain, std::string_view account) {
  auto value = keychain.get(account);
  if (!value) {
    // Recorded without stopping the test. The nullopt returned next would otherwise satisfy a
    // caller that expects no item.
    ADD_FAILURE() << "secret service failed: " << value.error();
    return std::nullopt;
  }
  return *value;
}

// These run against a real secret service only under with-keyring.sh (a private, unlocked
// gnome-keyring); the plain test run skips them rather than touching the user's keyring.
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the presence of the variable counts, not its value. Skipping in SetUp keeps the test
    // body from running.
    if (std::getenv("KWD_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs with-keyring.sh";
  }
  // Built with the fixture object, before SetUp, so it is created for skipped tests as well.
  std::unique_ptr<Keychain> keychain = make_secret_service_keychain();
};

TEST_F(SecretService, StoreReplaceReadAndDelete) {
  // Needs a keyring that holds no "alpha" item yet.
  ASSERT_EQ(stored(*keychain, "alpha"), std::optional<std::string>{});
  ASSERT_TRUE(keychain->set("alpha", "first"));
  ASSERT_TRUE(keychain->set("beta", "other"));
  // Replaces "first" and carries bytes outside ASCII, so it also shows that UTF-8 text comes back
  // unchanged.
  ASSERT_TRUE(keychain->set("alpha", "second \xE2\x9C\x93"));
  EXPECT_EQ(stored(*keychain, "alpha"), std::optional<std::string>{"second \xE2\x9C\x93"});
  EXPECT_EQ(stored(*keychain, "beta"), std::optional<std::string>{"other"});
  ASSERT_TRUE(keychain->remove("alpha"));
  EXPECT_EQ(stored(*keychain, "alpha"), std::optional<std::string>{});
  EXPECT_TRUE(keychain->remove("alpha")) << "deleting a missing item is no failure";
  EXPECT_EQ(stored(*keychain, "beta"), std::optional<std::string>{"other"});
}

TEST_F(SecretService, ServicesDoNotShareItems) {
  auto other = make_secret_service_keychain("Another App");
  ASSERT_TRUE(keychain->set("auth-token", "ours"));
  // Read before the other service stores anything, so a value here could only be the one saved
  // under the first service.
  EXPECT_EQ(stored(*other, "auth-token"), std::optional<std::string>{});
  ASSERT_TRUE(other->set("auth-token", "theirs"));
  EXPECT_EQ(stored(*keychain, "auth-token"), std::optional<std::string>{"ours"});
}

TEST_F(SecretService, EmptySecretAndNonTextSecret) {
  ASSERT_TRUE(keychain->set("empty", ""));
  // An empty secret is a stored value and must not read as a missing item.
  EXPECT_EQ(stored(*keychain, "empty"), std::optional<std::string>{""});
  // Storing accepts these bytes, which cannot occur in UTF-8; the refusal comes on reading.
  ASSERT_TRUE(keychain->set("binary", "\xff\xfe"));
  auto read = keychain->get("binary");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "The stored secret is not valid UTF-8 text.");
}

// Empty names never reach the service, so this holds with or without one.
TEST(KeychainNames, EmptyNamesRefusedBeforeAnyCall) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kwd-bus", 1);
  auto keychain = make_secret_service_keychain();
  // Creating a keychain with an empty service name is accepted; the refusal comes with the first
  // operation.
  auto no_service = make_secret_service_keychain("");
  EXPECT_EQ(keychain->get("").error(), EMPTY_NAME_TEXT);
  EXPECT_EQ(keychain->set("", "v").error(), EMPTY_NAME_TEXT);
  EXPECT_EQ(keychain->remove("").error(), EMPTY_NAME_TEXT);
  EXPECT_EQ(no_service->set("k", "v").error(), EMPTY_NAME_TEXT);
}

TEST(KeychainWithoutService, FailsWithTheServiceErrorText) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kwd-bus", 1);
  auto keychain = make_secret_service_keychain();
  auto stored = keychain->set("auth-token", "t");
  ASSERT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
  // The error must not repeat the secret. The quotes are part of the search because a lone t
  // occurs in ordinary words.
  EXPECT_EQ(stored.error().find("\"t\""), std::string::npos);
  EXPECT_FALSE(keychain->get("auth-token"));
}

}  // namespace
