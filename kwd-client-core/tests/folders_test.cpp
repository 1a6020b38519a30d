// Remote folder look-up and creation against the local test service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwd_client_core/folders.hpp"
#include "kwd_test_service/service.hpp"

namespace ts = kwd_test_service;
namespace folders = kwd_client_core::folders;
using kwd_client_core::config::CoreConfig;
using kwd_client_core::config::XferError;

namespace {

// Each test gets its own service, account and request log. Expected ids are read from the service
// itself, so the client's answers are checked against what was really stored.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc = ts::TestService::start();
    // The account is kept for its root_folder_id: folders made at the top level carry that id as
    // parent_id, even though the client sends null for it.
    account = svc->add_account(token);
    cfg = CoreConfig{svc->api_base()};
  }

  // "GET /api/storage/browse?folderId=..." / "POST /api/storage/folders {...}" lines of the log.
  std::vector<std::string> wire() const {
    // The order of the log is kept, so a comparison with wire() checks the sequence of requests as
    // well as their number. The body is added only when there is one, which leaves no trailing
    // space on a GET.
    std::vector<std::string> out;
    for (const auto& r : svc->requests())
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }

  // Looks in the service's own folder list, which adds nothing to the request log. The first match
  // is returned, or an empty string when there is none; tests that build on the id assert that it
  // is not empty first.
  std::string id_of(const std::string& name, const std::string& parent) const {
    for (const auto& f : svc->folders(token))
      if (f.name == name && f.parent_id == parent) return f.id;
    return {};
  }

  std::unique_ptr<ts::TestService> svc;
  ts::Account account;
  std::string token = "tok-folders";
  CoreConfig cfg;
};

TEST_F(FoldersTest, EnsurePathCreatesEachLevelAndFillsTheCache) {
  folders::FolderCache cache;
  auto id = folders::ensure_path(cfg, token, std::nullopt, "a/b", cache);
  ASSERT_TRUE(id);
  // The result has two layers: the outer one tells success from failure, the inner one is empty
  // when the path ends at the account's root. Hence the double dereference for the id itself.
  ASSERT_TRUE(*id);
  // Top level: browse without folderId (the account's root), created with parentId null.
  const std::string a = id_of("a", account.root_folder_id);
  ASSERT_FALSE(a.empty());
  const std::string b = id_of("b", a);
  EXPECT_EQ(**id, b);
  // Each level is browsed before anything is created, and a level can only be browsed once its
  // parent's id is known. So a is created before the browse that looks for b.
  const std::vector<std::string> expected = {
      "GET /api/storage/browse",
      R"(POST /api/storage/folders {"name":"a","parentId":null})",
      "GET /api/storage/browse?folderId=" + a,
      R"(POST /api/storage/folders {"name":"b","parentId":")" + a + R"("})",
  };
  EXPECT_EQ(wire(), expected);
  // A key is the parent's key, a slash and the folder name. Without a root id the first parent key
  // is empty, which gives "/a" and then "/a/b".
  EXPECT_EQ(cache, (folders::FolderCache{{"/a", a}, {"/a/b", b}}));
  for (const auto& r : svc->requests()) EXPECT_EQ(r.header("authorization"), "Bearer " + token);

  // The same cache: only c costs requests.
  svc->clear_requests();
  // The cached "/a/b" supplies the parent id, so the log must show neither a browse of the root
  // nor one of a.
  auto c = folders::ensure_path(cfg, token, std::nullopt, "a/b/c", cache);
  ASSERT_TRUE(c);
  const std::string c_id = id_of("c", b);
  EXPECT_EQ(**c, c_id);
  EXPECT_EQ(wire(), (std::vector<std::string>{"GET /api/storage/browse?folderId=" + b,
                                              R"(POST /api/storage/folders {"name":"c","parentId":")" + b + R"("})"}));
  EXPECT_EQ(cache.at("/a/b/c"), c_id);

  // Existing folders are found, not created; "./a/./b/" is a/b.
  folders::FolderCache fresh;
  // An empty cache forces a look-up of both levels, and the missing POST lines prove that the
  // folders were matched by name.
  svc->clear_requests();
  auto again = folders::ensure_path(cfg, token, std::nullopt, "./a/./b/", fresh);
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, b);
  EXPECT_EQ(wire(), (std::vector<std::string>{"GET /api/storage/browse", "GET /api/storage/browse?folderId=" + a}));
  EXPECT_EQ(fresh, (folders::FolderCache{{"/a", a}, {"/a/b", b}}));
}

