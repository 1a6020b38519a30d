// Earlier versions as the page lists and restores them, and the admin seeding of files and versions.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

namespace {

using namespace kwd_test_service;
using nlohmann::json;

// Runs the version and storage endpoints against a service started for each test, with one account
// whose token goes out as a bearer header. Tests seed files and versions directly on the service
// object or through the admin endpoints, act through the HTTP API, then compare the replies with
// the content and sizes they seeded. Byte counts are the main evidence, so the lengths of the
// seeded strings matter.
class VersionsTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, and both the client and the account need the
  // running service, so this one has to stay first.
  std::unique_ptr<TestService> svc = TestService::start();
  httplib::Client client{"127.0.0.1", svc->port()};
  Account acc = svc->add_account("tok-v");
  httplib::Headers auth{{"Authorization", "Bearer tok-v"}};

  // Takes a path without the /api prefix and sends the account's header. A wrong status is
  // recorded but doesn't stop the test, and a missing reply yields null JSON.
  json get(const std::string& path) {
    auto res = client.Get(("/api" + path).c_str(), auth);
    EXPECT_TRUE(res && res->status == 200) << path;
    return res ? json::parse(res->body, nullptr, false) : json();
  }
};

TEST_F(VersionsTest, ListsSizeLabelAndDateNewestFirstWithoutAName) {
  auto id = svc->add_file("tok-v", "", "notes.txt", "current text");
  svc->add_version(id, "one", "");
  auto labelled = svc->add_version(id, "second!", "Before edit");
  ASSERT_FALSE(labelled.empty());
  // Seeding a version for an unknown file reports failure through an empty id, which is why the
  // real id is checked for emptiness just above.
  EXPECT_TRUE(svc->add_version("no-such-file", "x").empty());

  json list = get("/storage/files/" + id + "/versions");
  ASSERT_EQ(list["versions"].size(), 2u);
  // Index 0 is the version added last: "second!" has 7 bytes, while the current content, "current
  // text", has 12.
  const json& first = list["versions"][0];
  EXPECT_EQ(first["id"], labelled);
  EXPECT_EQ(first["size"], 7);
  EXPECT_EQ(first["label"], "Before edit");
  EXPECT_TRUE(first["versionedAt"].is_string());
  EXPECT_FALSE(first.contains("name"));
  EXPECT_FALSE(list["versions"][1].contains("label"));
  EXPECT_EQ(list["current"]["size"], 12);
}

