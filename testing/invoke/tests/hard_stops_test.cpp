// The runner on a full disk and killed mid-work: every store file keeps its previous content (or
// takes the new one whole), downloads never touch the destination until they are complete, and
// a failed write is reported, never answered as a success.
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "backups/records.hpp"
#include "fileprovider/pins.hpp"
#include "fixture.hpp"

namespace kwd_invoke::testing {
namespace {

namespace backups = korvane_drive_lib::backups;

struct HardStops : ServiceFixture {
  fs::path config = tmp.path() / "config" / "com.korvane.drive";
  fs::path data = tmp.path() / "data" / "Korvane Drive";
  fs::path downloads = tmp.path() / "downloads";

  // A store whose text runs to megabytes, so that a save takes long enough to be cut.
  static backups::Store big_store(bool paused, const std::string& path = "/p", const std::string& root = "r") {
    backups::Store store;
    store.sources.push_back({.id = "s1", .path = path, .name = "p", .driveRootId = root, .paused = paused});
    auto& index = store.index["s1"];
    for (int i = 0; i < 20'000; ++i)
      index["folder/file-" + std::to_string(i)] = {std::uint64_t(i), 1'700'000'000, "id"};
    return store;
  }
  static std::string pins_text(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back("pin-" + std::to_string(i));
    return list.dump();
  }
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(HardStops, FullDiskFailsEveryWriteAndKeepsEveryFile) {
  const std::string old_config = R"({"kx:old":true})";
  write_file(config / "client.json", old_config);
  const std::string old_pins = pins_text(10'000);
  write_file(data / "pins.json", old_pins);
  // The backup source holds one file, so that its run uploads before its final save fails.
  const fs::path source = local("source/a.txt", "alpha").parent_path();
  backups::Store old_store = big_store(false, source.string(), svc->add_folder(TOKEN, "", "Backups"));
  // An index entry that names no source stays through every command: each save stays too large.
  old_store.index["gone"] = old_store.index["s1"];
  const std::string old_backups = backups::to_pretty_json(old_store);
  write_file(config / "backups.json", old_backups);
  const std::string content = pattern_bytes(300'000);
  const std::string id = svc->add_file(TOKEN, "", "big.bin", content);
  const std::string url = svc->signed_url("GET", svc->file(id).value().key);
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) write_file(downloads / name, "old");

  Options limited = options(60'000);
  limited.file_size_limit = 64 * 1024;  // each old file was written before the limit
  auto out =
      run({call("config_set", {{"data", R"({"kx:new":")" + std::string(100'000, 'n') + R"("})"}}),
           call("vfs_unpin", {{"fileId", "pin-1"}}), call("set_backup_paused", {{"id", "s1"}, {"paused", true}}),
           call("download_sync", {{"token", TOKEN}, {"fileId", id}, {"destPath", (downloads / "a.bin").string()}}),
           call("download_to", {{"token", TOKEN}, {"fileId", id}, {"destPath", (downloads / "b.bin").string()}}),
           call("download_with_headers_to",
                {{"url", url}, {"headers", Json::object()}, {"destPath", (downloads / "c.bin").string()}}),
           call("download_authed_to",
                {{"token", TOKEN}, {"path", url}, {"method", "GET"}, {"destPath", (downloads / "d.bin").string()}}),
           call("remove_backup_source", {{"id", "s1"}}),
           call("add_backup_source", {{"token", TOKEN}, {"path", (tmp.path() / "other").string()}}),
           call("list_backup_sources"), call("run_backups", {{"token", TOKEN}})},
          limited);
  ASSERT_FALSE(out.timed_out) << dump_output(out);
  EXPECT_EQ(out.answer(1).value()["err"], "File too large") << dump_output(out);
  EXPECT_EQ(out.answer(2).value()["err"], "File too large");
  EXPECT_EQ(out.answer(3).value()["err"], "File too large");
  EXPECT_EQ(out.answer(4).value()["err"], "io");
  EXPECT_TRUE(out.answer(5).value()["ok"].is_null()) << "download_to answers at once";
  EXPECT_EQ(briefs(xfer_events(out, "dn:" + id)).back(), "failed 0/0 io");
  EXPECT_EQ(out.answer(6).value()["err"], "File too large");
  EXPECT_EQ(out.answer(7).value()["err"], "File too large");
  for (const auto& e : xfer_events(out, "dn:" + id)) EXPECT_NE(e["state"], "done") << brief(e);
  // The backup commands whose save failed changed nothing, not even in memory: the source is still
  // listed unpaused, and the added one was neither stored nor run.
  EXPECT_EQ(out.answer(8).value()["err"], "File too large");
  EXPECT_EQ(out.answer(9).value()["err"], "File too large");
  EXPECT_EQ(out.answer(10).value()["ok"].dump(), "[" + backups::to_compact_json(old_store.sources[0]) + "]");
  EXPECT_TRUE(out.answer(11).value()["ok"].is_null());
  // The run uploaded its file, but its final save failed: it ends with "error", never "done".
  std::vector<std::string> statuses;
  for (const Json& e : out.events("backup-status")) {
    statuses.push_back(e["id"].get<std::string>() + " " + e["state"].get<std::string>() + " " + e["uploaded"].dump() +
                       "/" + e["scanned"].dump() + " " + e["error"].dump());
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"s1 running 0/1 null", "s1 running 1/1 null",
                                                "s1 error 1/1 \"File too large\""}));

  EXPECT_EQ(read_file(config / "client.json"), old_config);
  EXPECT_EQ(read_file(data / "pins.json"), old_pins);
  EXPECT_EQ(read_file(config / "backups.json"), old_backups);
  EXPECT_EQ(names_in(config), (std::set<std::string>{"client.json", "backups.json"}));
  EXPECT_EQ(names_in(data), (std::set<std::string>{"pins.json"}));
  EXPECT_EQ(names_in(downloads), (std::set<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"}));
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) EXPECT_EQ(read_file(downloads / name), "old") << name;
}

TEST_F(HardStops, RunnerKilledAtRandomPointsOfSavesLeavesOldOrNewContent) {
  const std::string config_a = R"({"v":")" + std::string(300'000, 'a') + R"("})";
  const std::string config_b = R"({"v":")" + std::string(200'000, 'b') + R"("})";
  const backups::Store store_a = big_store(false);
  const backups::Store store_b = big_store(true);
  write_file(config / "client.json", config_a);
  write_file(config / "backups.json", backups::to_pretty_json(store_a));
  const std::string pins = pins_text(20'000);
  write_file(data / "pins.json", pins);
  const korvane_drive_lib::PinSet pin_set = korvane_drive_lib::parse_pins(pins).value();

  std::vector<Json> calls;
  for (int i = 0; i < 200; ++i) {
    calls.push_back(call("config_set", {{"data", config_b}}));
    calls.push_back(call("set_backup_paused", {{"id", "s1"}, {"paused", true}}));
    calls.push_back(call("vfs_unpin", {{"fileId", "not-pinned"}}));  // rewrites the same list
    calls.push_back(call("config_set", {{"data", config_a}}));
    calls.push_back(call("set_backup_paused", {{"id", "s1"}, {"paused", false}}));
  }
  std::mt19937 random(20261217);  // fixed: a failure replays the same kill points
  std::uniform_int_distribution<int> kill_after_ms(50, 1500);
  int killed = 0;
  for (int round = 0; round < 8; ++round) {
    Options o = options();
    o.timeout = std::chrono::milliseconds(kill_after_ms(random));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(o.timeout.count()) + " ms");
    auto out = run(calls, o);
    killed += out.timed_out ? 1 : 0;

    const std::string text = read_file(config / "client.json");
    EXPECT_TRUE(text == config_a || text == config_b) << text.substr(0, 40) << "... of " << text.size();
    auto store = backups::parse_store(read_file(config / "backups.json"));
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(*store == store_a || *store == store_b);
    EXPECT_EQ(korvane_drive_lib::parse_pins(read_file(data / "pins.json")), pin_set);
  }
  EXPECT_GT(killed, 0) << "no round was cut short: the saves ended before every kill";

  // What the killed saves left beside the stores goes with the next save of each.
  auto clean =
      run({call("config_set", {{"data", config_a}}), call("set_backup_paused", {{"id", "s1"}, {"paused", false}}),
           call("vfs_unpin", {{"fileId", "not-pinned"}})},
          options());
  ASSERT_FALSE(clean.timed_out) << dump_output(clean);
  EXPECT_EQ(names_in(config), (std::set<std::string>{"client.json", "backups.json"}));
  EXPECT_EQ(names_in(data), (std::set<std::string>{"pins.json"}));
}

TEST_F(HardStops, DownloadsKilledMidBodyLeaveTheDestinationUntouched) {
  const std::string content = pattern_bytes(24 * 1024 * 1024);
  const std::string id = svc->add_file(TOKEN, "", "large.bin", content);
  const std::string url = svc->signed_url("GET", svc->file(id).value().key);
  std::mt19937 random(1217);
  std::uniform_int_distribution<int> kill_after_ms(100, 1200);
  for (int round = 0; round < 6; ++round) {
    const fs::path dest = downloads / ("round-" + std::to_string(round) + ".bin");
    write_file(dest, "old");
    Options o = options(60'000);
    o.timeout = std::chrono::milliseconds(kill_after_ms(random));
    SCOPED_TRACE("killed after " + std::to_string(o.timeout.count()) + " ms");
    const Json download = round % 2 == 0
                              ? call("download_sync", {{"token", TOKEN}, {"fileId", id}, {"destPath", dest.string()}})
                              : call("download_with_headers_to",
                                     {{"url", url}, {"headers", Json::object()}, {"destPath", dest.string()}});
    run({download}, o);
    const std::string now = read_file(dest);
    EXPECT_TRUE(now == "old" || now == content) << "destination holds " << now.size() << " bytes";
  }
}

// A backup run killed at any moment (SIGKILL, as at a power loss), again and again, then run to its
// end: the backup holds every file once. The requests that set dedup keys are cut meanwhile, so the
// content check cannot find what a killed run sent; half the kills land just after an upload was
// confirmed (its record not stored yet), the others at moments a fixed seed picks.
TEST_F(HardStops, ABackupRunKilledAtAnyMomentLeavesEveryFileInTheBackupOnce) {
  const fs::path source = tmp.path() / "source";
  std::map<std::string, std::string> files;  // relative path -> content
  for (int i = 0; i < 60; ++i) {
    const std::string rel = (i % 3 == 0 ? "deeper/file-" : "file-") + std::to_string(i) + ".txt";
    files[rel] = rel + std::string(static_cast<std::size_t>(i) * 37, 'x');
    write_file(source / rel, files[rel]);
  }
  svc->inject({.method = "POST",
               .path = "/api/storage/files/[^/]+/dedup-key",
               .match = ts::PathMatch::Regex,
               .action = ts::fault::CloseBeforeReply{},
               .count = 0});
  const auto confirms = [&] { return svc->requests_for("POST", "/api/storage/confirm").size(); };
  std::mt19937 random(37);  // fixed: a failure replays the same kill points
  std::uniform_int_distribution<int> after_ms(20, 400);
  for (int round = 0; round < 10; ++round) {
    Session runner(options());
    const std::size_t confirmed_before = confirms();
    runner.send(round == 0 ? call("add_backup_source", {{"token", TOKEN}, {"path", source.string()}})
                           : call("run_backups", {{"token", TOKEN}}));
    if (round % 2 == 0) {
      const std::size_t wanted = confirmed_before + 1 + static_cast<std::size_t>(round) / 2;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (confirms() < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(random)));
    }
    runner.kill_now();
  }
  ASSERT_GT(confirms(), 0u) << "no run got as far as an upload";
  svc->clear_faults();

  Session runner(options());
  runner.send(call("run_backups", {{"token", TOKEN}}));
  const auto done = runner.next_where(
      [](const Json& l) { return l.value("event", "") == "backup-status" && l["payload"]["state"] != "running"; },
      std::chrono::seconds(120));
  ASSERT_TRUE(done) << "the last run did not end";
  EXPECT_EQ((*done)["payload"]["state"], "done") << done->dump();

  // Every file of the backup by its path below the account's root.
  std::map<std::string, ts::StoredFolder> folders;
  for (const auto& folder : svc->folders(TOKEN)) folders[folder.id] = folder;
  const auto path_of = [&](const ts::StoredFile& file) {
    std::string path = file.name;
    for (auto it = folders.find(file.folder_id); it != folders.end() && !it->second.parent_id.empty();
         it = folders.find(it->second.parent_id)) {
      path = it->second.name + "/" + path;
    }
    return path;
  };
  std::map<std::string, int> copies;
  for (const auto& file : svc->files(TOKEN)) {
    const std::string path = path_of(file);
    ASSERT_TRUE(path.starts_with("Backups/source/")) << path;
    const std::string rel = path.substr(std::string("Backups/source/").size());
    ++copies[rel];
    EXPECT_EQ(svc->file_content(file.id), files[rel]) << rel;
  }
  for (const auto& [rel, content] : files) EXPECT_EQ(copies[rel], 1) << rel;
  EXPECT_EQ(copies.size(), files.size());
}

}  // namespace
}  // namespace kwd_invoke::testing
