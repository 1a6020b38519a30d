// The sync folder in the real app against the test service: setting it up with "Only what I choose",
// the first run, a new local file going up, a file changed on both sides, the deletion guard, Cancel,
// Stop syncing, another account meeting the folder, and the settings mirrored into client.json. Each test has its own
// service, app and home folder, so the sync folder ($HOME/Korvane Drive) starts empty.
#include <httplib.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;
namespace ts = kwd_test_service;

const std::string kDemoToken(ts::demo_token);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every file of the account by its relative path ("Documents/Notes.md"), with its content.
std::map<std::string, std::string> account_tree(const ts::TestService& service) {
  std::map<std::string, ts::StoredFolder> folders;
  for (const auto& f : service.folders(kDemoToken)) folders[f.id] = f;
  std::map<std::string, std::string> tree;
  for (const auto& file : service.files(kDemoToken)) {
    std::string path = file.name;
    for (auto it = folders.find(file.folder_id); it != folders.end() && !it->second.parent_id.empty();
         it = folders.find(it->second.parent_id)) {
      path = it->second.name + "/" + path;
    }
    tree[path] = service.file_content(file.id).value_or("");
  }
  return tree;
}

std::map<std::string, std::string> local_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return tree;
}

std::string folder_id(const ts::TestService& service, const std::string& name) {
  for (const auto& f : service.folders(kDemoToken)) {
    if (f.name == name) return f.id;
  }
  return {};
}

// Changes a file's content in the account as another device would: a new object, then the swap.
bool edit_in_account(const Harness& h, const std::string& file_id, const std::string& content) {
  const std::string base = h.service_base();
  httplib::Client api(base);
  const httplib::Headers auth = {{"Authorization", "Bearer " + kDemoToken}};
  auto slot = api.Post("/api/storage/files/" + file_id + "/replace-url", auth, Json{{"size", content.size()}}.dump(),
                       "application/json");
  if (!slot || slot->status != 200) return false;
  const Json answer = Json::parse(slot->body);
  const std::string url = answer["url"];
  if (url.rfind(base, 0) != 0) return false;
  if (auto put = api.Put(url.substr(base.size()), content, "application/octet-stream"); !put || put->status >= 300) {
    return false;
  }
  auto done = api.Post("/api/storage/files/" + file_id + "/replace-confirm", auth, Json{{"key", answer["key"]}}.dump(),
                       "application/json");
  return done && done->status == 200;
}

class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.app().ok()) << h_.app().error();
    ASSERT_TRUE(h_.set_token());
  }
  void TearDown() override {
    if (HasFailure()) screenshot_current_test(h_);
  }

  Session& s() { return h_.app(); }
  fs::path root() const { return h_.home() / "Korvane Drive"; }

  void open_sync_page() { ASSERT_TRUE(s().click(s().wait_for_text("nav button", "Sync"))); }

  std::string status() { return s().text(s().find(".sync-status")); }

  // Waits until the sync card's status reads `text` (the run has ended when it reads a final text).
  bool wait_status(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return static_cast<bool>(s().wait_for_text(".sync-status", text, limit));
  }

  // From the setup chooser: everything, then the first run to its end.
  void turn_on_everything() {
    open_sync_page();
    ASSERT_TRUE(s().wait_for_text(".bk-title", "Set up your Korvane Drive"));
    ASSERT_TRUE(s().click(s().wait_for_role("button", "Turn on Sync")));
    ASSERT_TRUE(wait_status("Up to date")) << status();
    ASSERT_TRUE(s().wait_for_role("button", "Sync now"));
  }

  // "Sync now", then the run to its end (the button reads "Cancel" from the click until then).
  void sync_now(const std::string& expected = "Up to date") {
    ASSERT_TRUE(s().click(s().wait_for_role("button", "Sync now")));
    ASSERT_TRUE(s().wait_for_role("button", "Sync now", 30s));
    ASSERT_TRUE(wait_status(expected)) << status();
  }

  Harness h_;
};

