// The change feed: paging by cursor and limit, one account's changes only, deletes with the last
// name and parent, and a new updatedAt on every change, content replacement included.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace {

using namespace kwd_test_service;
using nlohmann::json;

// Reads an account's change feed over HTTP and checks its paging, its isolation between accounts
// and the entries it records. Changes are made either directly on the service object or by API
// requests through send; read_all then follows nextCursor from page to page until hasMore is no
// longer true. Tests that care about a few changes first take end_cursor, so that the set-up
// before it stays out of what they read. The service member comes first because the account and
// the client's port are taken from it.
class ChangeFeedTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestService> svc = TestService::start();
  Account acc = svc->add_account("feed-tok");
  httplib::Client client{"127.0.0.1", svc->port()};
  httplib::Headers auth{{"Authorization", "Bearer feed-tok"}};

  // Returns the parsed reply after checking the status, or a null json when there was no answer.
  // The error text names the target, since read_all calls this many times.
  json get(const std::string& target, int expected = 200) {
    auto res = client.Get(("/api" + target).c_str(), auth);
    EXPECT_TRUE(res) << target;
    if (!res) return {};
    EXPECT_EQ(res->status, expected) << target << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  // A method other than PATCH or POST is sent as DELETE, and body is then not used. No answer
  // gives 0, which no HTTP status equals, so the callers' comparison with 200 fails.
  int send(const std::string& method, const std::string& target, const std::string& body = "{}") {
    auto res = method == "PATCH"  ? client.Patch(("/api" + target).c_str(), auth, body, "application/json")
               : method == "POST" ? client.Post(("/api" + target).c_str(), auth, body, "application/json")
                                  : client.Delete(("/api" + target).c_str(), auth);
    return res ? res->status : 0;
  }

  // Every change after cursor, read in pages of limit.
  json read_all(std::string cursor, int limit, int* pages = nullptr) {
    json all = json::array();
    // Counts pages from 1, so the last value of n is the number of requests made.
    for (int n = 1;; ++n) {
      // An empty cursor leaves since out altogether, which reads the feed from its beginning.
      json page =
          get("/storage/changes?" + (cursor.empty() ? "" : "since=" + cursor + "&") + "limit=" + std::to_string(limit));
      for (const auto& e : page["changes"]) all.push_back(e);
      // Taken from the last reply even when that page was empty. A reply without a string here
      // makes get throw, so a bad page ends the test instead of repeating the loop.
      cursor = page["nextCursor"].get<std::string>();
      // Compared with true rather than converted, so a missing or null hasMore also ends the
      // reading.
      if (page["hasMore"] != true) {
        if (pages) *pages = n;
        return all;
      }
    }
  }

  // The place after everything recorded so far. It asks for one page only, so it relies on the
  // feed being short enough to fit in it.
  std::string end_cursor() { return get("/storage/changes?limit=5000")["nextCursor"]; }
};

TEST_F(ChangeFeedTest, PagesByCursorAndLimitAndShowsOnlyTheAccountsOwnChanges) {
  svc->add_account("other-tok");
  std::string docs = svc->add_folder("feed-tok", acc.root_folder_id, "Docs");
  for (int i = 0; i < 7; ++i) svc->add_file("feed-tok", docs, "f" + std::to_string(i) + ".txt", "x");
  // Added last and to another account, so an unfiltered feed would show it as a ninth entry.
  svc->add_file("other-tok", "", "not-mine.txt", "y");
  int pages = 0;
  json all = read_all("", 3, &pages);
  ASSERT_EQ(all.size(), 8u);  // the folder and seven files
  // Eight changes at three a page come as 3, 3 and 2.
  EXPECT_EQ(pages, 3);
  // Changes come oldest first: the folder was made before its files.
  EXPECT_EQ(all[0]["type"], "folder");
  for (const auto& e : all) EXPECT_NE(e["name"], "not-mine.txt");

  // An exact last page says no more follows; a read at the end answers nothing and keeps the cursor.
  json exact = get("/storage/changes?limit=8");
  EXPECT_EQ(exact["hasMore"], false);
  json after = get("/storage/changes?since=" + exact["nextCursor"].get<std::string>() + "&limit=8");
  EXPECT_EQ(after["changes"].size(), 0u);
  // Keeping the cursor lets a client that polls go on asking from the same place until something
  // new comes.
  EXPECT_EQ(after["nextCursor"], exact["nextCursor"]);
}