TEST_F(FoldersTest, RootIdPrefixesKeysAndNoComponentKeepsTheRoot) {
  // An empty parent puts the folder in the account's root.
  const std::string root = svc->add_folder(token, "", "Backups");
  folders::FolderCache cache;
  auto id = folders::ensure_path(cfg, token, root, "Photos/2024", cache);
  ASSERT_TRUE(id);
  const std::string photos = id_of("Photos", root);
  // With a root id the keys start with that id instead of an empty string, so equal relative paths
  // below different roots do not collide in one cache.
  EXPECT_EQ(cache, (folders::FolderCache{{root + "/Photos", photos}, {root + "/Photos/2024", **id}}));

  svc->clear_requests();
  for (const char* rel : {"", ".", "./", "//"}) {
    if (std::string_view(rel) == "//") continue;  // a leading "/" is a folder name (below)
    auto same = folders::ensure_path(cfg, token, root, rel, cache);
    ASSERT_TRUE(same);
    // With nothing to walk, the caller's root comes back unchanged. Without a root the call still
    // succeeds but holds no id, which is not an error.
    EXPECT_EQ(*same, std::optional<std::string>(root)) << rel;
    auto none = folders::ensure_path(cfg, token, std::nullopt, rel, cache);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << rel;
  }
  EXPECT_TRUE(svc->requests().empty());
}

TEST_F(FoldersTest, SlashAndDotDotAreFolderNames) {
  // A leading slash becomes a component of its own, while repeated or trailing slashes inside a
  // path add nothing. A "." is dropped except at the very start; ensure_path passes over that one
  // too. A byte that is not UTF-8 turns into the replacement character.
  EXPECT_EQ(folders::path_components("/x"), (std::vector<std::string>{"/", "x"}));
  EXPECT_EQ(folders::path_components("a/../b"), (std::vector<std::string>{"a", "..", "b"}));
  EXPECT_EQ(folders::path_components("./a//b/./"), (std::vector<std::string>{".", "a", "b"}));
  EXPECT_EQ(folders::path_components("a\xff"), (std::vector<std::string>{"a\xEF\xBF\xBD"}));

  folders::FolderCache cache;
  auto x = folders::ensure_path(cfg, token, std::nullopt, "/x", cache);
  ASSERT_TRUE(x);
  const std::string slash = id_of("/", account.root_folder_id);
  ASSERT_FALSE(slash.empty());
  EXPECT_EQ(**x, id_of("x", slash));
  // The key rule is applied to the odd name as well: an empty parent key, a slash and the name "/"
  // give "//", then another slash and "x" give "///x".
  EXPECT_EQ(cache.count("//"), 1u);
  EXPECT_EQ(cache.count("///x"), 1u);

  auto b = folders::ensure_path(cfg, token, std::nullopt, "a/../b", cache);
  ASSERT_TRUE(b);
  const std::string a = id_of("a", account.root_folder_id);
  // ".." is created inside a rather than resolved to a's parent, so b ends up three levels deep:
  // a, "..", b.
  const std::string dotdot = id_of("..", a);
  ASSERT_FALSE(dotdot.empty());
  EXPECT_EQ(**b, id_of("b", dotdot));
}