TEST_F(Sync, OnlyWhatIChooseSyncsTheTickedFolder) {
  open_sync_page();
  ASSERT_TRUE(s().wait_for_text(".bk-title", "Set up your Korvane Drive"));
  EXPECT_FALSE(s().find_role("button", "Cancel"));
  ASSERT_TRUE(s().click(s().find_text(".scope-opt", "Only what I choose", false)));
  // Nothing ticked yet: the confirm button waits.
  EXPECT_EQ(s().attribute(s().find_role("button", "Turn on Sync"), "disabled").has_value(), true);
  ASSERT_TRUE(s().click(s().wait_for_role("checkbox", "Documents")));
  ASSERT_TRUE(s().click(s().find_role("button", "Turn on Sync")));
  ASSERT_TRUE(wait_status("Up to date")) << status();
  EXPECT_EQ(s().text(s().find(".sync-card .bk-meta")), "Up to date \u00b7 1 folder");

  const auto account = account_tree(h_.service());
  std::map<std::string, std::string> documents;
  for (const auto& [path, content] : account) {
    if (path.rfind("Documents/", 0) == 0) documents[path] = content;
  }
  ASSERT_FALSE(documents.empty());
  EXPECT_EQ(local_tree(root()), documents);
  EXPECT_EQ(s().eval("localStorage.getItem('kx:sync:selection')"),
            R"({"mode":"items","folderIds":[")" + folder_id(h_.service(), "Documents") + R"("],"fileIds":[]})");
}

TEST_F(Sync, FirstRunDownloadsTheAccountAndSendsNothingUp) {
  turn_on_everything();
  EXPECT_EQ(local_tree(root()), account_tree(h_.service()));
  for (const auto& r : h_.service().requests()) {
    EXPECT_EQ(r.path.find("upload-url"), std::string::npos) << r.target;
    EXPECT_NE(r.method, "DELETE") << r.target;
  }

  // A quiet second run moves nothing.
  h_.service().clear_requests();
  sync_now();
  for (const auto& r : h_.service().requests()) {
    EXPECT_EQ(r.path.find("download-url"), std::string::npos) << r.target;
    EXPECT_EQ(r.path.find("upload-url"), std::string::npos) << r.target;
    EXPECT_NE(r.method, "DELETE") << r.target;
  }
}

TEST_F(Sync, ANewLocalFileGoesUpAndNothingComesDown) {
  turn_on_everything();
  write_file(root() / "Documents" / "Plan.txt", "a plan written on this computer\n");
  h_.service().clear_requests();
  sync_now();

  EXPECT_EQ(h_.requests("POST", "/api/storage/upload-url").size(), 1u);
  for (const auto& r : h_.service().requests()) EXPECT_EQ(r.path.find("download-url"), std::string::npos) << r.target;
  EXPECT_EQ(account_tree(h_.service())["Documents/Plan.txt"], "a plan written on this computer\n");

  // Its own upload does not come back at the next run.
  h_.service().clear_requests();
  sync_now();
  for (const auto& r : h_.service().requests()) EXPECT_EQ(r.path.find("download-url"), std::string::npos) << r.target;
}

TEST_F(Sync, BothSidesChangedKeepsBothVersions) {
  const std::string id = h_.service().add_file(kDemoToken, "", "report.pdf", "first version\n", "application/pdf");
  turn_on_everything();
  ASSERT_EQ(read_file(root() / "report.pdf"), "first version\n");

  write_file(root() / "report.pdf", "edited on this computer, longer\n");
  ASSERT_TRUE(edit_in_account(h_, id, "edited elsewhere\n"));
  sync_now();

  EXPECT_EQ(read_file(root() / "report (cloud copy).pdf"), "edited elsewhere\n");
  EXPECT_EQ(read_file(root() / "report.pdf"), "edited on this computer, longer\n");
  EXPECT_EQ(h_.service().file_content(id), "edited on this computer, longer\n");
}

