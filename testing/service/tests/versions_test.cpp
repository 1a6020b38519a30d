// Earlier versions as the page lists and restores them, and the admin seeding of files and versions.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

namespace {

using namespace kwd_test_service;
using nlohmann::json;

class VersionsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestService> svc = TestService::start();
  httplib::Client client{"127.0.0.1", svc->port()};
  Account acc = svc->add_account("tok-v");
  httplib::Headers auth{{"Authorization", "Bearer tok-v"}};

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
  EXPECT_TRUE(svc->add_version("no-such-file", "x").empty());

  json list = get("/storage/files/" + id + "/versions");
  ASSERT_EQ(list["versions"].size(), 2u);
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

}  // namespace
