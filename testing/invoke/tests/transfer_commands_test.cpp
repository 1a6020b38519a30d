// The transfer commands through the headless runner against the local test service: answers,
// error codes and the "xfer-progress" event sequence of each transfer.
#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "fixture.hpp"

namespace kwd_invoke::testing {
namespace {

constexpr std::uint64_t MiB = 1'048'576;

using TransferCommands = ServiceFixture;

// Running events never go backwards and come at least a MiB apart, except at the total.
void expect_throttled(const std::vector<Json>& events) {
  std::uint64_t last = 0;
  bool first = true;
  for (const auto& e : events) {
    if (e["state"] != "running") continue;
    const auto done = e["done"].get<std::uint64_t>();
    const auto total = e["total"].get<std::uint64_t>();
    if (!first) {
      EXPECT_GE(done, last) << brief(e);
      if (!(total > 0 && done == total)) {
        EXPECT_GE(done - last, MiB) << brief(e);
      }
    }
    first = false;
    last = done;
  }
}

// A file's size and whole-second mtime, as the folder scan reports them.
std::pair<std::uint64_t, std::uint64_t> scanned(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec)};
}

// A file's identity as the folder scan reports it (a temporary folder's file system keeps one), under
// the keys given.
Json identity_of(const fs::path& p, const char* ns_key = "mtimeNs", const char* dev_key = "dev",
                 const char* ino_key = "ino") {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {{ns_key, st.st_mtim.tv_nsec}, {dev_key, st.st_dev}, {ino_key, st.st_ino}};
}

// Each of the given keys of `answer` as `expected` has it.
void expect_keys(const Json& answer, const Json& expected) {
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    EXPECT_EQ(answer.value(it.key(), Json()), it.value()) << it.key() << " in " << answer.dump();
  }
}

void set_time(const fs::path& p, std::int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST_F(TransferCommands, UploadSyncOfAnEmptyFileIntoNewFolders) {
  const auto empty = local("empty.txt", "");
  const auto top = local("top.txt", "top");
  auto out =
      run({call("upload_sync",
                {{"token", TOKEN}, {"absPath", empty.string()}, {"relDir", "Docs/2024"}, {"name", "empty.txt"}}),
           call("upload_sync", {{"token", TOKEN}, {"absPath", top.string()}, {"relDir", "."}, {"name", "top.txt"}})},
          options());
  ASSERT_EQ(out.exit_code, 0) << dump_output(out);
  auto first = out.answer(1).value();
  ASSERT_TRUE(first.contains("ok")) << dump_output(out);
  const std::string id = first["ok"].get<std::string>();
  EXPECT_FALSE(id.empty());

  // done = total = 0 at once, then the final event with the size (0) in both.
  const std::string xfer_id = "up:" + empty.string();
  EXPECT_EQ(briefs(xfer_events(out, xfer_id)), (std::vector<std::string>{"running 0/0", "done 0/0"}));
  auto lines = out.event_lines("xfer-progress");
  const std::string done_line =
      R"({"event":"xfer-progress","payload":{"id":")" + xfer_id +
      R"(","name":"empty.txt","kind":"upload","done":0,"total":0,"state":"done","error":null}})";
  EXPECT_NE(std::find(lines.begin(), lines.end(), done_line), lines.end()) << dump_output(out);

  auto stored = svc->file(id).value();
  EXPECT_EQ(stored.name, "empty.txt");
  EXPECT_EQ(stored.size, 0u);
  std::string docs, year;
  for (const auto& f : svc->folders(TOKEN)) {
    if (f.name == "Docs" && f.parent_id == account.root_folder_id) docs = f.id;
  }
  for (const auto& f : svc->folders(TOKEN)) {
    if (f.name == "2024" && f.parent_id == docs) year = f.id;
  }
  ASSERT_FALSE(year.empty());
  EXPECT_EQ(stored.folder_id, year);

  // relDir "." names no folder: the root.
  auto second = out.answer(2).value();
  ASSERT_TRUE(second.contains("ok")) << dump_output(out);
  EXPECT_EQ(svc->file(second["ok"].get<std::string>()).value().folder_id, account.root_folder_id);
}

// What one call asked the service for: folder listings, folder creations and uploads.
struct Asked {
  std::size_t listings = 0;
  std::size_t creations = 0;
  std::size_t upload_urls = 0;
  std::size_t puts = 0;
  std::size_t total = 0;
};

Asked asked_of(const ts::TestService& svc) {
  Asked a;
  for (const auto& r : svc.requests()) {
    ++a.total;
    if (r.method == "GET" && r.path == "/api/storage/browse") ++a.listings;
    if (r.method == "POST" && r.path == "/api/storage/folders") ++a.creations;
    if (r.method == "POST" && r.path == "/api/storage/upload-url") ++a.upload_urls;
    if (r.method == "PUT") ++a.puts;
  }
  return a;
}

// The one answer of a single call, after its run.
Json only_answer(const Output& out) {
  auto answer = out.answer(1);
  EXPECT_TRUE(answer && answer->contains("ok")) << dump_output(out);
  return answer && answer->contains("ok") ? (*answer)["ok"] : Json();
}