TEST_F(VersionsTest, RestoreMakesTheVersionCurrentAndKeepsTheOldContent) {
  auto id = svc->add_file("tok-v", "", "notes.txt", "current text");
  auto v = svc->add_version(id, "old", "Before edit");
  auto res =
      client.Post(("/api/storage/files/" + id + "/versions/" + v + "/restore").c_str(), auth, "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(svc->file_content(id), "old");
  json list = get("/storage/files/" + id + "/versions");
  // Restoring swaps the contents: "old" (3 bytes) becomes current and "current text" (12 bytes)
  // takes its place in the list, so the count stays at one.
  EXPECT_EQ(list["current"]["size"], 3);
  ASSERT_EQ(list["versions"].size(), 1u);
  EXPECT_EQ(list["versions"][0]["size"], 12);
}

TEST_F(VersionsTest, AdminSeedsFilesAndVersions) {
  auto folder = svc->add_folder("tok-v", "", "Docs");
  auto res = client.Post(
      "/__admin/files",
      json{
          {"token", "tok-v"}, {"folderId", folder}, {"name", "a.txt"}, {"content", "hello"}, {"mimeType", "text/plain"}}
          .dump(),
      "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto id = json::parse(res->body)["id"].get<std::string>();
  // Reads the file back from the service itself, so the admin reply isn't the only proof that
  // folder, type and content were stored.
  auto stored = svc->file(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->folder_id, folder);
  EXPECT_EQ(stored->mime_type, "text/plain");
  EXPECT_EQ(svc->file_content(id), "hello");

  res = client.Post("/__admin/versions", json{{"fileId", id}, {"content", "hi"}, {"label", "L"}}.dump(),
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(get("/storage/files/" + id + "/versions")["versions"][0]["label"], "L");

  // Bad input gets a clear refusal.
  struct Case {
    // Malformed JSON or a missing name expects 400, while a well-formed body that refers to an
    // unknown token, folder or file expects 404.
    const char* path;
    std::string body;
    int status;
  } cases[] = {
      {"/__admin/files", "not json", 400},
      {"/__admin/files", json{{"token", "nobody"}, {"name", "x"}}.dump(), 404},
      {"/__admin/files", json{{"token", "tok-v"}}.dump(), 400},
      {"/__admin/files", json{{"token", "tok-v"}, {"name", "x"}, {"folderId", "nope"}}.dump(), 404},
      {"/__admin/versions", json{{"fileId", "nope"}, {"content", "x"}}.dump(), 404},
  };
  for (const auto& c : cases) {
    auto r = client.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.body;
  }
}

// The bytes an account stores (its current contents and earlier versions) follow every change of a
// file, and an object is served with the type of the file whose content it is now.
TEST_F(VersionsTest, UsageAndServedTypeFollowEveryChange) {
  // Asks the API again at each call, so every expectation below sees the total after the latest
  // change.
  const auto used = [&] { return get("/storage/usage")["used"].get<std::uint64_t>(); };
  // Looks up the file's key at each call and fetches that object through a signed URL, without the
  // bearer header, so the result follows whichever object holds the current content.
  const auto served_type = [&](const std::string& file_id) {
    httplib::Client objects{"127.0.0.1", svc->port()};
    auto res = objects.Get(svc->signed_url("GET", svc->file(file_id)->key).substr(svc->base_url().size()).c_str());
    return res ? res->get_header_value("Content-Type") : std::string("no reply");
  };
  const auto id = svc->add_file("tok-v", "", "photo.png", "twelve bytes", "image/png");
  EXPECT_EQ(used(), 12u);
  const auto version = svc->add_version(id, "old");
  // 12 bytes of current content plus 3 for the version "old".
  EXPECT_EQ(used(), 15u);
  ASSERT_EQ(client
                .Post(("/api/storage/files/" + id + "/versions/" + version + "/restore").c_str(), auth, "",
                      "application/json")
                ->status,
            200);
  EXPECT_EQ(used(), 15u) << "the two contents swap places";
  EXPECT_EQ(served_type(id), "image/png") << "the restored content is the file's";
  // The id is read from the list again because, after the restore, the remaining version is the
  // former 12-byte content.
  const auto earlier = get("/storage/files/" + id + "/versions")["versions"][0]["id"].get<std::string>();
  ASSERT_EQ(client.Delete(("/api/storage/files/" + id + "/versions/" + earlier).c_str(), auth)->status, 200);
  // Deleting that version takes 12 from 15 and leaves the 3 bytes of "old".
  EXPECT_EQ(used(), 3u);
  const auto other = svc->add_file("tok-v", "", "notes.txt", "four", "text/plain");
  EXPECT_EQ(used(), 7u);
  // A new content through the API: the old one stays as a version.
  auto target = client.Post(("/api/storage/files/" + other + "/replace-url").c_str(), auth,
                            R"({"mimeType":"text/plain","size":6})", "application/json");
  ASSERT_TRUE(target && target->status == 200);
  // Replacing takes three steps in order: get a URL and key, PUT the bytes to that URL, then
  // confirm with the same key.
  const json url = json::parse(target->body);
  ASSERT_EQ(
      client.Put(url["url"].get<std::string>().substr(svc->base_url().size()).c_str(), "sixsix", "text/plain")->status,
      200);
  ASSERT_EQ(client
                .Post(("/api/storage/files/" + other + "/replace-confirm").c_str(), auth,
                      json{{"key", url["key"]}}.dump(), "application/json")
                ->status,
            200);
  // The 6 new bytes are added to the previous 7, since "four" still counts as an earlier version.
  EXPECT_EQ(used(), 13u);
  EXPECT_EQ(served_type(other), "text/plain");
  ASSERT_EQ(client.Delete(("/api/storage/files/" + id + "/permanent").c_str(), auth)->status, 200);
  // Permanent deletion of the first file removes its 3 bytes, leaving 4 + 6 for the other file's
  // version and current content.
  EXPECT_EQ(used(), 10u);
}

}  // namespace
