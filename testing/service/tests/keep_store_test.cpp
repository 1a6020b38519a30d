// A service that keeps its store in its data folder: what one run made, the next run finds; the demo
// account is not seeded twice; an unreadable kept store stops the start instead of being replaced.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kwd_test_service/service.hpp"

namespace {

using namespace kwd_test_service;
using nlohmann::json;

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kwd-keep-store-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

Options kept(const std::filesystem::path& dir) { return {.demo = true, .data_dir = dir, .keep_store = true}; }

httplib::Headers demo_auth() { return {{"Authorization", "Bearer " + std::string(demo_token)}}; }

json top_folder_names(TestService& svc) {
  httplib::Client client("127.0.0.1", svc.port());
  auto res = client.Get("/api/storage/browse", demo_auth());
  EXPECT_TRUE(res && res->status == 200);
  if (!res) return {};
  const json listing = json::parse(res->body);
  json names = json::array();
  for (const json& f : listing["folders"]) names.push_back(f["name"]);
  return names;
}

TEST(KeepStore, WhatOneRunMadeTheNextRunFinds) {
  TempFolder dir;
  json before;
  {
    auto svc = TestService::start(kept(dir.path));
    httplib::Client client("127.0.0.1", svc->port());
    auto made = client.Post("/api/storage/folders", demo_auth(), R"({"name":"Kept between runs"})", "application/json");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
    before = top_folder_names(*svc);
  }
  auto again = TestService::start(kept(dir.path));
  const json after = top_folder_names(*again);
  EXPECT_EQ(after, before);
  EXPECT_NE(std::find(after.begin(), after.end(), "Kept between runs"), after.end());
  // The demo account was found, not seeded again beside itself.
  std::size_t kept_count = 0;
  for (const json& name : after) kept_count += name == "Kept between runs";
  EXPECT_EQ(kept_count, 1u);
}

TEST(KeepStore, AServiceThatDoesNotKeepStartsAfreshInTheSameFolder) {
  TempFolder dir;
  {
    auto svc = TestService::start(kept(dir.path));
    httplib::Client client("127.0.0.1", svc->port());
    ASSERT_TRUE(client.Post("/api/storage/folders", demo_auth(), R"({"name":"Only kept"})", "application/json"));
  }
  auto fresh = TestService::start({.demo = true, .data_dir = dir.path});
  const json names = top_folder_names(*fresh);
  EXPECT_EQ(std::find(names.begin(), names.end(), "Only kept"), names.end());
}

TEST(KeepStoreDeathTest, AnUnreadableKeptStoreStopsTheStartAndStaysAsItWas) {
  TempFolder dir;
  { std::ofstream(dir.path / "store.json") << "{not json"; }
  EXPECT_EXIT(TestService::start(kept(dir.path)), ::testing::ExitedWithCode(1), "not readable");
  std::ifstream in(dir.path / "store.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{not json");
}

}  // namespace