TEST_F(TransferCommands, DetailedUploadsTellWhatWasSentAndWhere) {
  const auto file = local("a.txt", "twelve bytes");
  auto upload_sync = [&](Json folder_id, const std::string& rel_dir) {
    svc->clear_requests();
    return only_answer(run({call("upload_sync", {{"token", TOKEN},
                                                 {"absPath", file.string()},
                                                 {"relDir", rel_dir},
                                                 {"name", "a.txt"},
                                                 {"folderId", folder_id},
                                                 {"detail", true}})},
                           options()));
  };
  auto expect_sent = [&](const Json& answer, const Json& folder_id) {
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(svc->file(answer["id"].get<std::string>()).value().folder_id,
              folder_id.is_null() ? account.root_folder_id : folder_id.get<std::string>());
    EXPECT_EQ(answer["size"], 12u);
    EXPECT_EQ(answer["mtime"], scanned(file).second) << answer.dump();
    expect_keys(answer, identity_of(file));
    EXPECT_EQ(answer["folderId"], folder_id);
  };

  // From the top: every folder along relDir is made, each listed once; the answer names them in order.
  Json first = upload_sync(nullptr, "./Docs//2024/");
  ASSERT_EQ(first["folders"].size(), 2u) << first.dump();
  const Json docs = first["folders"][0], year = first["folders"][1];
  expect_sent(first, year);
  Asked asked = asked_of(*svc);
  EXPECT_EQ(asked.listings, 2u);
  EXPECT_EQ(asked.creations, 2u);

  // Below a folder the caller already knows: only the rest of the path is looked up, nothing is made
  // twice.
  Json below = upload_sync(docs, "2024/May");
  ASSERT_EQ(below["folders"].size(), 2u) << below.dump();
  EXPECT_EQ(below["folders"][0], year);
  expect_sent(below, below["folders"][1]);
  asked = asked_of(*svc);
  EXPECT_EQ(asked.listings, 2u);
  EXPECT_EQ(asked.creations, 1u);

  // A relDir naming no folder puts the file into folderId itself, without a listing.
  Json here = upload_sync(year, ".");
  EXPECT_EQ(here["folders"], Json::array());
  expect_sent(here, year);
  EXPECT_EQ(asked_of(*svc).listings, 0u);

  // Into a known folder by its id: the upload address, the bytes and the confirmation, nothing else.
  svc->clear_requests();
  Json direct = only_answer(run(
      {call("upload_to_folder",
            {{"token", TOKEN}, {"absPath", file.string()}, {"name", "a.txt"}, {"folderId", year}, {"detail", true}})},
      options()));
  expect_sent(direct, year);
  EXPECT_FALSE(direct.contains("folders"));
  EXPECT_EQ(asked_of(*svc).total, 3u);

  // Without detail (absent, false or null) both answer the new file's id, as before.
  for (const Json& detail : {Json(false), Json(nullptr)}) {
    auto out = run(
        {call(
             "upload_sync",
             {{"token", TOKEN}, {"absPath", file.string()}, {"relDir", "Docs"}, {"name", "a.txt"}, {"detail", detail}}),
         call("upload_to_folder", {{"token", TOKEN},
                                   {"absPath", file.string()},
                                   {"name", "a.txt"},
                                   {"folderId", docs},
                                   {"detail", detail}})},
        options());
    for (long line = 1; line <= 2; ++line) EXPECT_TRUE(out.answer(line).value()["ok"].is_string()) << dump_output(out);
  }
  EXPECT_EQ(svc->folders(TOKEN).size(), 4u);  // the root, Docs, 2024, May
}

TEST_F(TransferCommands, AFolderGoneMeanwhileTakesNoByte) {
  const auto file = local("a.txt", "abc");
  const std::string binned = svc->add_folder(TOKEN, "", "Binned");
  const std::string below = svc->add_folder(TOKEN, binned, "Below");
  httplib::Client api("127.0.0.1", svc->port());
  ASSERT_EQ(api.Delete("/api/storage/folders/" + binned, {{"Authorization", std::string("Bearer ") + TOKEN}})->status,
            200);
  const std::size_t folders_before = svc->folders(TOKEN).size();
  auto upload_sync = [&](const std::string& folder_id, const std::string& rel_dir) {
    return call("upload_sync", {{"token", TOKEN},
                                {"absPath", file.string()},
                                {"relDir", rel_dir},
                                {"name", "a.txt"},
                                {"folderId", folder_id},
                                {"detail", true}});
  };
  const std::vector<Json> calls = {
      call("upload_to_folder", {{"token", TOKEN}, {"absPath", file.string()}, {"name", "a.txt"}, {"folderId", binned}}),
      call("upload_to_folder", {{"token", TOKEN}, {"absPath", file.string()}, {"name", "a.txt"}, {"folderId", below}}),
      call("upload_to_folder",
           {{"token", TOKEN}, {"absPath", file.string()}, {"name", "a.txt"}, {"folderId", "fold-404"}}),
      upload_sync(binned, ""),
      upload_sync(binned, "New"),
      upload_sync(below, "New/Deeper"),
      upload_sync("fold-404", "New"),
  };
  // A folder inside one in the Trash that the service still lists is not known to be gone: the
  // refusal stays "server" (the caller waits, and learns from the change feed).
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Json& c = calls[i];
    const std::string code = i == 1 ? "server" : "folder_gone";
    auto out = run({c}, options());
    EXPECT_EQ(out.answer(1).value().value("err", ""), code) << c.dump() << "\n" << dump_output(out);
    auto events = xfer_events(out, "up:" + file.string());
    ASSERT_FALSE(events.empty()) << c.dump();
    EXPECT_EQ(brief(events.back()), "failed 0/0 " + code);
  }
  const Asked asked = asked_of(*svc);
  EXPECT_EQ(asked.puts, 0u);
  EXPECT_EQ(svc->folders(TOKEN).size(), folders_before);
  EXPECT_TRUE(svc->files(TOKEN).empty());
}

