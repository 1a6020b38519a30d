// The download host: the update manifest offers a newer version with a well-formed entry per
// platform, switches off (names the app's own version) and back, and serves the files it names.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "kwd_test_service/service.hpp"

namespace {

using namespace kwd_test_service;
using nlohmann::json;

// Checks the update manifest over HTTP against a service started afresh in each test. Both tests
// read the manifest through one helper, which records a failure and returns null JSON when no
// reply arrives. One test follows the manifest's URLs to the files; the other changes the offer
// and reads the manifest again after each change.
json get_manifest(httplib::Client& client) {
  auto res = client.Get("/dl/drive/latest.json");
  EXPECT_TRUE(res);
  if (!res) return {};
  EXPECT_EQ(res->status, 200);
  // With exceptions turned off, a malformed body becomes a discarded value, so the caller's
  // is_object() check fails instead of the parse throwing.
  return json::parse(res->body, nullptr, false);
}

TEST(UpdateHost, ManifestOffersANewerVersionForEveryPlatformAndItsFileDownloads) {
  auto svc = TestService::start();
  httplib::Client client("127.0.0.1", svc->port());
  const json m = get_manifest(client);
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["version"], "1.2.0");
  EXPECT_TRUE(m["notes"].is_string());
  EXPECT_TRUE(m["pub_date"].is_string());
  for (const char* platform : {"linux-x86_64", "linux-aarch64"}) {
    const json& entry = m["platforms"][platform];
    ASSERT_TRUE(entry["url"].is_string()) << platform;
    ASSERT_TRUE(entry["signature"].is_string()) << platform;
    const std::string url = entry["url"];
    ASSERT_TRUE(url.starts_with(svc->base_url() + "/dl/drive/")) << url;
    // The client already holds host and port, so the base URL is cut off and only the path is
    // requested.
    auto file = client.Get(url.substr(svc->base_url().size()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_FALSE(file->body.empty());
  }
  EXPECT_EQ(svc->requests_for("GET", "/dl/drive/latest.json").size(), 1u);
}

TEST(UpdateHost, AdminSwitchTurnsTheOfferOffAndChangesTheVersion) {
  auto svc = TestService::start();
  httplib::Client client("127.0.0.1", svc->port());
  struct Case {
    const char* body;
    int status;
    const char* version;
  };
  // The order matters because the cases share one service: the three refused bodies expect 2.0.1,
  // the version set by the second case, which shows that a 400 leaves the offer untouched.
  for (const Case& c :
       {Case{R"({"available":false})", 200, "1.1.7"},
        Case{R"({"available":true,"version":"2.0.1","notes":"n"})", 200, "2.0.1"},
        Case{R"({"available":"yes"})", 400, "2.0.1"}, Case{R"([1])", 400, "2.0.1"}, Case{"not json", 400, "2.0.1"}}) {
    auto res = client.Post("/__admin/update", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body;
    EXPECT_EQ(get_manifest(client)["version"], c.version) << c.body;
  }
  svc->set_update_offer({.available = false});
  EXPECT_EQ(get_manifest(client)["version"], "1.1.7");
  auto missing = client.Get("/dl/drive/other.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
