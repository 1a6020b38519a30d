// The page's endpoints: sign-in, the demo account, lists, file operations and the change feed.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

using namespace kwd_test_service;
using nlohmann::json;

// Each test gets its own service filled with the demo account, so deletes and changed sign-in
// settings don't reach the next test. The header signs in calls made through call(); requests made
// directly on the client go without it.
class PageTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestService> svc = TestService::start({.demo = true});
  httplib::Client client{"127.0.0.1", svc->port()};
  httplib::Headers auth{{"Authorization", "Bearer " + std::string(demo_token)}};

  // Sends a request and parses the reply, which must be JSON whatever the status.
  json call(const std::string& method, const std::string& path, const std::string& body = "", int expected = 200) {
    // A method other than the four named is sent as DELETE. GET and DELETE ignore the body
    // argument.
    httplib::Result res = method == "GET"     ? client.Get(("/api" + path).c_str(), auth)
                          : method == "POST"  ? client.Post(("/api" + path).c_str(), auth, body, "application/json")
                          : method == "PATCH" ? client.Patch(("/api" + path).c_str(), auth, body, "application/json")
                          : method == "PUT"   ? client.Put(("/api" + path).c_str(), auth, body, "application/json")
                                              : client.Delete(("/api" + path).c_str(), auth);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and can't be
    // used in a function that returns json. With no reply the caller gets a null value.
    EXPECT_TRUE(res) << method << " " << path;
    if (!res) return {};
    EXPECT_EQ(res->status, expected) << method << " " << path << ": " << res->body;
    // Parsing with exceptions off turns bad text into a discarded value, so the failure message
    // can show the method, path and raw body.
    auto j = json::parse(res->body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << method << " " << path << " answered no JSON: " << res->body;
    return j;
  }

  // Takes the first folder with this name, asking the service directly and not over HTTP. An
  // unknown name gives an empty string.
  std::string folder_named(const std::string& name) {
    for (const auto& f : svc->folders(std::string(demo_token)))
      if (f.name == name) return f.id;
    return {};
  }
};

TEST_F(PageTest, PasswordSignInAndSecondFactor) {
  json bad = call("POST", "/auth/desktop/login", R"({"email":"demo@korvane.example","password":"nope"})", 401);
  EXPECT_TRUE(bad["message"].is_string());
  json ok = call("POST", "/auth/desktop/login", json{{"email", demo_email}, {"password", demo_password}}.dump());
  EXPECT_EQ(ok["token"], demo_token);
  EXPECT_EQ(ok["user"]["email"], demo_email);

  // Giving the account a second factor changes the answer to the same correct password: the login
  // then returns an mfaToken to continue with, and no session token.
  svc->set_sign_in(std::string(demo_token), std::string(demo_email), std::string(demo_password),
                   std::string(demo_second_factor));
  json step = call("POST", "/auth/desktop/login", json{{"email", demo_email}, {"password", demo_password}}.dump());
  ASSERT_EQ(step["mfaRequired"], true);
  EXPECT_FALSE(step.contains("token"));
  // A wrong code is refused but does not use up the mfaToken, as the next call succeeds with the
  // same one. Sign-in codes in the browser flow behave differently: one failed exchange spends
  // them.
  call("POST", "/auth/desktop/mfa", json{{"mfaToken", step["mfaToken"]}, {"code", "000000"}}.dump(), 401);
  json done =
      call("POST", "/auth/desktop/mfa", json{{"mfaToken", step["mfaToken"]}, {"code", demo_second_factor}}.dump());
  EXPECT_EQ(done["token"], demo_token);
}