TEST_F(Sync, TwentySixLocalDeletionsAreNotSent) {
  const std::string many = h_.service().add_folder(kDemoToken, "", "Many");
  for (int i = 1; i <= 26; ++i) h_.service().add_file(kDemoToken, many, "note " + std::to_string(i) + ".txt", "note\n");
  turn_on_everything();
  ASSERT_TRUE(fs::exists(root() / "Many" / "note 26.txt"));

  fs::remove_all(root() / "Many");
  h_.service().clear_requests();
  ASSERT_TRUE(s().click(s().wait_for_role("button", "Sync now")));
  ASSERT_TRUE(eventually(
      [&] { return static_cast<bool>(s().find_text(".sync-status", "synced files are missing", false)); }, 30s))
      << status();
  EXPECT_EQ(status().rfind("26 synced files are missing locally, so those deletions were not sent", 0), 0u) << status();
  EXPECT_EQ(s().eval("document.querySelector('.sync-status').style.color"), "var(--red)");
  for (const auto& r : h_.service().requests()) EXPECT_NE(r.method, "DELETE") << r.target;
  EXPECT_EQ(account_tree(h_.service()).count("Many/note 26.txt"), 1u);
}

TEST_F(Sync, CancelStopsTheRunAndReadsStopped) {
  // The account's changes take a while to arrive: Cancel lands while the run is under way.
  h_.service().inject({.method = "GET",
                       .path = "/api/storage/changes",
                       .action = ts::fault::Delay{std::chrono::milliseconds(1500)},
                       .count = 1});
  open_sync_page();
  ASSERT_TRUE(s().click(s().wait_for_role("button", "Turn on Sync")));
  ASSERT_TRUE(s().click(s().wait_for_role("button", "Cancel")));
  ASSERT_TRUE(wait_status("Stopped.")) << status();
  EXPECT_TRUE(s().wait_for_role("button", "Sync now"));
  for (const auto& r : h_.service().requests()) EXPECT_EQ(r.path.find("download-url"), std::string::npos) << r.target;
  EXPECT_TRUE(local_tree(root()).empty());
}

TEST_F(Sync, StopSyncingReturnsToSetupAndEndsTheRunUnderWay) {
  turn_on_everything();
  ASSERT_TRUE(s().click(s().find_role("button", "Stop syncing")));
  ASSERT_TRUE(s().wait_for_text(".bk-title", "Set up your Korvane Drive"));
  EXPECT_EQ(s().eval("localStorage.getItem('kx:sync:root')"), nullptr);
  EXPECT_EQ(s().eval("localStorage.getItem('kx:sync:nodes')"), nullptr);
  EXPECT_EQ(s().eval("localStorage.getItem('kx:sync:selection')"), R"({"mode":"all"})");
  // The files already here stay.
  EXPECT_FALSE(local_tree(root()).empty());

  // Turned on again, then stopped while the run waits for the account's changes: that run stores
  // nothing afterwards.
  h_.service().inject({.method = "GET",
                       .path = "/api/storage/changes",
                       .action = ts::fault::Delay{std::chrono::milliseconds(1500)},
                       .count = 1});
  ASSERT_TRUE(s().click(s().find_role("button", "Turn on Sync")));
  ASSERT_TRUE(s().click(s().wait_for_role("button", "Stop syncing")));
  ASSERT_TRUE(s().wait_for_text(".bk-title", "Set up your Korvane Drive"));
  ASSERT_TRUE(eventually([&] { return !h_.requests("GET", "/api/storage/changes").empty(); }, 10s));
  std::this_thread::sleep_for(2500ms);  // past the delayed answer: the ended run would store now
  EXPECT_EQ(s().eval("localStorage.getItem('kx:sync:nodes')"), nullptr);
  EXPECT_EQ(s().eval("localStorage.getItem('kx:sync:cursor')"), nullptr);
  EXPECT_TRUE(s().find_text(".bk-title", "Set up your Korvane Drive"));
}

