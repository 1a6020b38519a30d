// Fault injection and the request log.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace {

using namespace kwd_test_service;

// Scripts failures into the running service and checks what a client then sees, and what the
// service's request log and counters record. A fault is set with inject, in code or over the admin
// endpoint; a later request that matches its method, path and token uses it up, after which
// requests are served as usual. The tests therefore work in a fixed order: inject, send the
// request that meets the fault, then often send it again to see the normal answer. Service,
// account and client are made anew for each test, so faults and log entries do not carry over.
class FaultsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestService> svc = TestService::start();
  Account acc = svc->add_account("tok");
  httplib::Client client{"127.0.0.1", svc->port()};
  httplib::Headers auth{{"Authorization", "Bearer tok"}};
};

TEST_F(FaultsTest, StatusFaultAppliesToTheNextNMatchingRequests) {
  svc->inject({.method = "GET",
               .path = "/api/storage/browse",
               .action = fault::Status{503, R"({"message":"busy"})"},
               .count = 2});
  // The fault has a count of 2, so both rounds meet it and the request after the loop is the first
  // to be served.
  for (int i = 0; i < 2; ++i) {
    auto res = client.Get("/api/storage/browse", auth);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->body, R"({"message":"busy"})");
  }
  auto res = client.Get("/api/storage/browse", auth);
  EXPECT_EQ(res->status, 200);
  // Faulted requests are logged like the others.
  EXPECT_EQ(svc->requests_for("GET", "/api/storage/browse").size(), 3u);
}

TEST_F(FaultsTest, MethodAndPathMustMatch) {
  svc->inject({.method = "POST", .path = "/api/storage/browse", .action = fault::Status{}});
  // A path is matched whole unless another kind of match is named, so this one, though a prefix of
  // the requested path, has no effect.
  svc->inject({.path = "/api/storage/brow", .action = fault::Status{}});
  EXPECT_EQ(client.Get("/api/storage/browse", auth)->status, 200);
  // Neither fault was used and both would still be waiting, so they are cleared before the next
  // ones are set.
  svc->clear_faults();
  svc->inject({.path = "/api/storage/", .match = PathMatch::Prefix, .action = fault::Status{418}});
  EXPECT_EQ(client.Get("/api/storage/browse", auth)->status, 418);
  // The pattern is searched for within the path, so it needs no beginning, and $ ties it to the
  // end. A count of 0 means no limit: all three requests below meet it.
  svc->inject({.path = "download-url$", .match = PathMatch::Regex, .action = fault::Status{500}, .count = 0});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Get("/api/storage/files/x/download-url", auth)->status, 500);
  svc->clear_faults();
  // The plain answer for a file that does not exist, which shows that an unlimited fault ends only
  // when it is cleared.
  EXPECT_EQ(client.Get("/api/storage/files/x/download-url", auth)->status, 404);
}

TEST_F(FaultsTest, ATokenScopedFaultOnlyMeetsRequestsWithThatToken) {
  svc->add_account("other");
  svc->inject({.path = "/api/storage/browse", .action = fault::Status{503}, .token = "other"});
  // A request with another token is served and does not use the fault up: it is still there two
  // requests later.
  EXPECT_EQ(client.Get("/api/storage/browse", auth)->status, 200);
  // With no token at all the fault is not met either, and the usual 401 comes back.
  EXPECT_EQ(client.Get("/api/storage/browse")->status, 401);
  EXPECT_EQ(client.Get("/api/storage/browse", {{"Authorization", "Bearer other"}})->status, 503);
  // No count was given, so the fault held for one request only.
  EXPECT_EQ(client.Get("/api/storage/browse", {{"Authorization", "Bearer other"}})->status, 200);
}