TEST_F(ChangeFeedTest, RefusesMalformedCursorsAndLimits) {
  // "12abc" starts with a valid number, so the whole text has to be checked, not just its first
  // digits.
  for (const char* query : {"since=abc", "since=12abc", "since=-1", "limit=0", "limit=-5", "limit=x"}) {
    json reply = get(std::string("/storage/changes?") + query, 400);
    EXPECT_TRUE(reply["message"].is_string()) << query;
  }
  // The list is empty because nothing was done on the account yet; making the account itself puts
  // no entry in its feed.
  EXPECT_EQ(get("/storage/changes?limit=999999")["changes"].size(), 0u);  // clamped, still answered
}

TEST_F(ChangeFeedTest, DeletesCarryTheLastNameAndParent) {
  std::string docs = svc->add_folder("feed-tok", acc.root_folder_id, "Docs");
  std::string id = svc->add_file("feed-tok", docs, "old.txt", "x");
  // Taken after the folder and the file were made, so exactly the rename and the delete follow it.
  std::string cursor = end_cursor();
  ASSERT_EQ(send("PATCH", "/storage/files/" + id + "/rename", R"({"name":"last.txt"})"), 200);
  ASSERT_EQ(send("DELETE", "/storage/files/" + id), 200);
  json feed = read_all(cursor, 500);
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[1]["op"], "delete");
  EXPECT_EQ(feed[1]["id"], id);
  // The name from the rename, not "old.txt": the entry has to keep what the file was called when
  // it went.
  EXPECT_EQ(feed[1]["name"], "last.txt");
  EXPECT_EQ(feed[1]["parentId"], docs);
}

TEST_F(ChangeFeedTest, EveryChangeCarriesANewUpdatedAt) {
  std::string docs = svc->add_folder("feed-tok", acc.root_folder_id, "Docs");
  std::string id = svc->add_file("feed-tok", docs, "a.txt", "same");
  std::string cursor = end_cursor();

  // New content of the same size.
  auto start =
      client.Post(("/api/storage/files/" + id + "/replace-url").c_str(), auth, R"({"size":4})", "application/json");
  ASSERT_TRUE(start);
  ASSERT_EQ(start->status, 200) << start->body;
  // The reply gives both the address for the bytes and the key that the confirm needs later.
  json target = json::parse(start->body);
  std::string url = target["url"];
  // A client of its own that is never given the token headers, as the bytes go to a signed
  // address.
  httplib::Client storage{"127.0.0.1", svc->port()};
  auto put =
      storage.Put(url.substr(url.find('/', std::string("http://").size())).c_str(), "SAME", "application/octet-stream");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200);
  ASSERT_EQ(send("POST", "/storage/files/" + id + "/replace-confirm", json{{"key", target["key"]}}.dump()), 200);
  // The folder to the Trash and back lists the file twice more.
  ASSERT_EQ(send("DELETE", "/storage/folders/" + docs), 200);
  ASSERT_EQ(send("POST", "/storage/folders/" + docs + "/restore"), 200);

  // A set keeps equal stamps once, so its size equals the number of changes only if no two stamps
  // are the same.
  std::set<std::string> stamps;
  int file_changes = 0;
  for (const auto& e : read_all(cursor, 500)) {
    // The folder's own entries for the delete and the restore are in the feed too and are passed
    // over.
    if (e["id"] != id) continue;
    ++file_changes;
    stamps.insert(e["updatedAt"].get<std::string>());
    // The size stays 4 throughout, so a reader that compared sizes alone would miss the new
    // content; updatedAt is what tells it apart.
    EXPECT_EQ(e["size"], 4);
  }
  // One for the replaced content, one for the folder going to the Trash and one for its return.
  EXPECT_EQ(file_changes, 3);
  EXPECT_EQ(stamps.size(), 3u);
}

}  // namespace