TEST_F(FoldersTest, MatchIsExactAndFirstWins) {
  // Two folders share this exact name, so only the id tells which one was taken.
  const std::string first = svc->add_folder(token, "", "Docs");
  svc->add_folder(token, "", "Docs");
  svc->add_folder(token, "", "docs");
  auto found = folders::find_or_create_folder(cfg, token, std::nullopt, "Docs");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, first);
  EXPECT_TRUE(svc->requests_for("POST", "/api/storage/folders").empty());

  auto lower = folders::find_or_create_folder(cfg, token, std::nullopt, "DOCS");
  ASSERT_TRUE(lower);
  // "DOCS" differs in case from both existing spellings and must be created. The count covers the
  // whole log, so it also shows that the first look-up created nothing.
  EXPECT_EQ(svc->requests_for("POST", "/api/storage/folders").size(), 1u);
}

TEST_F(FoldersTest, BrowseRepliesAndFailures) {
  struct Case {
    ts::FaultAction action;
    std::optional<XferError> kind;  // nullopt: success
    std::size_t creates;
  };
  // A missing "folders" key counts as an empty list and leads to a creation, but null or an entry
  // without a name is an unreadable reply. No folder may be created after such a reply, since one
  // of that name might already exist.
  const Case cases[] = {
      {ts::fault::Status{200, R"({"files":[],"folder":{"id":"x"}})", "application/json"}, std::nullopt, 1},
      {ts::fault::Status{200, R"({"folders":[{"id":"f1"}]})", "application/json"}, XferError::Server, 0},
      {ts::fault::Status{200, R"({"folders":null})", "application/json"}, XferError::Server, 0},
      {ts::fault::Status{200, R"({"folders":[{"id":"f1","name":"N"}]})", "application/json"}, std::nullopt, 0},
      {ts::fault::Status{401, "{}", "application/json"}, XferError::Unauthorized, 0},
      {ts::fault::CloseBeforeReply{}, XferError::Network, 0},
  };
  for (const Case& c : cases) {
    svc->clear_requests();
    // From a new connection, as a first look-up: a reset on a kept one is sent again at once.
    kwd_client_core::http::close_idle_connections();
    // Only the browse is faulted. In the first case the POST therefore reaches the real service,
    // and a folder "N" exists from then on.
    svc->inject({.method = "GET", .path = "/api/storage/browse", .action = c.action});
    auto id = folders::find_or_create_folder(cfg, token, std::nullopt, "N");
    EXPECT_EQ(svc->requests_for("GET", "/api/storage/browse").size(), 1u);  // one attempt
    EXPECT_EQ(svc->requests_for("POST", "/api/storage/folders").size(), c.creates);
    if (c.kind) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error(), *c.kind);
    } else {
      ASSERT_TRUE(id);
      EXPECT_FALSE(id->empty());
    }
  }
  // A failed creation stops ensure_path; the cache keeps what was made before it.
  folders::FolderCache cache;
  // "N" was created by the first case above, so it is found without a POST and this fault meets
  // the creation of new-child.
  svc->inject({.method = "POST", .path = "/api/storage/folders", .action = ts::fault::Status{500, "", "text/plain"}});
  auto failed = folders::ensure_path(cfg, token, std::nullopt, "N/new-child", cache);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), XferError::Server);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.count("/N"), 1u);
}

TEST_F(FoldersTest, ParentIdIsEscapedInTheQuery) {
  auto id = folders::find_or_create_folder(cfg, token, std::string("a&b=c#d"), "N");
  ASSERT_FALSE(id);  // no such folder
  auto browse = svc->requests_for("GET", "/api/storage/browse");
  ASSERT_EQ(browse.size(), 1u);
  // The query is compared as it was sent, before decoding. Left unescaped, "&" would start a
  // second parameter and "#" would cut off the rest as a fragment.
  EXPECT_EQ(browse[0].query, "folderId=a%26b%3Dc%23d");
}

}  // namespace