// "folder_gone" is what lets a caller send a file again by its path, so it is answered only when the
// folder is gone: a confirmation whose reply was lost (the file made) is not taken for one.
TEST_F(TransferCommands, OnlyAFolderGoneAnswersFolderGone) {
  const auto file = local("a.txt", "abc");
  const std::string kept = svc->add_folder(TOKEN, "", "Kept");
  const std::string binned = svc->add_folder(TOKEN, "", "Binned");
  auto upload = [&](const std::string& folder_id) {
    return run({call("upload_to_folder",
                     {{"token", TOKEN}, {"absPath", file.string()}, {"name", "a.txt"}, {"folderId", folder_id}})},
               options());
  };

  // The file is made, the reply to its confirmation breaks off; the try again finds the upload used.
  svc->inject({.method = "POST", .path = "/api/storage/confirm", .action = ts::fault::CutBodyAfter{0}});
  auto lost = upload(kept);
  EXPECT_EQ(lost.answer(1).value().value("err", ""), "server") << dump_output(lost);
  EXPECT_EQ(svc->files(TOKEN).size(), 1u);

  // The folder goes to the Trash while the confirmation is on its way: refused, and nothing made.
  svc->inject(
      {.method = "POST", .path = "/api/storage/confirm", .action = ts::fault::Delay{std::chrono::milliseconds(600)}});
  const std::size_t confirms = svc->requests_for("POST", "/api/storage/confirm").size();
  std::thread binner([&] {
    while (svc->requests_for("POST", "/api/storage/confirm").size() <= confirms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    httplib::Client api("127.0.0.1", svc->port());
    api.Delete("/api/storage/folders/" + binned, {{"Authorization", std::string("Bearer ") + TOKEN}});
  });
  auto gone = upload(binned);
  binner.join();
  EXPECT_EQ(gone.answer(1).value().value("err", ""), "folder_gone") << dump_output(gone);
  EXPECT_EQ(svc->files(TOKEN).size(), 1u);
}

TEST_F(TransferCommands, UploadUnderOneMebibyteReportsOnlyAtTheTotal) {
  const std::uint64_t size = 300'000;
  const auto file = local("small.bin", pattern_bytes(size));
  auto out = run({call("upload_to_folder",
                       {{"token", TOKEN}, {"absPath", file.string()}, {"name", "renamed.bin"}, {"folderId", nullptr}})},
                 options());
  auto answer = out.answer(1).value();
  ASSERT_TRUE(answer.contains("ok")) << dump_output(out);
  auto events = xfer_events(out, "up:" + file.string());
  ASSERT_GE(events.size(), 2u) << dump_output(out);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(brief(events[i]), "running 300000/300000");
    EXPECT_EQ(events[i]["name"], "renamed.bin");
  }
  EXPECT_EQ(brief(events.back()), "done 300000/300000");
  auto stored = svc->file(answer["ok"].get<std::string>()).value();
  EXPECT_EQ(stored.name, "renamed.bin");
  EXPECT_EQ(stored.folder_id, account.root_folder_id);
  EXPECT_EQ(svc->file_content(stored.id).value(), pattern_bytes(size));
}

TEST_F(TransferCommands, LargerUploadIsThrottledToAMebibyte) {
  const std::uint64_t size = 3 * MiB + 5;
  const auto file = local("big.bin", pattern_bytes(size));
  const std::string folder = svc->add_folder(TOKEN, "", "Target");
  auto out = run({call("upload_to_folder",
                       {{"token", TOKEN}, {"absPath", file.string()}, {"name", "big.bin"}, {"folderId", folder}})},
                 options());
  auto answer = out.answer(1).value();
  ASSERT_TRUE(answer.contains("ok")) << dump_output(out);
  auto events = xfer_events(out, "up:" + file.string());
  ASSERT_GE(events.size(), 4u) << dump_output(out);
  expect_throttled(events);
  EXPECT_EQ(brief(events.back()), "done 3145733/3145733");
  EXPECT_EQ(svc->file(answer["ok"].get<std::string>()).value().folder_id, folder);
}

TEST_F(TransferCommands, ReplaceEndsWithRunningAtSizeThenDoneOneOne) {
  const std::string id = svc->add_file(TOKEN, "", "notes.txt", "old content");
  const auto file = local("notes.txt", pattern_bytes(2000));
  auto out =
      run({call("replace_sync", {{"token", TOKEN}, {"fileId", id}, {"absPath", file.string()}, {"name", "notes.txt"}})},
          options());
  auto answer = out.answer(1).value();
  ASSERT_TRUE(answer.contains("ok")) << dump_output(out);
  EXPECT_TRUE(answer["ok"].is_null());
  auto events = briefs(xfer_events(out, "up:" + file.string()));
  ASSERT_GE(events.size(), 2u) << dump_output(out);
  EXPECT_EQ(events[events.size() - 2], "running 2000/2000");
  EXPECT_EQ(events.back(), "done 1/1");
  EXPECT_EQ(svc->file_content(id).value(), pattern_bytes(2000));
}