TEST_F(PageTest, BrowserSignInChecksTheProofKey) {
  const std::string verifier = "a-verifier-of-enough-length-for-the-proof-key-0123456789";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The challenge is the SHA-256 of the verifier in URL-safe base64 without padding. The 32 digest
  // bytes encode to 44 characters plus the terminating zero that EVP_EncodeBlock writes, so 64 is
  // enough room; the returned length leaves out the zero. Removing the one '=' leaves 43
  // characters.
  std::string challenge(64, '\0');
  challenge.resize(
      static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(challenge.data()), digest, sizeof digest)));
  // Plain base64 uses '+' and '/', which have meanings of their own in a URL; the challenge goes
  // into the query unescaped.
  for (auto& ch : challenge) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (challenge.back() == '=') challenge.pop_back();

  // httplib does not follow redirects by default, so the test sees the 302 itself and nothing has
  // to listen on port 4567. The port picks the loopback address and the state comes back
  // unchanged.
  auto redirect = client.Get(("/desktop-auth?port=4567&state=s-1&code_challenge=" + challenge).c_str());
  ASSERT_TRUE(redirect);
  ASSERT_EQ(redirect->status, 302);
  auto location = redirect->get_header_value("Location");
  ASSERT_EQ(location.rfind("http://127.0.0.1:4567/?state=s-1&code=", 0), 0u) << location;
  // The code is the last parameter, so everything after "code=" belongs to it.
  auto code = location.substr(location.find("code=") + 5);
  call("POST", "/auth/desktop/exchange", json{{"code", code}, {"codeVerifier", "wrong"}}.dump(), 400);
  // A code is good for one exchange only, even a failed one.
  call("POST", "/auth/desktop/exchange", json{{"code", code}, {"codeVerifier", verifier}}.dump(), 400);
  // The code from the redirect is spent, so a new one is made directly in the service for the same
  // challenge. This shows that the verifier was right and the refusal above came from reuse.
  auto fresh = svc->add_sign_in_code(std::string(demo_token), challenge);
  json ok = call("POST", "/auth/desktop/exchange", json{{"code", fresh}, {"codeVerifier", verifier}}.dump());
  EXPECT_EQ(ok["token"], demo_token);
}

TEST_F(PageTest, EveryListAnswersJson) {
  const char* paths[] = {"/auth/me",
                         "/auth/mfa/status",
                         "/storage/usage",
                         "/storage/browse",
                         "/storage/search?q=photo",
                         "/storage/recent",
                         "/storage/starred",
                         "/storage/shared",
                         "/storage/shared-folders",
                         "/storage/shared-with-me",
                         "/storage/trash",
                         "/storage/changes?limit=500",
                         "/storage/breakdown",
                         "/storage/biggest?limit=50",
                         "/storage/duplicates",
                         "/storage/memories",
                         "/storage/memories/photos",
                         "/storage/memories/settings",
                         "/ingest/alias",
                         "/file-requests",
                         "/signatures",
                         "/signatures/entitlement"};
  // The checks are inside call(): status 200 and a body that parses as JSON. A new list endpoint
  // is covered by adding its path to the array.
  for (const char* p : paths) call("GET", p);
  // These counts come from the demo content, so a change to the demo files has to be matched here.
  EXPECT_EQ(call("GET", "/storage/search?q=photo")["files"].size(), 6u);
  EXPECT_EQ(call("GET", "/storage/trash")["files"].size(), 1u);
  EXPECT_EQ(call("GET", "/storage/duplicates")["groups"].size(), 1u);
  EXPECT_FALSE(call("GET", "/storage/memories").empty());
  EXPECT_EQ(call("GET", "/storage/starred")["files"].size(), 1u);
}