TEST_F(Sync, AnotherAccountFindsSyncOffAndIsAskedBeforeTheFolderSyncsWithIt) {
  turn_on_everything();
  const auto demo_before = account_tree(h_.service());
  // Gone here after the first account's sync: with that account's records this would be a deletion.
  fs::remove(root() / "Documents" / "Notes.md");
  const std::size_t held = local_tree(root()).size();
  ASSERT_GT(held, 1u);

  ASSERT_TRUE(s().click(s().wait_for_role("button", "Sign out")));
  ASSERT_TRUE(s().wait_for_text(".empty", "Sign in to set up sync."));
  const std::string other = "other-account-token";
  h_.service().add_account(other);
  h_.service().clear_requests();
  ASSERT_TRUE(h_.set_token(other));
  open_sync_page();
  // Sync is off for this account: the setup shows, not the first account's folder.
  ASSERT_TRUE(s().wait_for_text(".bk-title", "Set up your Korvane Drive"));
  EXPECT_EQ(s().eval("localStorage.getItem('kx:sync:root')"), nullptr);

  // Turning it on says whose files the folder holds and how many, and asks; No leaves sync off.
  h_.answer_dialog(false);
  ASSERT_TRUE(s().click(s().wait_for_role("button", "Turn on Sync")));
  ASSERT_TRUE(eventually([&] { return h_.dialogs_asked().size() == 1; }, 10s));
  const Json asked = h_.dialogs_asked().back();
  EXPECT_EQ(asked["title"], "Sync this folder with this account?");
  EXPECT_NE(asked["message"].get<std::string>().find("holds " + std::to_string(held) +
                                                     " files synced with another Korvane Drive account"),
            std::string::npos)
      << asked.dump();
  ASSERT_TRUE(s().wait_for_text(".bk-title", "Set up your Korvane Drive"));
  EXPECT_EQ(s().eval("localStorage.getItem('kx:sync:root')"), nullptr);
  for (const auto& r : h_.service().requests()) {
    EXPECT_EQ(r.path.find("upload-url"), std::string::npos) << r.target;
    EXPECT_NE(r.method, "DELETE") << r.target;
  }

  // Yes is the user's own choice: the folder syncs with this account, the first account stays as it was.
  h_.answer_dialog(true);
  ASSERT_TRUE(s().click(s().wait_for_role("button", "Turn on Sync")));
  ASSERT_TRUE(wait_status("Up to date")) << status();
  for (const auto& r : h_.service().requests()) {
    EXPECT_NE(r.method, "DELETE") << r.target;
    EXPECT_NE(r.header("authorization"), "Bearer " + kDemoToken) << r.target;
  }
  EXPECT_EQ(account_tree(h_.service()), demo_before);
  EXPECT_EQ(h_.service().files(other).size(), held);

  // Back with the first account: the folder now belongs to the other one, so sync is off again.
  ASSERT_TRUE(s().click(s().wait_for_role("button", "Sign out")));
  ASSERT_TRUE(h_.set_token());
  open_sync_page();
  ASSERT_TRUE(s().wait_for_text(".bk-title", "Set up your Korvane Drive"));
}

TEST_F(Sync, ClientJsonHoldsTheMirroredKeys) {
  turn_on_everything();
  const fs::path client_json = h_.home() / ".config" / "com.korvane.drive" / "client.json";
  ASSERT_TRUE(eventually([&] { return read_file(client_json).find("kx:sync:quota") != std::string::npos; }, 10s))
      << read_file(client_json);
  const Json mirror = Json::parse(read_file(client_json));
  EXPECT_EQ(mirror["kx:sync:root"], root().string());
  EXPECT_EQ(mirror["kx:sync:selection"], R"({"mode":"all"})");
  EXPECT_TRUE(Json::parse(mirror["kx:sync:quota"].get<std::string>()).contains("total"));
  std::set<std::string> keys;
  for (const auto& [key, value] : mirror.items()) keys.insert(key);
  const std::set<std::string> mirrored = {"kx:sync:root",      "kx:sync:selection", "kx:sync:driveLetter",
                                          "kx:sync:driveMode", "kx:sync:quota",     "kx:vfs:letter",
                                          "kx:sync:owner"};
  // Whose the folder is goes with it, so that a folder restored from here keeps its account.
  EXPECT_EQ(Json::parse(mirror["kx:sync:owner"].get<std::string>()),
            (Json{{"root", root().string()}, {"account", std::string(ts::demo_email)}}));
  for (const auto& key : keys) EXPECT_TRUE(mirrored.count(key)) << key;
  EXPECT_FALSE(keys.count("kx:sync:nodes"));
}

}  // namespace