TEST_F(TransferCommands, GuardedReplaceAnswersWhetherItReplaced) {
  const auto file = local("notes.txt", "edited here");
  struct Row {
    std::string label;
    bool current;         // the expectation names the version the account holds
    bool edit_meanwhile;  // another device edits the file while the bytes go up
    bool replaced;
    std::vector<std::string> events;
  };
  const std::vector<Row> rows = {
      // As any replacement: the body's last chunk, the confirmed total, then done.
      {"the version it had", true, false, true, {"running 11/11", "running 11/11", "done 1/1"}},
      {"a version it never had", false, false, false, {}},
      {"changed while the bytes went up", true, true, false, {"running 11/11", "failed 0/0 server"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string id = svc->add_file(TOKEN, "", "notes.txt", "account");
    auto version = run({call("replace_sync", {{"token", TOKEN},
                                              {"fileId", id},
                                              {"absPath", file.string()},
                                              {"name", "notes.txt"},
                                              {"expectUpdatedAt", "2000-01-01T00:00:00.000Z"}})},
                       options())
                       .answer(1)
                       .value()["ok"];
    ASSERT_EQ(version["replaced"], false);  // nothing went up: it named the account's version
    EXPECT_EQ(version["size"], 7);
    if (row.edit_meanwhile) {
      svc->inject({.method = "PUT",
                   .path = "/obj/",
                   .match = kwd_test_service::PathMatch::Prefix,
                   .action = kwd_test_service::fault::EditFile{id, "elsewhere"}});
    }
    Json args = {{"token", TOKEN},
                 {"fileId", id},
                 {"absPath", file.string()},
                 {"name", "notes.txt"},
                 {"expectUpdatedAt", row.current ? version["updatedAt"] : Json("2000-01-01T00:00:00.000Z")},
                 {"expectSize", 7}};
    auto out = run({call("replace_sync", args)}, options());
    auto answer = out.answer(1).value();
    ASSERT_TRUE(answer.contains("ok")) << dump_output(out);
    EXPECT_EQ(answer["ok"]["replaced"], row.replaced);
    EXPECT_TRUE(answer["ok"]["updatedAt"].is_string());
    // What went up, as it was read: the caller records these rather than its own scan's.
    if (row.replaced) {
      const auto [size, mtime] = scanned(file);
      EXPECT_EQ(answer["ok"]["sentSize"], size);
      EXPECT_EQ(answer["ok"]["sentMtime"], mtime);
      expect_keys(answer["ok"], identity_of(file, "sentMtimeNs", "sentDev", "sentIno"));
    } else {
      EXPECT_FALSE(answer["ok"].contains("sentSize"));
      EXPECT_FALSE(answer["ok"].contains("sentMtime"));
    }
    EXPECT_EQ(briefs(xfer_events(out, "up:" + file.string())), row.events);
    EXPECT_EQ(svc->file_content(id).value(), row.replaced         ? "edited here"
                                             : row.edit_meanwhile ? "elsewhere"
                                                                  : "account");
  }
  auto out = run({call("replace_sync", {{"token", TOKEN},
                                        {"fileId", "x"},
                                        {"absPath", file.string()},
                                        {"name", "notes.txt"},
                                        {"expectUpdatedAt", "t"},
                                        {"expectSize", "seven"}})},
                 options());
  EXPECT_FALSE(out.answer(1).value().contains("ok"));
}

TEST_F(TransferCommands, DownloadSyncWithKnownTotal) {
  const std::uint64_t size = 2 * MiB + MiB / 2;
  const std::string id = svc->add_file(TOKEN, "", "f.bin", pattern_bytes(size));
  const auto dest = tmp.path() / "out" / "deeper" / "f.bin";  // parents are made
  auto out = run({call("download_sync", {{"token", TOKEN}, {"fileId", id}, {"destPath", dest.string()}})}, options());
  auto answer = out.answer(1).value();
  ASSERT_TRUE(answer.contains("ok")) << dump_output(out);
  auto events = xfer_events(out, "dn:" + id);
  // Reads end where the socket gives out, so the marks fall at or just past each MiB.
  ASSERT_EQ(events.size(), 4u) << dump_output(out);
  expect_throttled(events);
  EXPECT_GE(events[0]["done"].get<std::uint64_t>(), MiB);
  EXPECT_LT(events[0]["done"].get<std::uint64_t>(), 2 * MiB);
  EXPECT_EQ(brief(events[2]), "running 2621440/2621440");
  EXPECT_EQ(brief(events[3]), "done 1/1");
  for (const auto& e : events) {
    EXPECT_EQ(e["name"], "f.bin");
    EXPECT_EQ(e["kind"], "download");
  }
  EXPECT_EQ(read_file(dest), pattern_bytes(size));
  EXPECT_FALSE(fs::exists(dest.string() + ".kxpart"));
}

Json guarded_download(const std::string& id, const fs::path& dest, const std::string& expect,
                      std::optional<std::pair<std::uint64_t, std::uint64_t>> seen = std::nullopt) {
  Json args = {{"token", TOKEN}, {"fileId", id}, {"destPath", dest.string()}, {"expect", expect}};
  if (seen) {
    args["expectSize"] = seen->first;
    args["expectMtime"] = seen->second;
  }
  return call("download_sync", args);
}

TEST_F(TransferCommands, GuardedDownloadReplacesOnlyTheExpectedDestination) {
  const std::string id = svc->add_file(TOKEN, "", "report.pdf", "account version");
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> before;  // file name in the case folder, content
    std::string expect;                                       // "absent", "file" (as scanned), "stale"
    std::string lands_at;                                     // name the download takes
    bool kept_beside;
  };
  const std::vector<Case> cases = {
      {"nothing there, none expected", {}, "absent", "report.pdf", false},
      {"the expected file", {{"report.pdf", "old"}}, "file", "report.pdf", false},
      {"a file where none was expected", {{"report.pdf", "new local"}}, "absent", "report (cloud copy).pdf", true},
      {"a file edited since it was seen", {{"report.pdf", "edited here"}}, "stale", "report (cloud copy).pdf", true},
      {"an earlier copy stays too",
       {{"report.pdf", "edited"}, {"report (cloud copy).pdf", "earlier copy"}},
       "stale",
       "report (cloud copy 2).pdf",
       true},
      {"removed meanwhile", {}, "stale", "report.pdf", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = tmp.path() / ("case" + std::to_string(++n));
    fs::create_directories(dir);
    for (const auto& [name, content] : c.before) write_file(dir / name, content);
    const fs::path dest = dir / "report.pdf";
    Json request;
    if (c.expect == "absent") {
      request = guarded_download(id, dest, "absent");
    } else if (c.expect == "file") {
      request = guarded_download(id, dest, "file", scanned(dest));
    } else {
      request = guarded_download(id, dest, "file", std::pair<std::uint64_t, std::uint64_t>{3, 1});
    }
    auto out = run({request}, options());
    auto answer = out.answer(1).value();
    ASSERT_TRUE(answer.contains("ok")) << c.label << "\n" << dump_output(out);
    EXPECT_EQ(answer["ok"]["path"], (dir / c.lands_at).string()) << c.label;
    EXPECT_EQ(answer["ok"]["keptBeside"], c.kept_beside) << c.label;
    EXPECT_EQ(read_file(dir / c.lands_at), "account version") << c.label;
    EXPECT_EQ(answer["ok"]["size"], std::string("account version").size()) << c.label;
    // Every file that was there before is still there, unchanged, unless it was the expected one.
    for (const auto& [name, content] : c.before) {
      if (c.expect == "file" && name == "report.pdf") continue;
      EXPECT_EQ(read_file(dir / name), content) << c.label << ": " << name;
    }
    EXPECT_FALSE(fs::exists(dest.string() + ".kxpart")) << c.label;
    EXPECT_EQ(brief(xfer_events(out, "dn:" + id).back()), "done 1/1") << c.label;
  }
}

// A save that kept the size and the second (in place, or a new file renamed over the old one at the
// same time to the nanosecond) is told by the identity the scan saw; a time that reads in whole
// seconds now tells nothing finer. The answer tells the placed file's time and identity.
TEST_F(TransferCommands, GuardedDownloadTellsASaveThatKeptSizeAndSecond) {
  const std::string id = svc->add_file(TOKEN, "", "notes.txt", "account version");
  struct Case {
    std::string label;
    std::function<void(const fs::path& dest)> meanwhile;
    bool kept_beside;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, false},
      {"an edit in place",
       [](const fs::path& dest) {
         std::ofstream(dest, std::ios::binary | std::ios::trunc) << "synced versioN";
         set_time(dest, 1'700'000'000, 222);
       },
       true},
      {"a new file renamed over it",
       [](const fs::path& dest) {
         const fs::path temp = dest.parent_path() / ".notes.tmp";
         write_file(temp, "synced versioN");
         set_time(temp, 1'700'000'000, 111);
         fs::rename(temp, dest);
       },
       true},
      {"its time read in whole seconds", [](const fs::path& dest) { set_time(dest, 1'700'000'000, 0); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dir = tmp.path() / ("kept" + std::to_string(++n));
    const fs::path dest = dir / "notes.txt";
    write_file(dest, "synced version");
    set_time(dest, 1'700'000'000, 111);
    Json request = guarded_download(id, dest, "file", scanned(dest));
    const Json seen = identity_of(dest, "expectMtimeNs", "expectDev", "expectIno");
    for (const auto& [key, value] : seen.items()) request["args"][key] = value;
    c.meanwhile(dest);
    auto out = run({request}, options());
    auto answer = out.answer(1).value();
    ASSERT_TRUE(answer.contains("ok")) << dump_output(out);
    EXPECT_EQ(answer["ok"]["keptBeside"], c.kept_beside);
    if (c.kept_beside) {
      EXPECT_EQ(read_file(dest), "synced versioN");
      EXPECT_EQ(read_file(dir / "notes (cloud copy).txt"), "account version");
      EXPECT_FALSE(answer["ok"].contains("ino"));
    } else {
      EXPECT_EQ(read_file(dest), "account version");
      EXPECT_EQ(answer["ok"]["mtime"], scanned(dest).second);
      expect_keys(answer["ok"], identity_of(dest));
    }
  }
  // The identity goes whole or not at all, its nanoseconds below a second.
  const fs::path dest = tmp.path() / "x.txt";
  const std::vector<Json> malformed = {Json{{"expectMtimeNs", 5}},
                                       Json{{"expectMtimeNs", 1'000'000'000}, {"expectDev", 1}, {"expectIno", 2}}};
  for (const Json& wrong : malformed) {
    Json request = guarded_download(id, dest, "file", std::pair<std::uint64_t, std::uint64_t>{3, 1});
    for (const auto& [key, value] : wrong.items()) request["args"][key] = value;
    svc->clear_requests();
    auto answer = run({request}, options()).answer(1).value();
    EXPECT_NE(answer.value("err", "").find("invalid args"), std::string::npos) << wrong.dump();
    EXPECT_TRUE(svc->requests().empty());
  }
}

// Also below the sync folder's root, where the check is made in the folder held open.
TEST_F(TransferCommands, GuardedDownloadKeepsAnEditSavedWhileTheBodyWasOnItsWay) {
  const std::string id = svc->add_file(TOKEN, "", "notes.txt", "account version");
  for (const bool below_root : {false, true}) {
    SCOPED_TRACE(below_root ? "below the root" : "anywhere");
    svc->clear_requests();
    const fs::path folder = tmp.path() / (below_root ? "root/Notes" : "plain");
    const fs::path dest = folder / "notes.txt";
    write_file(dest, "synced version");
    const auto seen = scanned(dest);
    // The body comes only after a pause, long enough to save an edit in the middle of the download.
    svc->inject({.method = "GET",
                 .path = "/obj/",
                 .match = ts::PathMatch::Prefix,
                 .action = ts::fault::Delay{std::chrono::milliseconds(1500)}});
    Json request = guarded_download(id, dest, "file", seen);
    if (below_root) request["args"]["root"] = (tmp.path() / "root").string();
    std::optional<Output> out;
    std::thread download([&] { out = run({request}, options()); });
    const std::string url_path = "/api/storage/files/" + id + "/download-url";
    for (int i = 0; i < 500 && svc->requests_for("GET", url_path).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    write_file(dest, "edited during the download");
    download.join();
    ASSERT_FALSE(svc->requests_for("GET", url_path).empty());
    auto answer = out->answer(1).value();
    ASSERT_TRUE(answer.contains("ok")) << dump_output(*out);
    EXPECT_EQ(answer["ok"]["keptBeside"], true);
    EXPECT_EQ(answer["ok"]["path"], (folder / "notes (cloud copy).txt").string());
    EXPECT_EQ(read_file(dest), "edited during the download");
    EXPECT_EQ(read_file(folder / "notes (cloud copy).txt"), "account version");
  }
}

TEST_F(TransferCommands, GuardedDownloadRefusesAMalformedExpectation) {
  const fs::path dest = tmp.path() / "x.txt";
  const std::vector<Json> calls = {
      call("download_sync", {{"token", TOKEN}, {"fileId", "F"}, {"destPath", dest.string()}, {"expect", "maybe"}}),
      call("download_sync", {{"token", TOKEN}, {"fileId", "F"}, {"destPath", dest.string()}, {"expect", "file"}}),
      call("download_sync", {{"token", TOKEN},
                             {"fileId", "F"},
                             {"destPath", dest.string()},
                             {"expect", "file"},
                             {"expectSize", -1},
                             {"expectMtime", 5}}),
  };
  for (const auto& c : calls) {
    auto out = run({c}, options());
    auto answer = out.answer(1).value();
    EXPECT_NE(answer.value("err", "").find("invalid args"), std::string::npos) << c.dump() << dump_output(out);
    EXPECT_TRUE(svc->requests().empty()) << c.dump();
  }
}

TEST_F(TransferCommands, DownloadWithinARootNeverFollowsALinkOutOfIt) {
  const std::string id = svc->add_file(TOKEN, "", "x.txt", "account");
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(root / "Real");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root / "Linked");
  write_file(root / "Plain", "a file, not a folder");
  struct Case {
    std::string dest;  // below root
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"x.txt", true},
      {"Real/x.txt", true},
      {"New/Deeper/x.txt", true},
      {"Linked/x.txt", false},
      {"Linked/New/x.txt", false},
      {"Plain/x.txt", false},
      {"Real/../../outside/y.txt", false},
      // A folder that does not exist yet ends no check: the whole path is checked before anything is made.
      {"Missing/../../outside/z.txt", false},
      {"Missing/../x.txt", false},
      {"Missing/./x.txt", false},
      {"Linked/../x.txt", false},
      {"Real//x.txt", false},
  };
  for (const auto& c : cases) {
    const std::string dest = root.string() + "/" + c.dest;
    auto out = run({call("download_sync", {{"token", TOKEN},
                                           {"fileId", id},
                                           {"destPath", dest},
                                           {"expect", "absent"},
                                           {"root", root.string() + "/"}})},
                   options());
    auto answer = out.answer(1).value();
    if (c.allowed) {
      EXPECT_TRUE(answer.contains("ok")) << c.dest << dump_output(out);
      EXPECT_EQ(read_file(dest), "account") << c.dest;
    } else {
      EXPECT_EQ(answer.value("err", ""), "outside_root") << c.dest << dump_output(out);
    }
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root / "Linked" / "New"));
  EXPECT_FALSE(fs::exists(root / "Missing"));
  EXPECT_FALSE(fs::exists(tmp.path() / "outside" / "z.txt"));
}

// The folder a download below the root checked is the one it writes into, whatever becomes of its
// path while the download waits for the network (another program at work): swapped for a link to a
// folder elsewhere, or moved out of the root, it receives nothing, the link's target neither, and the
// answer is "outside_root".
TEST_F(TransferCommands, DownloadWithinARootWritesIntoTheFolderItCheckedOrNowhere) {
  const std::string id = svc->add_file(TOKEN, "", "x.txt", "account");
  const std::string url_path = "/api/storage/files/" + id + "/download-url";
  struct Case {
    std::string label;
    std::function<void(const fs::path& root, const fs::path& outside)> change;
  };
  const std::vector<Case> cases = {
      {"the folder swapped for a link",
       [](const fs::path& root, const fs::path& outside) {
         fs::rename(root / "Sub", root / "Sub.old");
         fs::create_directory_symlink(outside, root / "Sub");
       }},
      {"the folder moved out of the root",
       [](const fs::path& root, const fs::path& outside) { fs::rename(root / "Sub", outside / "Sub"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path root = tmp.path() / ("root" + std::to_string(++n));
    const fs::path outside = tmp.path() / ("outside" + std::to_string(n));
    fs::create_directories(root / "Sub");
    fs::create_directories(outside);
    svc->clear_requests();
    svc->inject({.method = "GET", .path = url_path, .action = ts::fault::Delay{std::chrono::milliseconds(800)}});
    std::thread change([&] {
      for (int i = 0; i < 3000 && svc->requests_for("GET", url_path).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      c.change(root, outside);
    });
    const std::string dest = (root / "Sub" / "x.txt").string();
    auto out = run(
        {call("download_sync",
              {{"token", TOKEN}, {"fileId", id}, {"destPath", dest}, {"expect", "absent"}, {"root", root.string()}})},
        options());
    change.join();
    EXPECT_EQ(out.answer(1).value().value("err", ""), "outside_root") << dump_output(out);
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
      EXPECT_NE(entry.path().filename(), "x.txt") << entry.path();
      EXPECT_NE(entry.path().extension(), ".kxpart") << "no unfinished download is left";
    }
  }
}

// A storage server whose GET replies are chunked, so they carry no Content-Length.
class ChunkedServer {
 public:
  explicit ChunkedServer(std::string body) : body_(std::move(body)) {
    server_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= body_.size()) {
          sink.done();
          return true;
        }
        size_t n = std::min<size_t>(64 * 1024, body_.size() - offset);
        return sink.write(body_.data() + offset, n);
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens after bind: early connections wait in its backlog.
  }
  ~ChunkedServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/chunked"; }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A program that starts the runner without the privileges that let root ignore file modes: as root
// (as CI runs) setpriv drops them from the bounding set before the runner starts, so a folder's mode
// holds for the runner as for any user. Empty when this process is no root (the modes hold already).
std::optional<std::vector<std::string>> launcher_for_which_modes_hold(std::string& why_not) {
  if (::geteuid() != 0) return std::vector<std::string>{};
  const std::vector<std::string> setpriv = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
                                            "--inh-caps=-all", "--"};
  if (::access(setpriv[0].c_str(), X_OK) != 0) {
    why_not = "running as root without /usr/bin/setpriv (util-linux) to drop the file-mode privileges";
    return std::nullopt;
  }
  const std::string probe = setpriv[0] + " " + setpriv[1] + " " + setpriv[2] + " -- true";
  if (std::system(probe.c_str()) != 0) {
    why_not = "running as root without the right to drop privileges from the bounding set (CAP_SETPCAP)";
    return std::nullopt;
  }
  return setpriv;
}

// A folder that may be written and searched but not listed (mode 0333) takes a download, with and
// without the sync folder's root, guarded or not: the folders are held only as anchors.
TEST_F(TransferCommands, DownloadIntoAFolderThatCannotBeListed) {
  std::string why_not;
  auto launcher = launcher_for_which_modes_hold(why_not);
  if (!launcher) GTEST_SKIP() << why_not;
  Options opts = options();
  opts.launcher = *launcher;
  const std::string id = svc->add_file(TOKEN, "", "f.bin", "content of f");
  const fs::path root = tmp.path() / "sync";
  const fs::path locked = root / "locked";
  fs::create_directories(locked);
  const auto args = [&](const std::string& name, std::optional<fs::path> within, bool guarded) {
    Json a{{"token", TOKEN}, {"fileId", id}, {"destPath", (locked / name).string()}};
    if (within) a["root"] = within->string();
    if (guarded) a["expect"] = "absent";
    return a;
  };
  struct Case {
    std::string name;  // of the file downloaded
    std::optional<fs::path> within;
    bool guarded;
    mode_t root_mode;
  };
  const std::vector<Case> cases = {
      {"plain.bin", std::nullopt, false, 0755},
      {"guarded.bin", std::nullopt, true, 0755},
      {"rooted.bin", root, true, 0755},
      {"rooted-in-closed-root.bin", root, false, 0333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(root.c_str(), c.root_mode);
    ::chmod(locked.c_str(), 0333);
    auto out = run({call("download_sync", args(c.name, c.within, c.guarded))}, opts);
    ::chmod(locked.c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    EXPECT_TRUE(out.answer(1).value().contains("ok")) << dump_output(out);
    EXPECT_EQ(read_file(locked / c.name), "content of f");
  }
  // The folder really is closed to the runner: a scan of it lists it as unreadable, and no file.
  ::chmod(locked.c_str(), 0333);
  auto scan = run({call("scan_dir", {{"path", locked.string()}})}, opts);
  ::chmod(locked.c_str(), 0755);
  const Json listed = scan.answer(1).value().value("ok", Json::array());
  ASSERT_EQ(listed.size(), 1u) << dump_output(scan);
  EXPECT_EQ(listed[0]["issue"], "unreadable");
}

TEST_F(TransferCommands, DownloadWithoutContentLengthReportsTotalZero) {
  // Reads move at most 64 KiB, so the first event lands below 1 MiB + 64 KiB and the second below
  // 2 MiB + 64 KiB: a size past that and below 3 MiB always gives exactly two running events.
  const std::uint64_t size = 2 * MiB + 512 * 1024;
  ChunkedServer storage(pattern_bytes(size));
  svc->inject({.method = "GET",
               .path = "/api/storage/files/F-chunked/download-url",
               .action = ts::fault::Status{200, R"({"url":")" + storage.url() + R"("})"}});
  const auto dest = tmp.path() / "chunked.bin";
  auto out =
      run({call("download_sync", {{"token", TOKEN}, {"fileId", "F-chunked"}, {"destPath", dest.string()}})}, options());
  ASSERT_TRUE(out.answer(1).value().contains("ok")) << dump_output(out);
  auto events = xfer_events(out, "dn:F-chunked");
  ASSERT_EQ(events.size(), 3u) << dump_output(out);
  expect_throttled(events);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i]["state"], "running");
    EXPECT_EQ(events[i]["total"], 0);
  }
  EXPECT_GE(events[1]["done"].get<std::uint64_t>(), 2 * MiB);
  EXPECT_EQ(brief(events[2]), "done 1/1");
  EXPECT_EQ(read_file(dest), pattern_bytes(size));
}

TEST_F(TransferCommands, DownloadToThatFailsBeforeOneMebibyteSendsOnlyTheFailure) {
  const std::string id = svc->add_file(TOKEN, "", "cut.bin", pattern_bytes(2 * MiB));
  // Every try of the storage GET breaks off after 1,000 bytes.
  svc->inject({.method = "GET",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::CutBodyAfter{1000},
               .count = 0});
  const auto dest = tmp.path() / "cut.bin";
  auto out =
      run({call("download_to", {{"token", TOKEN}, {"fileId", id}, {"destPath", dest.string()}})}, options(120'000));
  auto answer = out.answer(1).value();
  ASSERT_TRUE(answer.contains("ok")) << dump_output(out);
  EXPECT_TRUE(answer["ok"].is_null());
  EXPECT_EQ(briefs(xfer_events(out, "dn:" + id)), (std::vector<std::string>{"failed 0/0 network"}));
  EXPECT_FALSE(fs::exists(dest));
  // The command answered before its transfer ended.
  EXPECT_LT(out.answer_index(1), static_cast<long>(out.lines.size()) - 1);
}

TEST_F(TransferCommands, UploadPathsSamePathTwiceEmptyListAndMissingFile) {
  const auto file = local("twice.txt", "twice");
  const auto missing = tmp.path() / "local" / "missing.txt";
  auto out = run(
      {call("upload_paths", {{"token", TOKEN}, {"paths", Json::array()}}),
       call("upload_paths",
            {{"token", TOKEN}, {"paths", {file.string(), file.string(), missing.string()}}, {"folderId", nullptr}})},
      options(120'000));
  ASSERT_EQ(out.answer(1).value()["ok"], nullptr) << dump_output(out);
  ASSERT_EQ(out.answer(2).value()["ok"], nullptr) << dump_output(out);
  // The empty list sent nothing: every event belongs to the second call's paths.
  for (const auto& e : out.events("xfer-progress")) {
    EXPECT_TRUE(e["id"] == "up:" + file.string() || e["id"] == "up:" + missing.string()) << e.dump();
  }
  auto twice = xfer_events(out, "up:" + file.string());
  ASSERT_GE(twice.size(), 4u) << dump_output(out);
  EXPECT_EQ(brief(twice[0]), "running 0/0");
  EXPECT_EQ(brief(twice[1]), "running 0/0");
  int done = 0;
  for (const auto& e : twice) {
    EXPECT_EQ(e["name"], "twice.txt");
    done += e["state"] == "done";
    if (e["state"] == "done") {
      EXPECT_EQ(brief(e), "done 5/5");
    }
  }
  EXPECT_EQ(done, 2);
  EXPECT_EQ(briefs(xfer_events(out, "up:" + missing.string())),
            (std::vector<std::string>{"running 0/0", "failed 0/0 io"}));
  int stored = 0;
  for (const auto& f : svc->files(TOKEN)) {
    if (f.name == "twice.txt" && f.folder_id == account.root_folder_id) ++stored;
  }
  EXPECT_EQ(stored, 2);
}

// A link the user picked (in the file dialog, or dropped) stands for the file it names; the file
// is read as any other, never through the link.
TEST_F(TransferCommands, UploadPathsOfALinkTheUserChoseSendsTheFileItNames) {
  const auto target = local("target.txt", "named by a link");
  const auto link = tmp.path() / "local" / "link.txt";
  fs::create_symlink(target, link);
  auto out = run({call("upload_paths", {{"token", TOKEN}, {"paths", {link.string()}}, {"folderId", nullptr}})},
                 options(120'000));
  EXPECT_EQ(brief(xfer_events(out, "up:" + link.string()).back()), "done 15/15") << dump_output(out);
  const auto files = svc->files(TOKEN);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "link.txt");
  EXPECT_EQ(svc->file_content(files[0].id).value(), "named by a link");
}

TEST_F(TransferCommands, UploadPathsRunsAHandfulAtATime) {
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(local("drop/f" + std::to_string(i), "x").string());
  // Slow object PUTs keep each upload busy long enough to see how many overlap.
  svc->inject({.method = "PUT",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::Delay{std::chrono::milliseconds(300)},
               .count = 0});
  auto out = run({call("upload_paths", {{"token", TOKEN}, {"paths", paths}})}, options(120'000));
  ASSERT_EQ(out.answer(1).value()["ok"], nullptr) << dump_output(out);

  // Every file shows up at once: the first ten events are the ten "running 0/0" ones, in order.
  auto events = out.events("xfer-progress");
  ASSERT_GE(events.size(), 20u) << dump_output(out);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(events[i]["id"], "up:" + paths[i]);
    EXPECT_EQ(brief(events[i]), "running 0/0");
  }
  int done = 0;
  for (const auto& e : events) done += e["state"] == "done";
  EXPECT_EQ(done, 10);

  // Uploads under way = upload-url requests so far minus confirms so far; never above the bound.
  int open = 0, peak = 0;
  for (const auto& r : svc->requests()) {
    if (r.method == "POST" && r.path == "/api/storage/upload-url") peak = std::max(peak, ++open);
    if (r.method == "POST" && r.path == "/api/storage/confirm") --open;
  }
  EXPECT_LE(peak, 4);
  EXPECT_GE(peak, 2);
}

TEST_F(TransferCommands, DisplayNameIsTheWholePathWithoutALastComponent) {
  const std::string dotdot = (tmp.path() / "x" / "..").string();
  auto out = run({call("download_sync", {{"token", TOKEN}, {"fileId", "no-such-file"}, {"destPath", "/"}}),
                  call("download_sync", {{"token", TOKEN}, {"fileId", "no-such-file-2"}, {"destPath", dotdot}})},
                 options());
  auto root = xfer_events(out, "dn:no-such-file");
  ASSERT_EQ(root.size(), 1u) << dump_output(out);
  EXPECT_EQ(root[0]["name"], "/");
  EXPECT_EQ(root[0]["state"], "failed");
  auto up = xfer_events(out, "dn:no-such-file-2");
  ASSERT_EQ(up.size(), 1u) << dump_output(out);
  EXPECT_EQ(up[0]["name"], dotdot);
}

TEST_F(TransferCommands, FailuresAnswerTheirCodeAndEndWithAFailedEvent) {
  svc->add_account("tok-unverified", /*verified=*/false);
  const auto file = local("a.txt", "abc");
  const auto missing = tmp.path() / "nothing-here.txt";
  struct Case {
    Json call;
    std::string code;
    std::string xfer_id;
  };
  const std::vector<Case> cases = {
      {call("upload_sync", {{"token", "wrong"}, {"absPath", file.string()}, {"relDir", "A"}, {"name", "a.txt"}}),
       "unauthorized", "up:" + file.string()},
      {call("upload_to_folder", {{"token", TOKEN}, {"absPath", missing.string()}, {"name", "n.txt"}}), "io",
       "up:" + missing.string()},
      {call("replace_sync",
            {{"token", "tok-unverified"}, {"fileId", "F"}, {"absPath", file.string()}, {"name", "a.txt"}}),
       "verify_email", "up:" + file.string()},
      {call("download_sync", {{"token", TOKEN}, {"fileId", "unknown"}, {"destPath", (tmp.path() / "u").string()}}),
       "server", "dn:unknown"},
  };
  for (const auto& c : cases) {
    auto out = run({c.call}, options());
    auto answer = out.answer(1).value();
    EXPECT_EQ(answer.value("err", ""), c.code) << c.call.dump() << "\n" << dump_output(out);
    auto events = xfer_events(out, c.xfer_id);
    ASSERT_FALSE(events.empty()) << c.call.dump();
    EXPECT_EQ(brief(events.back()), "failed 0/0 " + c.code);
    // The final event goes out before the answer.
    EXPECT_GT(out.answer_index(1), 0);
  }
  // A folder that cannot be made stops upload_sync before anything is uploaded.
  EXPECT_TRUE(svc->requests_for("POST", "/api/storage/upload-url").empty());
}

TEST_F(TransferCommands, ArgumentErrorsStartNothing) {
  const auto file = local("a.txt", "abc");
  auto out =
      run({call("upload_paths", {{"token", TOKEN}, {"paths", file.string()}}),
           call("upload_sync", {{"token", TOKEN}, {"absPath", file.string()}, {"relDir", ""}}),
           call("download_to", {{"token", TOKEN}, {"fileId", 5}, {"destPath", "/tmp/x"}}),
           call("upload_to_folder", {{"token", TOKEN}, {"absPath", file.string()}, {"name", "a"}, {"folderId", 3}}),
           call("upload_sync",
                {{"token", TOKEN}, {"absPath", file.string()}, {"relDir", ""}, {"name", "a"}, {"folderId", 3}}),
           call("upload_sync",
                {{"token", TOKEN}, {"absPath", file.string()}, {"relDir", ""}, {"name", "a"}, {"detail", "yes"}}),
           call("upload_to_folder",
                {{"token", TOKEN}, {"absPath", file.string()}, {"name", "a"}, {"folderId", nullptr}, {"detail", 1}})},
          options(5'000));
  const std::vector<std::string> keys = {"`paths`",    "`name`",   "`fileId`", "`folderId`",
                                         "`folderId`", "`detail`", "`detail`"};
  for (long id = 1; id <= static_cast<long>(keys.size()); ++id) {
    auto answer = out.answer(id).value();
    ASSERT_TRUE(answer.contains("err")) << dump_output(out);
    EXPECT_NE(answer["err"].get<std::string>().find(keys[static_cast<std::size_t>(id - 1)]), std::string::npos)
        << answer.dump();
  }
  EXPECT_TRUE(out.events("xfer-progress").empty());
  EXPECT_TRUE(svc->requests().empty());
}

}  // namespace
}  // namespace kwd_invoke::testing