TEST_F(PageTest, DemoPicturesArePngsWithThumbnails) {
  json photos = call("GET", "/storage/browse?folderId=" + folder_named("Photos"));
  ASSERT_EQ(photos["files"].size(), 3u);
  for (const auto& f : photos["files"]) {
    ASSERT_TRUE(f["thumbUrl"].is_string());
    std::string url = f["thumbUrl"];
    // Cuts the absolute URL down to its path. The request carries no Authorization header, so the
    // URL alone must be enough to fetch the thumbnail.
    auto res = client.Get(url.substr(url.find("/obj/")));
    ASSERT_TRUE(res);
    // The eight bytes every PNG starts with.
    EXPECT_EQ(res->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }
}

TEST_F(PageTest, TrashRestoreAndForever) {
  std::string docs = folder_named("Documents");
  json listing = call("GET", "/storage/browse?folderId=" + docs);
  std::string id = listing["files"][0]["id"];
  call("DELETE", "/storage/files/" + id);
  // The service's own list leaves out files in the Trash, so the file must be gone from it
  // although it can still be restored.
  auto live = svc->files(std::string(demo_token));
  EXPECT_TRUE(std::none_of(live.begin(), live.end(), [&](const StoredFile& f) { return f.id == id; }));
  call("POST", "/storage/files/" + id + "/restore");
  // Compared with the listing taken before the delete, so the check does not depend on how many
  // demo files the folder has.
  EXPECT_EQ(call("GET", "/storage/browse?folderId=" + docs)["files"].size(), listing["files"].size());
  // The file is back in the folder at this point and is not deleted by itself again. Emptying the
  // Trash must therefore remove it along with its folder.
  call("DELETE", "/storage/folders/" + docs);
  call("GET", "/storage/browse?folderId=" + docs, "", 404);
  call("POST", "/storage/trash/empty");
  EXPECT_FALSE(svc->file(id));
  EXPECT_EQ(call("GET", "/storage/trash")["folders"].size(), 0u);
}

// A folder lists the files that are in it now: moved in, moved out, back at the top after a
// restore whose folder is in the Trash.
TEST_F(PageTest, FolderListingFollowsMovesAndRestores) {
  const std::string token(demo_token);
  const std::string a = svc->add_folder(token, "", "A"), b = svc->add_folder(token, "", "B");
  const std::string id = svc->add_file(token, a, "moving.txt", "m");
  // An empty id leaves out the folderId parameter, which lists the top level.
  const auto names_in = [&](const std::string& folder) {
    const json listing = call("GET", "/storage/browse" + (folder.empty() ? "" : "?folderId=" + folder));
    std::vector<std::string> names;
    for (const auto& f : listing["files"]) names.push_back(f["name"]);
    return names;
  };
  EXPECT_EQ(names_in(a), std::vector<std::string>{"moving.txt"});
  call("PATCH", "/storage/files/" + id + "/move", json{{"folderId", b}}.dump());
  EXPECT_TRUE(names_in(a).empty());
  EXPECT_EQ(names_in(b), std::vector<std::string>{"moving.txt"});
  // The order matters: the file goes to the Trash first and its folder after it, so the restore
  // finds the folder still in the Trash and has to put the file at the top.
  call("DELETE", "/storage/files/" + id);
  EXPECT_TRUE(names_in(b).empty());
  call("DELETE", "/storage/folders/" + b);
  call("POST", "/storage/files/" + id + "/restore");
  const auto top = names_in("");
  // Looks for the name instead of comparing the whole list, since the demo account can have files
  // of its own at the top.
  EXPECT_NE(std::find(top.begin(), top.end(), "moving.txt"), top.end());
  // The file is live again after the restore, so this deletes it for good without a stop in the
  // Trash.
  call("DELETE", "/storage/files/" + id + "/permanent");
  const auto after = names_in("");
  EXPECT_EQ(std::find(after.begin(), after.end(), "moving.txt"), after.end());
}

TEST_F(PageTest, ChangeFeedPagesAndReportsDeletes) {
  // The demo content must amount to more than three changes, or hasMore would be false here.
  json first = call("GET", "/storage/changes?limit=3");
  EXPECT_EQ(first["changes"].size(), 3u);
  EXPECT_EQ(first["hasMore"], true);
  std::string cursor = first["nextCursor"];
  json rest = call("GET", "/storage/changes?since=" + cursor + "&limit=500");
  EXPECT_EQ(rest["hasMore"], false);
  // Once everything has been read, the cursor marks the present end of the feed. Reading from it
  // later gives just the changes made below.
  std::string end = rest["nextCursor"];
  std::string id = svc->add_file(std::string(demo_token), "", "new.txt", "n");
  call("PATCH", "/storage/files/" + id + "/rename", R"({"name":"renamed.txt"})");
  call("DELETE", "/storage/files/" + id);
  json feed = call("GET", "/storage/changes?since=" + end + "&limit=500");
  // Adding, renaming and deleting one file gives three entries in that order; they are not merged
  // into a final state.
  ASSERT_EQ(feed["changes"].size(), 3u);
  EXPECT_EQ(feed["changes"][0]["op"], "upsert");
  EXPECT_EQ(feed["changes"][1]["name"], "renamed.txt");
  // The two steps follow each other at once, yet their timestamps must differ.
  EXPECT_NE(feed["changes"][0]["updatedAt"], feed["changes"][1]["updatedAt"]);
  EXPECT_EQ(feed["changes"][2]["op"], "delete");
  EXPECT_TRUE(feed["changes"][2]["parentId"].is_null());
}

TEST_F(PageTest, CompressThenExtract) {
  std::string a = svc->add_file(std::string(demo_token), "", "a.txt", "alpha");
  std::string b = svc->add_file(std::string(demo_token), "", "b.txt", "beta");
  // In nlohmann's lists, pairs that start with a string become object members, while {a, b} holds
  // two plain strings and so stays an array. The name is sent without an ending and comes back
  // with ".zip".
  json zip = call("POST", "/storage/compress", json{{"ids", {a, b}}, {"name", "both"}}.dump(), 201);
  EXPECT_EQ(zip["name"], "both.zip");
  std::string target = svc->add_folder(std::string(demo_token), "", "Out");
  json out = call("POST", "/storage/files/" + std::string(zip["id"]) + "/extract", json{{"folderId", target}}.dump());
  EXPECT_EQ(out["count"], 2);
  json listing = call("GET", "/storage/browse?folderId=" + target);
  ASSERT_EQ(listing["files"].size(), 2u);
  // Relies on a.txt being listed before b.txt.
  EXPECT_EQ(svc->file_content(listing["files"][0]["id"]), "alpha");
}

TEST_F(PageTest, SharingMembersAndVersions) {
  std::string docs = folder_named("Documents");
  json link = call("POST", "/storage/folders/" + docs + "/share", R"({"expiresInDays":7,"password":"pw"})");
  EXPECT_TRUE(link["token"].is_string());
  EXPECT_EQ(link["hasPassword"], true);
  EXPECT_TRUE(link["expiresAt"].is_string());
  svc->add_account("friend");
  // No account has this address, so the member is added as a pending invite. The list then has two
  // entries, and one again after the invite is withdrawn through its own path with the id returned
  // here.
  json member =
      call("POST", "/storage/folders/" + docs + "/members", R"({"email":"nobody@x.example","role":"EDITOR"})", 201);
  EXPECT_EQ(member["pending"], true);
  EXPECT_EQ(call("GET", "/storage/folders/" + docs + "/members").size(), 2u);
  call("DELETE", "/storage/folders/" + docs + "/invites/" + std::string(member["id"]));
  EXPECT_EQ(call("GET", "/storage/folders/" + docs + "/members").size(), 1u);

  std::string id = svc->add_file(std::string(demo_token), "", "v.txt", "one");
  // Replacing takes three steps: ask for an upload URL, PUT the bytes there, then confirm with the
  // returned key. The announced size, 3, matches "two".
  json up = call("POST", "/storage/files/" + id + "/replace-url", R"({"mimeType":"text/plain","size":3})");
  std::string url = up["url"];
  ASSERT_EQ(client.Put(url.substr(url.find("/obj/")), "two", "text/plain")->status, 200);
  call("POST", "/storage/files/" + id + "/replace-confirm", json{{"key", up["key"]}}.dump());
  json versions = call("GET", "/storage/files/" + id + "/versions");
  // The version list holds the replaced content and not the current one, so a single replacement
  // gives a single entry. Restoring that entry brings "one" back.
  ASSERT_EQ(versions["versions"].size(), 1u);
  std::string vid = versions["versions"][0]["id"];
  call("POST", "/storage/files/" + id + "/versions/" + vid + "/restore");
  EXPECT_EQ(svc->file_content(id), "one");
}

}  // namespace