TEST_F(FaultsTest, CloseBeforeReplyGivesNoStatus) {
  svc->inject({.path = "/api/storage/browse", .action = fault::CloseBeforeReply{}});
  auto res = client.Get("/api/storage/browse", auth);
  // The connection ends with no status line, so httplib reports an error and there is no response
  // to look at.
  EXPECT_FALSE(res);
  auto again = client.Get("/api/storage/browse", auth);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(FaultsTest, CloseBeforeReplyDuringAnObjectPut) {
  auto url = svc->signed_url("PUT", "k");
  // Cut from "/obj/" onwards, which keeps any query of the signed address as part of the target.
  auto target = url.substr(url.find("/obj/"));
  svc->inject({.method = "PUT", .path = "/obj/", .match = PathMatch::Prefix, .action = fault::CloseBeforeReply{}});
  // 4 << 20 is 4 MiB, large enough for the body to take many reads while the connection is being
  // closed.
  EXPECT_FALSE(client.Put(target, std::string(4 << 20, 'x'), "application/octet-stream"));
  // A broken PUT must not leave an object behind, not even a partial one.
  EXPECT_TRUE(svc->objects().empty());
  // The same signed address is used again: the failed try has not spent it, so a client may simply
  // repeat the PUT.
  auto res = client.Put(target, "ok", "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(FaultsTest, CutBodyAfterSendsFullLengthButFewerBytes) {
  std::string id = svc->add_file("tok", "", "f.bin", std::string(100000, 'z'));
  // Signed directly for the file's stored key, so the fault meets the object request with no API
  // call before it.
  auto url = svc->signed_url("GET", svc->file(id)->key);
  svc->inject({.method = "GET", .path = "/obj/", .match = PathMatch::Prefix, .action = fault::CutBodyAfter{1000}});
  std::string length;
  size_t got = 0;
  auto res = client.Get(
      url.substr(url.find("/obj/")),
      [&](const httplib::Response& r) {
        // This callback runs once the headers are in and before any of the body, so the announced
        // length can be kept although the request as a whole fails. Returning true lets the
        // transfer go on.
        length = r.get_header_value("Content-Length");
        return true;
      },
      [&](const char*, size_t len) {
        // Counts what really arrives, which must be the 1000 bytes of the fault and not the 100000
        // announced.
        got += len;
        return true;
      });
  EXPECT_FALSE(res);  // the body broke off
  EXPECT_EQ(length, "100000");
  EXPECT_EQ(got, 1000u);

  // API replies can be cut too.
  svc->inject({.path = "/api/storage/browse", .action = fault::CutBodyAfter{3}});
  EXPECT_FALSE(client.Get("/api/storage/browse", auth));
}

TEST_F(FaultsTest, DelayThenServe) {
  svc->inject({.path = "/api/storage/browse", .action = fault::Delay{std::chrono::milliseconds(150)}});
  // Taken before the request is sent, from a clock that is not changed by adjustments of the
  // system time, so the measured span covers the whole wait.
  auto start = std::chrono::steady_clock::now();
  auto res = client.Get("/api/storage/browse", auth);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(FaultsTest, DelayedRequestIsLoggedBeforeItsWaitAndOnce) {
  const std::string body = R"({"name":"Slow","parentId":null})";
  // A client that gives up during the wait finds its try in the log at once, body and all.
  svc->inject({.method = "POST", .path = "/api/storage/folders", .action = fault::Delay{std::chrono::seconds(3)}});
  // A client of its own, so the short timeout does not apply to the fixture's client, which is
  // used further down.
  httplib::Client impatient{"127.0.0.1", svc->port()};
  // 300 ms against a delay of 3 s: the client gives up while the service is still waiting.
  impatient.set_read_timeout(std::chrono::milliseconds(300));
  EXPECT_FALSE(impatient.Post("/api/storage/folders", auth, body, "application/json"));
  // Read right after the client gave up, well before the wait ends, so an entry written only when
  // the request is served would not be here yet.
  auto log = svc->requests_for("POST", "/api/storage/folders");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, body);

  // A request served after its wait is logged once, not again when it is served.
  svc->clear_requests();
  svc->inject(
      {.method = "POST", .path = "/api/storage/folders", .action = fault::Delay{std::chrono::milliseconds(100)}});
  auto res = client.Post("/api/storage/folders", auth, body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_LT(res->status, 300) << res->body;
  EXPECT_EQ(svc->requests_for("POST", "/api/storage/folders").size(), 1u);
}

TEST_F(FaultsTest, LogKeepsHeadersLowerCasedAndQuery) {
  client.Get("/api/storage/browse?folderId=abc%20d",
             httplib::Headers{{"Authorization", "Bearer tok"}, {"X-Custom", "V"}});
  auto log = svc->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/storage/browse");
  // The query is kept as it was sent, with %20 not decoded, so a test can check a client's own
  // escaping.
  EXPECT_EQ(log[0].query, "folderId=abc%20d");
  EXPECT_EQ(log[0].target, "/api/storage/browse?folderId=abc%20d");
  // Sent as "X-Custom" and found in lower case.
  EXPECT_EQ(log[0].header("x-custom"), "V");
  // The log is meant to show what the client sent, so an entry the server side adds about the peer
  // has no place in it.
  EXPECT_FALSE(log[0].has_header("remote_addr"));
  svc->clear_requests();
  EXPECT_TRUE(svc->requests().empty());
}

TEST_F(FaultsTest, PreflightAndCorsForThePageOrigins) {
  for (std::string origin : {"kwd://app", "http://localhost:5173"}) {
    httplib::Headers h{{"Origin", origin}, {"Access-Control-Request-Method", "PATCH"}};
    // Sent without a token, as browsers send preflights without credentials, and for a file that
    // does not exist: the answer must depend on neither.
    auto pre = client.Options("/api/storage/files/x/rename", h);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->status, 204);
    // The origin itself is echoed, so each of the two page origins gets its own value back.
    EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
    auto res = client.Get("/api/storage/browse", httplib::Headers{{"Origin", origin}, {"Authorization", "Bearer tok"}});
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
  }
  auto other = client.Get("/api/storage/browse",
                          httplib::Headers{{"Origin", "https://evil.example"}, {"Authorization", "Bearer tok"}});
  // The request carries a good token and is answered, but without this header a browser does not
  // let the page read the reply.
  EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin"));
}

TEST_F(FaultsTest, AdminEndpointsScriptFaultsAndReadTheLog) {
  auto set = client.Post(
      "/__admin/faults",
      R"({"method":"GET","path":"/api/storage/","match":"prefix","status":502,"body":{"message":"x"},"count":1})",
      "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  // The count in the JSON is 1, so this request meets the fault and the next one is served.
  EXPECT_EQ(client.Get("/api/storage/browse", auth)->status, 502);
  EXPECT_EQ(client.Get("/api/storage/browse", auth)->status, 200);
  auto log = client.Get("/__admin/requests");
  ASSERT_TRUE(log);
  EXPECT_NE(log->body.find("\"/api/storage/browse\""), std::string::npos);
  EXPECT_EQ(log->body.find("__admin"), std::string::npos);  // admin calls are not logged
  // A fault with no path is refused with 400 instead of being taken as one that matches
  // everything.
  EXPECT_EQ(client.Post("/__admin/faults", R"({"status":500})", "application/json")->status, 400);
  client.Post("/__admin/reset", "", "application/json");
  EXPECT_TRUE(svc->requests().empty());
}

TEST_F(FaultsTest, EditFileChangesTheAccountAsTheRequestArrivesThenServesIt) {
  const std::string id = svc->add_file("tok", "", "a.txt", "first");
  // Asks for the versions anew on each call, so the states before and after an edit can be
  // compared.
  auto versions = [&] {
    return nlohmann::json::parse(client.Get("/api/storage/files/" + id + "/versions", auth)->body);
  };
  const auto before = versions()["current"];
  // Set up in code and over the admin endpoint alike.
  svc->inject({.method = "GET",
               .path = "/api/storage/files/" + id + "/download-url",
               .action = fault::EditFile{id, "second!"}});
  auto res = client.Get("/api/storage/files/" + id + "/download-url", auth);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // "second!" has 7 bytes where "first" had 5, so the reply was made from the edited file.
  EXPECT_EQ(nlohmann::json::parse(res->body)["size"], 7);  // served after the change
  EXPECT_EQ(svc->file_content(id), "second!");
  const auto after = versions()["current"];
  EXPECT_NE(after["updatedAt"], before["updatedAt"]);
  ASSERT_EQ(
      client
          .Post("/__admin/faults", R"({"path":"/api/storage/browse","editFile":")" + id + R"(","content":"third"})",
                "application/json")
          ->status,
      200);
  EXPECT_EQ(client.Get("/api/storage/browse", auth)->status, 200);
  EXPECT_EQ(svc->file_content(id), "third");
  // Two edits leave two earlier contents in the list; the newest is reported apart from them,
  // under "current".
  EXPECT_EQ(versions()["versions"].size(), 2u);
  // Each change is in the feed.
  auto feed = nlohmann::json::parse(client.Get("/api/storage/changes", auth)->body)["changes"];
  int upserts = 0;
  for (const auto& e : feed) upserts += e["id"] == id ? 1 : 0;
  // One entry for adding the file and one for each of the two edits.
  EXPECT_EQ(upserts, 3);
  // An edit of an unknown id reports false.
  EXPECT_FALSE(svc->edit_file("nope", "x"));
}

// The counts that benchmarks read: a kept connection is one connection for many requests.
TEST_F(FaultsTest, StatsCountAcceptedConnectionsAndServedRequests) {
  // The plain client does not keep its connection, so each look-up opens one, and that one is part
  // of the count.
  const auto stats = [&] { return nlohmann::json::parse(client.Get("/__admin/stats")->body); };
  // This look-up's own connection is already in its figures, so only the later look-up adds to the
  // difference.
  const auto before = stats();
  // Making the client opens nothing yet; it connects at its first request and keeps that
  // connection for the other two.
  httplib::Client kept{"127.0.0.1", svc->port()};
  kept.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kept.Get("/api/storage/browse", auth)->status, 200);
  const auto after = stats();
  // The kept client's one connection, and one of the plain client's for each look-up of the stats.
  EXPECT_EQ(after["connections"].get<int>() - before["connections"].get<int>(), 2);
  EXPECT_EQ(after["requests"].get<int>() - before["requests"].get<int>(), 3) << "admin requests are not counted";
  // No request is made between the last look-up and this line, so the counter read in code must
  // equal the reported one.
  EXPECT_EQ(svc->connections_accepted(), after["connections"].get<std::uint64_t>());
}

}  // namespace
