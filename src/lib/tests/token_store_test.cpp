/*
 * Checks that the account token stays in step in three places: the state in memory, the keychain
 * item "auth-token" and credentials.json in the container folder under HOME. Most tests send
 * commands through call() and then read the places back; the ones with the real secret-service
 * client use either a bus address that leads nowhere or a private test keyring. HOME is changed
 * inside some tests and takes effect at the next command, so it must be set before the call it is
 * meant for. Trouble with the file shows up as diagnostics text and not in the answer, which is
 * why that stream is compared exactly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "lib/credentials.hpp"
#include "lib/secrets.hpp"
#include "lib/tests/local_commands_fixture.hpp"
#include "lib/token_store.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::testing {
namespace {

// Ends up in credentials.json as api_base, so the expected file texts below repeat it literally
// and must change with it.
constexpr const char* API_BASE = "http://127.0.0.1:9/api";

// home has to stay the first member: members are initialised in declaration order and the two
// paths are built from it. The paths spell out the default data folder, .local/share below HOME.
struct TokenStore : LocalCommands {
  TempDir home;
  std::filesystem::path container = home / ".local/share/group.com.korvane.drive";
  std::filesystem::path credentials = container / "credentials.json";
  // XDG_DATA_HOME is removed because a value inherited from the session could move the container
  // away from the paths above.
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    app.settings.api_base = API_BASE;
  }
};

TEST_F(TokenStore, SetWritesStateFileAndKeychain) {
  const std::string token = "tok \"quoted\" \\ é \x01 end";
  ASSERT_EQ(call("token_set", {{"token", token}}), Answer(Json(nullptr)));
  EXPECT_EQ(held_token(), token);
  EXPECT_EQ(keychain.items.at("auth-token"), token);
  EXPECT_EQ(read_file(credentials),
            "{\"api_base\":\"http://127.0.0.1:9/api\",\"token\":\"tok \\\"quoted\\\" \\\\ \xC3\xA9 \\u0001 end\"}");
  EXPECT_EQ(mode_of(credentials), 0600u);
  // The text is written under this temporary name first, so a finished save must not leave it
  // behind.
  EXPECT_FALSE(std::filesystem::exists(container / "credentials.json.tmp"));
  EXPECT_EQ(diagnostics.str(), "");
}

// Neither the old file's 0644 nor the leftover's 0666 may survive: the result has to be 0600
// whatever lay there before.
TEST_F(TokenStore, ReplacementTightensAnOpenFile) {
  write_file(credentials, "old");
  std::filesystem::permissions(credentials, std::filesystem::perms(0644));
  // Being longer than the new text, this would leave a tail in the result if it were reused
  // without truncation.
  write_file(container / "credentials.json.tmp", "leftover of a failed rename, much longer than the new content");
  std::filesystem::permissions(container / "credentials.json.tmp", std::filesystem::perms(0666));
  ASSERT_EQ(call("token_set", {{"token", "t2"}}), Answer(Json(nullptr)));
  EXPECT_EQ(read_file(credentials), "{\"api_base\":\"http://127.0.0.1:9/api\",\"token\":\"t2\"}");
  EXPECT_EQ(mode_of(credentials), 0600u);
}

// token_set updates the state and the file before it asks the keychain, and returns the keychain's
// result. An error answer therefore does not mean that nothing was saved.
TEST_F(TokenStore, RefusedKeychainStillUpdatesStateAndFile) {
  keychain.refuse = "The user refused access.";
  auto answer = call("token_set", {{"token", "fresh"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The user refused access.");
  EXPECT_EQ(held_token(), "fresh");
  EXPECT_EQ(read_file(credentials), "{\"api_base\":\"http://127.0.0.1:9/api\",\"token\":\"fresh\"}");
}

TEST_F(TokenStore, RefusedSecretServiceStillUpdatesStateAndFile) {
  // The real secret-service client with no session bus to reach: it refuses at once.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kwd-bus", 1);
  auto secret_service = platform::make_secret_service_keychain();
  TokenState state;
  // Calls the function directly because the fixture's commands are tied to its own keychain. The
  // error text must be present but must not contain the token, as it is handed on to the caller.
  auto answer = token_set(state, *secret_service, "fresh-token", API_BASE, diagnostics);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(answer.error().find("fresh-token"), std::string::npos);
  EXPECT_EQ(state.token.with([](std::string& t) { return t; }).value(), "fresh-token");
  EXPECT_EQ(read_file(credentials), "{\"api_base\":\"http://127.0.0.1:9/api\",\"token\":\"fresh-token\"}");
  EXPECT_EQ(diagnostics.str(), "");
  // An unreachable service reads as no token, and the held one must stay: the state is replaced
  // only by a value that was really found.
  EXPECT_EQ(token_get(state, *secret_service), std::nullopt);
  EXPECT_EQ(state.token.with([](std::string& t) { return t; }).value(), "fresh-token");
}

// A failed share must not fail the command: the answer is still null, and the state and the
// keychain both get the token. Comparing the whole diagnostics text shows that it is one line and
// that the token is not in it.
TEST_F(TokenStore, SharingFailuresAreOneLineWithoutTheToken) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string line;
  };
  // The lambdas capture by reference, so they see the container path as it is when arrange runs,
  // after the loop has pointed it at the fresh home.
  const Case cases[] = {
      {"no container", [] { ::unsetenv("HOME"); },
       "[fileprovider] could not share credentials: This copy of Korvane Drive is missing its App Group "
       "entitlement.\n"},
      {"container is a file", [&] { write_file(container, "x"); },
       "[fileprovider] could not share credentials: Not a directory\n"},
      {"folder not writable",
       [&] {
         std::filesystem::create_directories(container);
         // Mode 0500 lets the owner list and enter the folder but not create a file in it.
         std::filesystem::permissions(container, std::filesystem::perms(0500));
       },
       "[fileprovider] could not share credentials: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "folder not writable" && ::geteuid() == 0) continue;  // root writes anyway
    // Each case gets a home of its own, and HOME is set again because the first case removes it.
    TempDir fresh;
    ::setenv("HOME", fresh.path().c_str(), 1);
    container = fresh / ".local/share/group.com.korvane.drive";
    diagnostics.str("");
    c.arrange();
    ASSERT_EQ(call("token_set", {{"token", "secret-token-value"}}), Answer(Json(nullptr)));
    EXPECT_EQ(diagnostics.str(), c.line);
    EXPECT_EQ(held_token(), "secret-token-value");
    EXPECT_EQ(keychain.items.at("auth-token"), "secret-token-value");
    std::error_code ignored;
    // Gives the owner full rights back. The overload with an error code is needed for the first
    // case, where nothing exists at this path and the throwing one would end the test.
    std::filesystem::permissions(container, std::filesystem::perms(0700), std::filesystem::perm_options::add, ignored);
  }
}

TEST_F(TokenStore, ClearTwiceIsQuiet) {
  ASSERT_EQ(call("token_set", {{"token", "t"}}), Answer(Json(nullptr)));
  // What a failed save of an earlier version left: a copy of a token, gone with the sign-out.
  write_file(container / "credentials.json.tmp", "{\"token\":\"older\"}");
  // The first round removes the file and the item, the second finds neither; both must answer null
  // and print nothing.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call("token_clear"), Answer(Json(nullptr)));
    EXPECT_EQ(held_token(), "");
    EXPECT_FALSE(std::filesystem::exists(credentials));
    EXPECT_FALSE(keychain.items.contains("auth-token"));
  }
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_FALSE(std::filesystem::exists(container / "credentials.json.tmp"));
  // Only the files go; the container folder itself stays.
  EXPECT_TRUE(std::filesystem::is_directory(container));
}

// A write that followed a planted link would put the token into a file of the user's. The
// temporary file must therefore be created anew, and the final rename must replace a link at
// credentials.json, not its target.
TEST_F(TokenStore, TheTokenLandsOnlyInItsOwnFile) {
  namespace fs = std::filesystem;
  const fs::path victim = home / "victim.txt";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link at the temporary name", [&] { fs::create_symlink(victim, container / "credentials.json.tmp"); }},
      {"link at the file", [&] { fs::create_symlink(victim, credentials); }},
      {"dangling link at the temporary name",
       [&] { fs::create_symlink(home / "created-by-the-write", container / "credentials.json.tmp"); }},
      {"stale temporary file", [&] { write_file(container / "credentials.json.tmp", "{\"token\":\"older\"}"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty container, so the planted entry is the only thing in the way.
    fs::remove_all(container);
    fs::create_directories(container);
    write_file(victim, "the user's own text");
    // A known mode, different from the 0600 of the credentials, so that a permission change made
    // through the link would be noticed below.
    fs::permissions(victim, fs::perms(0644));
    c.plant();
    ASSERT_EQ(call("token_set", {{"token", "secret-token"}}), Answer(Json(nullptr)));
    EXPECT_EQ(read_file(victim), "the user's own text");
    EXPECT_EQ(mode_of(victim), 0644u);
    // Creating a file through the dangling link would have made its target appear here.
    EXPECT_FALSE(fs::exists(home / "created-by-the-write"));
    EXPECT_FALSE(fs::is_symlink(credentials));
    EXPECT_EQ(read_file(credentials), "{\"api_base\":\"http://127.0.0.1:9/api\",\"token\":\"secret-token\"}");
    EXPECT_EQ(mode_of(credentials), 0600u);
    // Lists the whole folder, so a leftover under another temporary name would be noticed too.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(container)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"credentials.json"});
  }
}

TEST_F(TokenStore, TheContainerIsOwnerOnly) {
  // With a zero mask the process removes no permission bits, so 0700 and 0600 can only come from
  // the modes the code asks for.
  const mode_t old_mask = ::umask(0);
  ASSERT_EQ(call("token_set", {{"token", "t"}}), Answer(Json(nullptr)));
  EXPECT_EQ(mode_of(container), 0700u);
  EXPECT_EQ(mode_of(credentials), 0600u);
  // Left open to everyone by an earlier version: closed at the next write.
  std::filesystem::permissions(container, std::filesystem::perms(0777));
  ASSERT_EQ(call("token_set", {{"token", "t2"}}), Answer(Json(nullptr)));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(container), 0700u);
}

TEST_F(TokenStore, ClearReportsOnlyRealFailures) {
  ::unsetenv("HOME");
  // Without HOME there is no container to clear: that is worth a line of diagnostics, but the
  // answer stays null.
  EXPECT_EQ(call("token_clear"), Answer(Json(nullptr)));
  EXPECT_EQ(diagnostics.str(),
            "[fileprovider] could not clear shared credentials: This copy of Korvane Drive is missing its App Group "
            "entitlement.\n");

  ::setenv("HOME", home.path().c_str(), 1);
  std::filesystem::create_directories(credentials / "inner");  // a folder cannot be unlinked
  diagnostics.str("");
  // Both removals fail now. Only the file's failure is printed; the keychain's refusal appears
  // neither in the answer nor in the diagnostics.
  keychain.refuse = "locked";
  EXPECT_EQ(call("token_clear"), Answer(Json(nullptr))) << "keychain failures are ignored";
  EXPECT_EQ(diagnostics.str(), "[fileprovider] could not clear shared credentials: Is a directory\n");
}

TEST_F(TokenStore, GetCopiesTheStoredTokenIntoState) {
  ASSERT_EQ(call("token_set", {{"token", "earlier"}}), Answer(Json(nullptr)));
  // Empties the keychain only, so the state still holds "earlier" when token_get finds no item.
  keychain.items.clear();
  EXPECT_EQ(call("token_get"), Answer(Json(nullptr)));
  EXPECT_EQ(held_token(), "earlier") << "no item leaves the state alone";
  keychain.items["auth-token"] = "from keychain";
  EXPECT_EQ(call("token_get"), Answer(Json("from keychain")));
  EXPECT_EQ(held_token(), "from keychain");
  // A refusal answers null just as a missing item does; callers of token_get cannot tell the two
  // apart.
  keychain.refuse = "denied";
  EXPECT_EQ(call("token_get"), Answer(Json(nullptr)));
}

TEST_F(TokenStore, PoisonedStateIsLeftAndTheRestGoesOn) {
  // From here on the state can't take a token. Its failure is ignored, so the keychain and the
  // file are still written, and token_get still answers "t" because it returns what the keychain
  // gave and not what the state holds.
  token_state->token.poison_for_test();
  EXPECT_EQ(call("token_set", {{"token", "t"}}), Answer(Json(nullptr)));
  EXPECT_EQ(keychain.items.at("auth-token"), "t");
  EXPECT_TRUE(std::filesystem::exists(credentials));
  EXPECT_EQ(call("token_get"), Answer(Json("t")));
  EXPECT_EQ(call("token_clear"), Answer(Json(nullptr)));
  EXPECT_FALSE(std::filesystem::exists(credentials));
}

TEST_F(TokenStore, SecretCommands) {
  // Empty keys never reach the service: the real client refuses them first.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kwd-bus", 1);
  auto secret_service = platform::make_secret_service_keychain();
  StateRegistry no_states;
  // A second app and router are needed to put the real client behind the commands. The registry
  // stays empty, as the secret commands used here answer without a registered state.
  App bare{executor, sink, no_states};
  Router real{bare};
  register_local_commands(real, {*secret_service, launcher, diagnostics});
  auto call_real = [&](const std::string& name, Json args) {
    std::optional<Answer> answer;
    real.dispatch(name, std::move(args), [&](Answer a) { answer = std::move(a); });
    // The answer must have arrived before dispatch returns, or this would read an empty optional;
    // the helper only fits an executor that runs work at once.
    return *answer;
  };
  // Only secret_set passes the refusal on; get and clear turn it into null.
  auto refused = call_real("secret_set", {{"key", ""}, {"value", "v"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), platform::EMPTY_NAME_TEXT);
  EXPECT_EQ(call_real("secret_get", {{"key", ""}}), Answer(Json(nullptr)));
  EXPECT_EQ(call_real("secret_clear", {{"key", ""}}), Answer(Json(nullptr)));
  EXPECT_EQ(call_real("secret_get", {{"key", "k"}}), Answer(Json(nullptr))) << "service failure reads as null";
  EXPECT_EQ(call_real("secret_clear", {{"key", "k"}}), Answer(Json(nullptr)));

  // Round trip, and the general commands reach the token's item under "auth-token".
  ASSERT_EQ(call("secret_set", {{"key", "k"}, {"value", "v1"}}), Answer(Json(nullptr)));
  EXPECT_EQ(call("secret_get", {{"key", "k"}}), Answer(Json("v1")));
  ASSERT_EQ(call("token_set", {{"token", "tok"}}), Answer(Json(nullptr)));
  EXPECT_EQ(call("secret_get", {{"key", "auth-token"}}), Answer(Json("tok")));
  // Removes the keychain item behind the token commands' back: token_get then answers null.
  EXPECT_EQ(call("secret_clear", {{"key", "auth-token"}}), Answer(Json(nullptr)));
  EXPECT_EQ(call("token_get"), Answer(Json(nullptr)));
  EXPECT_FALSE(call("secret_set", {{"key", "k"}})) << "value is required";
}

}  // namespace
}  // namespace korvane_drive_lib::testing

namespace korvane_drive_lib::testing {
namespace {

// Through the real secret service; runs under with-keyring.sh (a private, unlocked keyring).
TEST(TokenWithSecretService, SetGetClearRoundTrip) {
  // Comes before the environment is changed and a client is made, so a run without the private
  // keyring leaves the user's own one alone.
  if (std::getenv("KWD_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs with-keyring.sh";
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  auto keychain = platform::make_secret_service_keychain();
  TokenState state;
  std::ostringstream diagnostics;
  ASSERT_TRUE(token_set(state, *keychain, "account-token", API_BASE, diagnostics));
  EXPECT_EQ(secret_get(*keychain, "auth-token"), std::optional<std::string>{"account-token"});
  // An empty second state shows that the token comes from the keychain and is copied into the
  // state that asked.
  TokenState fresh;
  EXPECT_EQ(token_get(fresh, *keychain), std::optional<std::string>{"account-token"});
  EXPECT_EQ(fresh.token.with([](std::string& t) { return t; }).value(), "account-token");
  token_clear(state, *keychain, diagnostics);
  EXPECT_EQ(token_get(fresh, *keychain), std::nullopt);
  EXPECT_EQ(diagnostics.str(), "");
  ASSERT_TRUE(secret_set(*keychain, "other", "v"));
  EXPECT_EQ(secret_get(*keychain, "other"), std::optional<std::string>{"v"});
  secret_clear(*keychain, "other");
  EXPECT_EQ(secret_get(*keychain, "other"), std::nullopt);
}

}  // namespace
}  // namespace korvane_drive_lib::testing
