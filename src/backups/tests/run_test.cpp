#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "backups/commands.hpp"
#include "backups/run.hpp"
#include "backups/store.hpp"
#include "kwd_client_core/backup.hpp"
#include "kwd_client_core/hash.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_test_service/service.hpp"
#include "lib/executor.hpp"
#include "lib/router.hpp"
#include "platform/tests/scarce.hpp"

namespace korvane_drive_lib::backups {
namespace {

namespace fs = std::filesystem;
namespace ts = kwd_test_service;

struct Event {
  std::string name;
  Json payload;
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload});
  }
  std::vector<Event> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

std::vector<std::string> of_kind(const std::vector<Event>& events, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == name) out.push_back(e.payload.dump());
  }
  return out;
}

class BackupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kwd-backup-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("KORVANE_API_BASE", svc_->api_base().c_str(), 1);
    app_.settings.api_base = svc_->api_base();
    account_ = svc_->add_account(token_);
    root_id_ = svc_->add_folder(token_, "", "Backups");
    source_ = BackupSource{"src-1", (dir_ / "src").string(), "src", root_id_, false, 0, 0, 0};
    fs::create_directories(source_.path);
    state_ = std::make_shared<BackupState>();
    (void)state_->store.with([&](Store& s) { s.sources.push_back(source_); });
    states_.manage(state_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The record of what a run read of `rel`: the size and time given, and the file's identity now.
  ItemRec record_of(const std::string& rel, std::uint64_t size, std::uint64_t mtime, std::string id) {
    const fs::path file = fs::path(source_.path) / rel;
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool stable = fd >= 0 && kwd_client_core::fs_util::has_stable_identity(fd);
    if (fd >= 0) ::close(fd);
    return ItemRec{size, mtime, std::move(id), kwd_client_core::fs_util::identity_of(st, stable)};
  }

  void write(const std::string& rel, std::string_view bytes, std::int64_t mtime = 1'600'000'000) {
    fs::path p = fs::path(source_.path) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    struct utimbuf times {
      static_cast<time_t>(mtime), static_cast<time_t>(mtime)
    };
    utime(p.c_str(), &times);
  }
  static void set_time(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  Store store() {
    return *state_->store.with([](Store& s) { return s; });
  }
  static std::string slurp_store() {
    std::ifstream in(store_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string status(std::string_view state, int uploaded, int scanned, std::string_view error = "") {
    Json j = Json::object();
    j["id"] = source_.id;
    j["state"] = std::string(state);
    j["uploaded"] = uploaded;
    j["scanned"] = scanned;
    j["error"] = error.empty() ? Json(nullptr) : Json(std::string(error));
    return j.dump();
  }

  std::unique_ptr<ts::TestService> svc_ = ts::TestService::start();
  std::string token_ = "tok-backup";
  ts::Account account_;
  std::string root_id_;
  fs::path dir_;
  BackupSource source_;
  std::shared_ptr<BackupState> state_;
  LoopExecutor exec_;
  RecordingSink sink_;
  StateRegistry states_;
  App app_{exec_, sink_, states_};
};

TEST_F(BackupRun, MissingFolderEndsDoneWithNothing) {
  source_.path = (dir_ / "nowhere").string();
  run_backup(app_, token_, source_);
  auto events = sink_.take();
  EXPECT_EQ(of_kind(events, "backup-status"),
            (std::vector<std::string>{status("running", 0, 0), status("done", 0, 0)}));
  Store s = store();
  EXPECT_GT(s.sources[0].lastRun, 0u);
  EXPECT_EQ(s.sources[0].fileCount, 0u);
  EXPECT_TRUE(s.index.contains(source_.id));
  EXPECT_TRUE(fs::exists(store_path()));
}

TEST_F(BackupRun, AFolderTheWalkCannotReadIsListedAsNotBackedUp) {
  write("open/a.txt", "readable");
  write("shut/b.txt", "hidden");
  // Permissions bind this thread alone once its file-system user is "nobody" (the superuser's
  // permission capabilities go with it); everything but "shut" stays open to it.
  for (const fs::path& p : {dir_, fs::path(source_.path), fs::path(source_.path) / "open"}) {
    fs::permissions(p, fs::perms::all);
  }
  fs::create_directories(dir_ / "config");
  fs::permissions(dir_ / "config", fs::perms::all);
  fs::permissions(fs::path(source_.path) / "shut", fs::perms::owner_all);
  ::setfsuid(65534);
  ::setfsgid(65534);
  run_backup(app_, token_, source_);
  ::setfsuid(0);
  ::setfsgid(0);
  auto events = sink_.take();
  std::vector<std::string> shut;
  for (const auto& e : events) {
    if (e.name == "xfer-progress" && e.payload["id"] == "bk:src-1:shut/") {
      shut.push_back(e.payload["state"].get<std::string>() + " " + e.payload["error"].dump());
    }
  }
  EXPECT_EQ(shut, (std::vector<std::string>{"running null", "failed \"io\""}));
  EXPECT_EQ(of_kind(events, "backup-status").back(), status("done", 1, 1));
  EXPECT_TRUE(store().index.at(source_.id).contains("open/a.txt"));
}

TEST_F(BackupRun, UploadsThenSkipsUnchangedWithoutAnyRequest) {
  write("top.txt", "hello");
  write("docs/a.txt", "alpha");
  run_backup(app_, token_, source_);
  auto events = sink_.take();
  EXPECT_EQ(of_kind(events, "backup-status").back(), status("done", 2, 2));
  Store s = store();
  ASSERT_EQ(s.index.at(source_.id).size(), 2u);
  const ItemRec top = s.index.at(source_.id).at("top.txt");
  EXPECT_EQ(top.size, 5u);
  EXPECT_EQ(top.mtime, 1'600'000'000u);
  auto file = svc_->file(top.drive_file_id);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->folder_id, root_id_);  // a top-level file goes straight into the source's folder
  EXPECT_EQ(file->dedup_key, kwd_client_core::hash::hash_bytes("hello"));
  EXPECT_EQ(s.sources[0].fileCount, 2u);
  EXPECT_EQ(s.sources[0].byteSize, 10u);

  // The upload of the top-level file made no folder request of its own: only "docs" needed one.
  std::size_t creates = svc_->requests_for("POST", "/api/storage/folders").size();
  EXPECT_EQ(creates, 1u);

  svc_->clear_requests();
  run_backup(app_, token_, source_);
  events = sink_.take();
  EXPECT_TRUE(svc_->requests().empty());
  EXPECT_TRUE(of_kind(events, "xfer-progress").empty());
  EXPECT_EQ(of_kind(events, "backup-status"),
            (std::vector<std::string>{status("running", 0, 2), status("done", 0, 2)}));
  EXPECT_EQ(store().index, s.index);
}

TEST_F(BackupRun, ChangedTimeWithHeldContentIsRecordedWithoutUpload) {
  write("a.txt", "same bytes");
  (void)state_->store.with([&](Store& s) { s.index[source_.id]["a.txt"] = ItemRec{10, 5, "old-id"}; });
  svc_->add_content_hash(token_, kwd_client_core::hash::hash_bytes("same bytes"));
  run_backup(app_, token_, source_);
  EXPECT_TRUE(of_kind(sink_.take(), "xfer-progress").empty());
  EXPECT_EQ(store().index.at(source_.id).at("a.txt"), record_of("a.txt", 10, 1'600'000'000, ""));
  EXPECT_TRUE(svc_->requests_for("POST", "/api/storage/upload-url").empty());
}

// A save that keeps the size within the second: the walk tells it by its nanoseconds (in place) or
// by its inode (a new file renamed over the old one, here even at the same nanosecond).
TEST_F(BackupRun, ASaveThatKeepsSizeAndSecondIsBackedUpAgain) {
  for (const bool atomic : {false, true}) {
    SCOPED_TRACE(atomic ? "a new file renamed over it" : "in place");
    const std::string rel = atomic ? "atomic.txt" : "in-place.txt";
    const std::string second = atomic ? "version 2 (atomic)" : "version 2 (inside)";
    const fs::path path = fs::path(source_.path) / rel;
    write(rel, atomic ? "version 1 (atomic)" : "version 1 (inside)");
    set_time(path, 1'600'000'000, 111);
    run_backup(app_, token_, source_);
    const std::size_t uploads = svc_->requests_for("POST", "/api/storage/upload-url").size();
    if (atomic) {
      const fs::path temp = fs::path(source_.path) / ".saving";
      std::ofstream(temp, std::ios::binary) << second;
      set_time(temp, 1'600'000'000, 111);
      fs::rename(temp, path);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << second;
      set_time(path, 1'600'000'000, 222);
    }
    run_backup(app_, token_, source_);
    EXPECT_EQ(svc_->requests_for("POST", "/api/storage/upload-url").size(), uploads + 1);
    const ItemRec rec = store().index.at(source_.id).at(rel);
    EXPECT_EQ(rec, record_of(rel, second.size(), 1'600'000'000, rec.drive_file_id));
    EXPECT_EQ(svc_->file_content(rec.drive_file_id), second);
  }
}

// Records from before identities were kept, and identities numbered anew by a reboot or a remount,
// compare by what still tells: no file is read again for them. A file swapped in is still told apart.
TEST_F(BackupRun, RecordsWithoutIdentityAndRenumberedDevicesReadNothingAgain) {
  using kwd_client_core::fs_util::FileIdentity;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back("f" + std::to_string(i) + ".txt");
    write(files.back(), "content " + std::to_string(i));
    set_time(fs::path(source_.path) / files.back(), 1'600'000'000, 100 + i);
  }
  struct Case {
    const char* label;
    std::function<std::optional<FileIdentity>(const FileIdentity& now, std::size_t i)> recorded;
    std::size_t read_again;
    std::function<std::optional<FileIdentity>(const FileIdentity& now)> kept;
  };
  const std::vector<Case> cases = {
      {"recorded before identities were kept", [](const FileIdentity&, std::size_t) { return std::nullopt; }, 0,
       [](const FileIdentity&) { return std::nullopt; }},
      {"the device numbered anew",
       [](const FileIdentity& now, std::size_t) {
         return FileIdentity{now.mtime_ns, now.dev + 7, now.ino};
       },
       0, [](const FileIdentity& now) { return now; }},
      {"every inode numbered anew",
       [](const FileIdentity& now, std::size_t) {
         return FileIdentity{now.mtime_ns, now.dev, now.ino + 100'000};
       },
       0, [](const FileIdentity&) { return std::nullopt; }},
      {"two files swapped in",
       [](const FileIdentity& now, std::size_t i) {
         return FileIdentity{now.mtime_ns, now.dev, i < 2 ? now.ino + 100'000 : now.ino};
       },
       2, [](const FileIdentity& now) { return now; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)state_->store.with([&](Store& s) {
      SourceIndex& index = s.index[source_.id];
      index.clear();
      for (std::size_t i = 0; i < files.size(); ++i) {
        ItemRec rec = record_of(files[i], 9, 1'600'000'000, "id-" + files[i]);
        rec.identity = c.recorded(*rec.identity, i);
        index[files[i]] = rec;
      }
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
      svc_->add_content_hash(token_, kwd_client_core::hash::hash_bytes("content " + std::to_string(i)));
    }
    svc_->clear_requests();
    run_backup(app_, token_, source_);
    EXPECT_EQ(svc_->requests_for("POST", "/api/storage/backup/have").size(), c.read_again);
    EXPECT_TRUE(svc_->requests_for("POST", "/api/storage/upload-url").empty());
    for (std::size_t i = c.read_again; i < files.size(); ++i) {
      const ItemRec now = record_of(files[i], 9, 1'600'000'000, "id-" + files[i]);
      EXPECT_EQ(store().index.at(source_.id).at(files[i]).identity, c.kept(*now.identity)) << files[i];
    }
  }
}

TEST_F(BackupRun, DeletedFileKeepsItsRecord) {
  (void)state_->store.with([&](Store& s) { s.index[source_.id]["gone.txt"] = ItemRec{1, 2, "f"}; });
  write("here.txt", "x");
  run_backup(app_, token_, source_);
  EXPECT_EQ(store().index.at(source_.id).at("gone.txt"), (ItemRec{1, 2, "f"}));
  EXPECT_TRUE(store().index.at(source_.id).contains("here.txt"));
}

// A file that cannot be read when its turn comes (here: gone after the walk; as root, permissions
// cannot make it unreadable): no hash, so no content check; the upload is tried and fails with one
// "failed" event; no record, so the next run tries it again.
TEST_F(BackupRun, FileThatCannotBeReadIsTriedAndLeftForTheNextRun) {
  write("vanishing.txt", "soon gone");
  const fs::path victim = fs::path(source_.path) / "vanishing.txt";
  struct RemovingSink : RecordingSink {
    fs::path victim;
    void emit(std::string_view name, const Json& payload) override {
      if (name == "backup-status" && payload["state"] == "running") fs::remove(victim);
      RecordingSink::emit(name, payload);
    }
  } sink;
  sink.victim = victim;
  App app{exec_, sink, states_};
  run_backup(app, token_, source_);
  auto events = sink.take();
  EXPECT_EQ(of_kind(events, "backup-status"),
            (std::vector<std::string>{status("running", 0, 1), status("done", 0, 1)}));
  auto xfers = of_kind(events, "xfer-progress");
  ASSERT_EQ(xfers.size(), 2u);
  EXPECT_EQ(Json::parse(xfers[0])["state"], "running");
  EXPECT_EQ(Json::parse(xfers[1])["state"], "failed");
  EXPECT_EQ(Json::parse(xfers[1])["error"], "io");
  EXPECT_TRUE(svc_->requests_for("POST", "/api/storage/backup/have").empty());
  EXPECT_FALSE(store().index.at(source_.id).contains("vanishing.txt"));
}

TEST_F(BackupRun, FolderFailureEndsTheRunWithoutSaving) {
  for (int i = 0; i < 10; ++i) write("d" + std::to_string(i) + "/f.txt", "content " + std::to_string(i));
  auto entries = kwd_client_core::backup::scan_folder(source_.path).files;
  ASSERT_EQ(entries.size(), 10u);
  // The folders of the first two files exist; the third one must be made, and making it fails.
  for (int i = 0; i < 2; ++i) {
    svc_->add_folder(token_, root_id_, entries[static_cast<std::size_t>(i)].rel_path.substr(0, 2));
  }
  svc_->inject({.method = "POST", .path = "/api/storage/folders", .action = ts::fault::Status{500, "{}"}, .count = 1});
  run_backup(app_, token_, source_);
  EXPECT_EQ(of_kind(sink_.take(), "backup-status"),
            (std::vector<std::string>{status("running", 0, 10), status("running", 1, 10), status("running", 2, 10),
                                      status("error", 2, 10, "server")}));
  EXPECT_FALSE(store().index.contains(source_.id));
  EXPECT_FALSE(fs::exists(store_path()));
  EXPECT_EQ(store().sources[0].lastRun, 0u);
}

// While alive, backups.json cannot be written: the configuration folder is moved aside and a file
// takes its place. It comes back, with the file it held, afterwards.
class UnwritableStore {
 public:
  UnwritableStore() : folder_(store_path().parent_path()), aside_(folder_.string() + ".aside") {
    fs::rename(folder_, aside_);
    std::ofstream(folder_) << "in the way";
  }
  ~UnwritableStore() {
    fs::remove(folder_);
    fs::rename(aside_, folder_);
  }
  UnwritableStore(const UnwritableStore&) = delete;
  UnwritableStore& operator=(const UnwritableStore&) = delete;

 private:
  fs::path folder_;
  fs::path aside_;
};

TEST_F(BackupRun, SaveFailureEndsTheRunWithErrorAndKeepsTheStoreAsSaved) {
  write("a.txt", "alpha");
  run_backup(app_, token_, source_);
  ASSERT_EQ(of_kind(sink_.take(), "backup-status").back(), status("done", 1, 1));
  write("a.txt", "alpha 2", 1'600'000'100);
  write("b.txt", "beta");
  const Store before = store();
  {
    const UnwritableStore blocked;
    run_backup(app_, token_, source_);
    auto events = sink_.take();
    EXPECT_EQ(of_kind(events, "backup-status"),
              (std::vector<std::string>{status("running", 0, 2), status("running", 1, 2), status("running", 2, 2),
                                        status("error", 2, 2, "Not a directory")}));
    EXPECT_EQ(store(), before) << "memory holds what backups.json holds";
  }
  EXPECT_EQ(parse_store(slurp_store()), before);

  // With room again, the next run handles both files again; the service holds their content (their
  // dedup keys were set), so nothing is uploaded twice.
  const std::size_t uploads = svc_->requests_for("POST", "/api/storage/upload-url").size();
  run_backup(app_, token_, source_);
  EXPECT_EQ(of_kind(sink_.take(), "backup-status").back(), status("done", 0, 2));
  EXPECT_EQ(svc_->requests_for("POST", "/api/storage/upload-url").size(), uploads);
  const Store after = store();
  EXPECT_EQ(after.index.at(source_.id).at("a.txt"), record_of("a.txt", 7, 1'600'000'100, ""));
  EXPECT_EQ(after.index.at(source_.id).at("b.txt"), record_of("b.txt", 4, 1'600'000'000, ""));
  EXPECT_EQ(parse_store(slurp_store()), after);
}

TEST_F(BackupRun, CommandsWhoseSaveFailsAnswerTheErrorAndChangeNothing) {
  Router router(app_);
  register_backup_commands(router);
  auto call = [&](std::string_view name, Json args) {
    std::optional<Answer> answer;
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](Answer a) { answer = std::move(a); }));
    return *answer;
  };
  (void)state_->store.with([&](Store& s) { s.index[source_.id]["a.txt"] = ItemRec{1, 2, "id-a"}; });
  const Store before = store();
  {
    const UnwritableStore blocked;
    const std::vector<std::pair<std::string, Json>> calls = {
        {"set_backup_paused", {{"id", source_.id}, {"paused", true}}},
        {"set_backup_paused", {{"id", "no-such-source"}, {"paused", true}}},
        {"remove_backup_source", {{"id", source_.id}}},
        {"add_backup_source", {{"token", token_}, {"path", (dir_ / "other").string()}}},
        {"add_backup_source", {{"token", token_}, {"path", source_.path}}},  // already stored
    };
    for (const auto& [name, args] : calls) {
      SCOPED_TRACE(name + " " + args.dump());
      Answer answer = call(name, args);
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error(), "Not a directory");
      EXPECT_EQ(store(), before);
    }
    ASSERT_TRUE(exec_.wait_spawned(std::chrono::seconds(30)));
    EXPECT_TRUE(sink_.take().empty()) << "no run starts for a source that was not stored";
  }
  EXPECT_EQ(*call("remove_backup_source", {{"id", source_.id}}), nullptr);
  EXPECT_TRUE(parse_store(slurp_store())->sources.empty());
}

// A backups.json that cannot be read when the state is made (here: no permission for this thread)
// is read again by every later command; until it reads, each fails with the system's text and
// nothing is saved over it (an empty store saved there would lose every source).
TEST_F(BackupRun, AStoreThatCannotBeReadForTheMomentIsNeverSavedOver) {
  Store stored;
  stored.sources.push_back(source_);
  ASSERT_TRUE(save_store(stored));
  const std::string text = slurp_store();
  fs::permissions(store_path(), fs::perms::owner_read | fs::perms::owner_write);
  // Everything but the file itself is open to the thread once it is "nobody": it could save.
  for (const fs::path& p : {dir_, store_path().parent_path()}) fs::permissions(p, fs::perms::all);
  StateRegistry states;
  App app{exec_, sink_, states};
  Router router(app);
  register_backup_commands(router);
  auto call = [&](std::string_view name, Json args) {
    std::optional<Answer> answer;
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](Answer a) { answer = std::move(a); }));
    return *answer;
  };
  {
    korvane_drive_lib::testing::AsNobody nobody;
    register_backup_state(states);
    const std::vector<std::pair<std::string, Json>> calls = {
        {"list_backup_sources", Json::object()},
        {"set_backup_paused", {{"id", source_.id}, {"paused", true}}},
        {"remove_backup_source", {{"id", source_.id}}},
        {"run_backups", {{"token", token_}}},
        {"add_backup_source", {{"token", token_}, {"path", (dir_ / "other").string()}}},
    };
    for (const auto& [name, args] : calls) {
      SCOPED_TRACE(name);
      Answer answer = call(name, args);
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_NE(answer.error().find("could not be read: Permission denied"), std::string::npos) << answer.error();
    }
  }
  EXPECT_EQ(slurp_store(), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(store_path().parent_path()), {}), 1) << "nothing set aside";
  EXPECT_TRUE(svc_->requests().empty()) << "no folder made for a source that could not be stored";
  // Readable again: the next command reads it and works on what it holds.
  Answer list = call("list_backup_sources", Json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], source_.id);
  EXPECT_EQ(*call("set_backup_paused", {{"id", source_.id}, {"paused", true}}), nullptr);
  EXPECT_TRUE(parse_store(slurp_store())->sources.at(0).paused);
}

TEST_F(BackupRun, ExpiredTokenFailsUploadsThenEndsAtTheFirstFolderRequest) {
  write("top.txt", "a");
  write("sub/x.txt", "b");
  const std::string bad = "expired";
  run_backup(app_, bad, source_);
  auto events = sink_.take();
  auto statuses = of_kind(events, "backup-status");
  EXPECT_EQ(statuses.back(), status("error", 0, 2, "unauthorized"));
  // top.txt, if it came first, failed on its own as a transfer.
  for (const auto& e : of_kind(events, "xfer-progress")) {
    Json j = Json::parse(e);
    if (j["state"] == "failed") {
      EXPECT_EQ(j["error"], "unauthorized");
    }
  }
}

TEST_F(BackupRun, ProgressOfA35MiBUpload) {
  const std::uint64_t size = 3 * 1024 * 1024 + 512 * 1024;
  write("big.bin", std::string(size, 'z'));
  run_backup(app_, token_, source_);
  std::vector<Json> xfers;
  for (const auto& e : of_kind(sink_.take(), "xfer-progress")) xfers.push_back(Json::parse(e));
  ASSERT_GE(xfers.size(), 6u);
  EXPECT_EQ(
      xfers.front().dump(),
      R"({"done":0,"error":null,"id":"bk:src-1:big.bin","kind":"upload","name":"big.bin","state":"running","total":3670016})");
  std::uint64_t last = 0;
  for (std::size_t i = 1; i + 2 < xfers.size(); ++i) {
    std::uint64_t done = xfers[i]["done"];
    EXPECT_EQ(xfers[i]["state"], "running");
    EXPECT_TRUE(done == size || done - last >= 1024 * 1024) << done;
    last = done;
  }
  EXPECT_EQ(xfers[xfers.size() - 2]["done"], size);  // the upload's final call
  EXPECT_EQ(xfers[xfers.size() - 3]["done"], size);  // the count reaching the total
  EXPECT_EQ(
      xfers.back().dump(),
      R"({"done":3670016,"error":null,"id":"bk:src-1:big.bin","kind":"upload","name":"big.bin","state":"done","total":3670016})");
}

TEST(BackupContentCheck, OnlyAnObjectListingTheHashCounts) {
  auto svc = ts::TestService::start();
  svc->add_account("t");
  kwd_client_core::config::CoreConfig cfg{svc->api_base()};
  const std::string hash = std::string(64, 'a');
  struct Case {
    int status;
    std::string body;
    bool held;
  };
  const std::vector<Case> cases = {
      {200, R"({"have":[")" + hash + R"("]})", true},
      {200, R"({"have":["x",")" + hash + R"("],"other":1})", true},
      {200, R"({"have":[]})", false},
      {200, R"({"have":["bbbb"]})", false},
      {200, R"({"have":[1]})", false},
      {200, R"({"have":")" + hash + R"("})", false},
      {200, R"(")" + hash + R"(")", false},
      {200, "not json", false},
      {404, R"({"have":[")" + hash + R"("]})", false},
      {500, "", false},
  };
  for (const auto& c : cases) {
    svc->inject({.method = "POST", .path = "/api/storage/backup/have", .action = ts::fault::Status{c.status, c.body}});
    EXPECT_EQ(server_has_content(cfg, "t", hash), c.held) << c.status << " " << c.body;
  }
  auto sent = svc->requests_for("POST", "/api/storage/backup/have");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].body, R"({"keys":[")" + hash + R"("]})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer t");
}

TEST_F(BackupRun, OverlappingRequestIsDroppedAndRemovedSourceStaysRemoved) {
  write("a.txt", "slow");
  svc_->inject({.method = "PUT",
                .path = "/obj/",
                .match = ts::PathMatch::Prefix,
                .action = ts::fault::Delay{std::chrono::milliseconds(400)},
                .count = 1});
  run_source(app_, token_, source_);
  run_source(app_, token_, source_);  // dropped: the first run is still going
  // Remove the source while its run goes on.
  (void)state_->store.with([&](Store& s) {
    s.sources.clear();
    s.index.erase(source_.id);
  });
  ASSERT_TRUE(exec_.wait_spawned(std::chrono::seconds(30)));
  auto statuses = of_kind(sink_.take(), "backup-status");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), status("running", 0, 1)), 1);
  EXPECT_EQ(statuses.back(), status("done", 1, 1));
  EXPECT_FALSE(store().index.contains(source_.id));
  EXPECT_EQ(svc_->requests_for("POST", "/api/storage/upload-url").size(), 1u);
}

TEST_F(BackupRun, CommandsThroughTheRouter) {
  Router router(app_);
  register_backup_commands(router);
  auto call = [&](std::string_view name, Json args) {
    std::optional<Answer> answer;
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](Answer a) { answer = std::move(a); }));
    return *answer;
  };
  // Paused sources are left out of run_backups.
  EXPECT_EQ(*call("set_backup_paused", {{"id", source_.id}, {"paused", true}}), nullptr);
  EXPECT_FALSE(call("set_backup_paused", {{"id", source_.id}, {"paused", "true"}}).has_value());
  EXPECT_EQ(*call("run_backups", {{"token", token_}}), nullptr);
  ASSERT_TRUE(exec_.wait_spawned(std::chrono::seconds(30)));
  EXPECT_TRUE(sink_.take().empty());

  // A path without a last component is named "Backup"; adding a path again answers the same source.
  Answer added = call("add_backup_source", {{"token", token_}, {"path", "/nonexistent-kwd-test/"}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["name"], "nonexistent-kwd-test");
  Answer again = call("add_backup_source", {{"token", token_}, {"path", "/nonexistent-kwd-test/"}});
  EXPECT_EQ((*again)["id"], (*added)["id"]);
  Answer root = call("add_backup_source", {{"token", token_}, {"path", source_.path + "/.."}});
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)["name"], "Backup");
  Answer list = call("list_backup_sources", Json::object());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[2]["id"], (*root)["id"]);
  EXPECT_EQ(list->at(1).dump().substr(0, 7), R"({"id":")");
  // Signed out: the folder request answers unauthorized and nothing is stored.
  Answer refused = call("add_backup_source", {{"token", "nobody"}, {"path", "/tmp"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unauthorized");
  EXPECT_EQ(call("list_backup_sources", Json::object())->size(), 3u);
  EXPECT_EQ(*call("remove_backup_source", {{"id", (*root)["id"]}}), nullptr);
  EXPECT_EQ(call("list_backup_sources", Json::object())->size(), 2u);
  ASSERT_TRUE(exec_.wait_spawned(std::chrono::seconds(30)));
  // The saved file holds what the commands left.
  EXPECT_EQ(parse_store(to_pretty_json(store()))->sources.size(), 2u);
  state_->store.poison_for_test();
  EXPECT_EQ(call("list_backup_sources", Json::object())->dump(), "[]");
  EXPECT_EQ(call("add_backup_source", {{"token", token_}, {"path", "/x"}}).error(), "state");
}

TEST_F(BackupRun, SourcesRunOnlyForTheAccountThatOwnsThem) {
  Router router(app_);
  register_backup_commands(router);
  auto call = [&](std::string_view name, Json args) {
    std::optional<Answer> answer;
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](Answer a) { answer = std::move(a); }));
    return *answer;
  };
  // A folder from before sources had an owner goes with the first account that runs it.
  EXPECT_EQ(*call("run_backups", {{"token", token_}, {"account", "ada@example.com"}}), nullptr);
  ASSERT_TRUE(exec_.wait_spawned(std::chrono::seconds(30)));
  EXPECT_EQ(of_kind(sink_.take(), "backup-status").back(), status("done", 0, 0));
  EXPECT_EQ(store().sources.at(0).account, "ada@example.com");
  EXPECT_EQ((*call("list_backup_sources", Json::object()))[0]["account"], "ada@example.com");

  // Another account signed in: its token never runs the first account's folders, nor takes them.
  svc_->add_account("tok-other");
  EXPECT_EQ(*call("run_backups", {{"token", "tok-other"}, {"account", "bo@example.com"}}), nullptr);
  ASSERT_TRUE(exec_.wait_spawned(std::chrono::seconds(30)));
  EXPECT_TRUE(sink_.take().empty());
  Answer taken =
      call("add_backup_source", {{"token", "tok-other"}, {"path", source_.path}, {"account", "bo@example.com"}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "This folder is backed up for another account.");
  EXPECT_EQ(store().sources.size(), 1u);
  EXPECT_FALSE(call("run_backups", {{"token", token_}, {"account", 7}}).has_value());

  // The owner survives the file; a file without owners still reads.
  EXPECT_EQ(parse_store(to_pretty_json(store()))->sources.at(0).account, "ada@example.com");
  BackupSource legacy = source_;
  EXPECT_EQ(to_compact_json(legacy).find("account"), std::string::npos);
}

// Runs `change` on a thread of its own once the service has logged the first content check: the
// moment between a file's hash and its upload, while the check waits (the service's Delay fault).
class AtFirstContentCheck {
 public:
  AtFirstContentCheck(const ts::TestService& svc, std::function<void(const ts::RecordedRequest&)> change)
      : thread_([&svc, change = std::move(change)] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          for (;;) {
            auto checks = svc.requests_for("POST", "/api/storage/backup/have");
            if (!checks.empty() || std::chrono::steady_clock::now() > deadline) {
              if (!checks.empty()) change(checks.front());
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~AtFirstContentCheck() { thread_.join(); }

 private:
  std::thread thread_;
};

// A file saved between its hash and its upload goes up as its new version, which is what the
// record and the dedup key then describe: the key is the hash of the bytes sent. So a later backup
// of a copy of the old version finds it not held and uploads it; that version is never lost.
TEST_F(BackupRun, TheDedupKeyIsTheHashOfTheBytesSent) {
  write("doc.txt", "version one");
  svc_->inject({.method = "POST",
                .path = "/api/storage/backup/have",
                .action = ts::fault::Delay{std::chrono::milliseconds(500)}});
  const fs::path doc = fs::path(source_.path) / "doc.txt";
  {
    AtFirstContentCheck saved(
        *svc_, [&](const ts::RecordedRequest&) { std::ofstream(doc, std::ios::binary) << "version two, saved later"; });
    run_backup(app_, token_, source_);
  }
  EXPECT_EQ(of_kind(sink_.take(), "backup-status").back(), status("done", 1, 1));
  const ItemRec rec = store().index.at(source_.id).at("doc.txt");
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_EQ(rec, record_of("doc.txt", 24, static_cast<std::uint64_t>(st.st_mtim.tv_sec), rec.drive_file_id));
  EXPECT_EQ(svc_->file_content(rec.drive_file_id), "version two, saved later");
  EXPECT_EQ(svc_->file(rec.drive_file_id)->dedup_key, kwd_client_core::hash::hash_bytes("version two, saved later"));

  // A copy of the first version, backed up now, is not taken for held.
  write("copy of one.txt", "version one");
  run_backup(app_, token_, source_);
  EXPECT_EQ(of_kind(sink_.take(), "backup-status").back(), status("done", 1, 2));
  const ItemRec copy = store().index.at(source_.id).at("copy of one.txt");
  ASSERT_FALSE(copy.drive_file_id.empty()) << "uploaded, not held";
  EXPECT_EQ(svc_->file_content(copy.drive_file_id), "version one");
}

// A file swapped for a FIFO after the walk (here: while the first file's content check waits) is
// reported as not backed up, at once, and the run goes on. (Should anything wait on the FIFO, the
// watchdog opens its other end after a while: the test fails instead of hanging.)
TEST_F(BackupRun, AFileThatBecameAFifoAfterTheWalkIsReportedAndTheRunGoesOn) {
  write("a.txt", "alpha");
  write("b.txt", "bravo");
  svc_->inject({.method = "POST",
                .path = "/api/storage/backup/have",
                .action = ts::fault::Delay{std::chrono::milliseconds(300)}});
  const fs::path folder(source_.path);
  std::string swapped;  // the file not yet looked at when the first one was checked
  std::atomic<bool> finished{false};
  std::atomic<bool> watchdog_opened{false};
  std::thread watchdog;
  {
    AtFirstContentCheck swap(*svc_, [&](const ts::RecordedRequest& check) {
      const bool a_first = check.body.find(kwd_client_core::hash::hash_bytes("alpha")) != std::string::npos;
      swapped = a_first ? "b.txt" : "a.txt";
      fs::remove(folder / swapped);
      ASSERT_EQ(::mkfifo((folder / swapped).c_str(), 0600), 0);
      watchdog = std::thread([&, fifo = folder / swapped] {
        for (int i = 0; !finished; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (i < 1000 || finished) continue;
          watchdog_opened = true;
          ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
      });
    });
    run_backup(app_, token_, source_);
    finished = true;
  }
  watchdog.join();
  EXPECT_FALSE(watchdog_opened) << "the run waited on the FIFO";
  auto events = sink_.take();
  EXPECT_EQ(of_kind(events, "backup-status").back(), status("done", 1, 2));
  std::vector<std::string> swapped_events;
  for (const auto& e : events) {
    if (e.name == "xfer-progress" && e.payload["id"] == "bk:src-1:" + swapped) {
      swapped_events.push_back(e.payload["state"].get<std::string>() + " " + e.payload["error"].dump());
    }
  }
  EXPECT_EQ(swapped_events, (std::vector<std::string>{"running null", "failed \"io\""}));
  EXPECT_FALSE(store().index.at(source_.id).contains(swapped));
  EXPECT_EQ(store().index.at(source_.id).size(), 1u);
}

// A content check whose reply never ends is read only up to the reply limit, then counts as "not
// held": the file goes up, and the run ends.
TEST_F(BackupRun, AnEndlessContentCheckReplyIsCutAndTheFileGoesUp) {
  constexpr std::uint64_t endless = 128ull << 20;
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  svc_->inject({.method = "POST",
                .path = "/api/storage/backup/have",
                .action = ts::fault::EndlessBody{.start = R"({"have":[")", .length = endless, .sent = sent}});
  write("top.txt", "checked against an endless reply");
  run_backup(app_, token_, source_);
  auto statuses = of_kind(sink_.take(), "backup-status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), status("done", 1, 1));
  EXPECT_LT(*sent, endless / 2) << "read up to the limit, not to the end";
}

// The backup run's fault table: one file per row, every fault of the test service on each request
// the run makes for it. An upload that fails is one "failed" transfer event and no record (the
// next run tries it again), and the run goes on to "done"; a folder request that fails ends the
// run with "error" and saves nothing. The content check is only a shortcut: any failure of it means
// "not held" and the file is uploaded.
TEST_F(BackupRun, FaultTable) {
  kwd_client_core::http::set_stall_timeout(std::chrono::seconds(3));
  struct Row {
    std::string file;  // relative path of the one file of the source
    std::string method;
    std::string path;
    ts::FaultAction fault;
    int count;                // requests the fault meets; 0: all
    std::string upload;       // the last transfer event: "done", "failed <code>", or "" for none
    std::string last_status;  // the last "backup-status" as "state uploaded/scanned[ error]"
    bool recorded;            // the file has a record afterwards
  };
  using ts::fault::CloseBeforeReply;
  using ts::fault::CutBodyAfter;
  using ts::fault::Delay;
  using ts::fault::Status;
  const Status quota413{413, R"({"message":"Storage quota exceeded"})"};
  const Status quota507{507, R"({"message":"Insufficient storage: quota exceeded"})"};
  const Status not_json{200, "<html>Bad gateway</html>", "text/html"};
  const Status missing_key{200, R"({"unrelated":1})"};
  const std::string have = "/api/storage/backup/have", upload_url = "/api/storage/upload-url",
                    confirm = "/api/storage/confirm", browse = "/api/storage/browse", create = "/api/storage/folders";
  const Row rows[] = {
      {"top.txt", "POST", have, Status{503, "{}"}, 0, "done", "done 1/1", true},
      {"top.txt", "POST", have, not_json, 0, "done", "done 1/1", true},
      {"top.txt", "POST", have, CloseBeforeReply{}, 0, "done", "done 1/1", true},
      {"top.txt", "POST", have, CutBodyAfter{3}, 0, "done", "done 1/1", true},
      {"top.txt", "POST", upload_url, Status{401, "{}"}, 0, "failed unauthorized", "done 0/1", false},
      {"top.txt", "POST", upload_url, Status{403, "{}"}, 0, "failed verify_email", "done 0/1", false},
      {"top.txt", "POST", upload_url, quota413, 0, "failed quota_exceeded", "done 0/1", false},
      {"top.txt", "POST", upload_url, quota507, 0, "failed quota_exceeded", "done 0/1", false},
      {"top.txt", "POST", upload_url, not_json, 0, "failed server", "done 0/1", false},
      {"top.txt", "POST", upload_url, missing_key, 0, "failed server", "done 0/1", false},
      {"top.txt", "POST", upload_url, CutBodyAfter{5}, 0, "failed server", "done 0/1", false},
      {"top.txt", "POST", upload_url, CloseBeforeReply{}, 1, "done", "done 1/1", true},              // tried again
      {"top.txt", "POST", upload_url, Delay{std::chrono::seconds(6)}, 1, "done", "done 1/1", true},  // stalled once
      {"top.txt", "PUT", "/obj/", Status{404, ""}, 0, "failed server", "done 0/1", false},
      {"top.txt", "PUT", "/obj/", Status{500, ""}, 0, "failed server", "done 0/1", false},
      {"top.txt", "POST", confirm, Status{503, "{}"}, 0, "failed server", "done 0/1", false},
      {"sub/x.txt", "GET", browse, Status{500, "{}"}, 0, "", "error 0/1 server", false},
      {"sub/x.txt", "GET", browse, Status{401, "{}"}, 0, "", "error 0/1 unauthorized", false},
      {"sub/x.txt", "GET", browse, not_json, 0, "", "error 0/1 server", false},
      {"sub/x.txt", "GET", browse, CloseBeforeReply{}, 0, "", "error 0/1 network", false},  // one try per request
      {"sub/x.txt", "POST", create, quota507, 0, "", "error 0/1 quota_exceeded", false},
      {"sub/x.txt", "POST", create, missing_key, 0, "", "error 0/1 server", false},
  };
  auto brief_status = [](const Json& j) {
    return j["state"].get<std::string>() + " " + std::to_string(j["uploaded"].get<int>()) + "/" +
           std::to_string(j["scanned"].get<int>()) + (j["error"].is_null() ? "" : " " + j["error"].get<std::string>());
  };
  auto brief_upload = [](const Json& j) {
    return j["state"] == "failed" ? "failed " + j["error"].get<std::string>() : j["state"].get<std::string>();
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file + ": fault on " + row.method + " " + row.path);
    fs::remove_all(source_.path);
    write(row.file, "content of row " + std::to_string(n++));  // never held by the service yet
    (void)state_->store.with([&](Store& s) { s.index.clear(); });
    svc_->clear_faults();
    svc_->inject({.method = row.method,
                  .path = row.path,
                  .match = row.path.ends_with("/") ? ts::PathMatch::Prefix : ts::PathMatch::Exact,
                  .action = row.fault,
                  .count = row.count});
    const std::size_t files_before = svc_->files(token_).size();
    run_backup(app_, token_, source_);
    auto events = sink_.take();
    auto statuses = of_kind(events, "backup-status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(brief_status(Json::parse(statuses.back())), row.last_status);
    auto uploads = of_kind(events, "xfer-progress");
    EXPECT_EQ(uploads.empty() ? "" : brief_upload(Json::parse(uploads.back())), row.upload);
    const bool saved = store().index.contains(source_.id);
    EXPECT_EQ(saved && store().index.at(source_.id).contains(row.file), row.recorded);
    EXPECT_EQ(saved, !row.last_status.starts_with("error")) << "an ended run saves nothing";
    EXPECT_EQ(svc_->files(token_).size(), files_before + (row.recorded ? 1 : 0)) << "files in the service";
  }
}

}  // namespace
}  // namespace korvane_drive_lib::backups
