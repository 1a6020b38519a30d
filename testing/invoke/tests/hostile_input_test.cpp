// The runner given what an attacker would give it: arguments holding a NUL, and stored files that
// are FIFOs or links in place of the app's own. Every call is answered, nothing waits for ever,
// and nothing outside the app's own files is read, written or removed.
#include <sys/stat.h>

#include <functional>

#include "fixture.hpp"

namespace kwd_invoke::testing {
namespace {

using HostileInput = ServiceFixture;

// Appending the NUL as a char keeps it inside the string; within a C string literal it would end
// the text there.
std::string with_nul(const std::string& before, const std::string& after) { return before + '\0' + after; }

// Each path built from keep would name the user's existing file if it were cut at the NUL, so a
// command that let it through would act on keep.txt. The checks after the run look for such
// effects on the disk, at the service and in the events.
TEST_F(HostileInput, NoCommandTakesAStringHoldingANul) {
  const fs::path keep = local("keep.txt", "the user's file");
  struct Case {
    const char* cmd;
    Json args;
  };
  // The NUL is placed in different spots: inside a path, at the very end of the data, in an array
  // element and in a header name, which is an object key and not a value.
  const Case cases[] = {
      {"remove_file", {{"path", with_nul(keep.string(), ".kxpart")}}},
      {"trash_local", {{"path", with_nul(keep.string(), ".kxpart")}}},
      {"path_exists", {{"path", with_nul("/etc/passwd", "/x")}}},
      {"config_set", {{"data", with_nul("{}", "")}}},
      {"download_sync", {{"token", TOKEN}, {"fileId", "f"}, {"destPath", with_nul(keep.string(), ".x")}}},
      {"upload_paths", {{"token", TOKEN}, {"paths", Json::array({with_nul(keep.string(), ".x")})}}},
      {"download_with_headers_to",
       {{"url", svc->base_url() + "/x"}, {"headers", {{with_nul("X-A", "B"), "1"}}}, {"destPath", "/tmp/x"}}},
  };
  std::vector<Json> calls;
  for (const Case& c : cases) calls.push_back(call(c.cmd, c.args));
  auto out = run(calls, options(10'000));
  ASSERT_FALSE(out.timed_out) << dump_output(out);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].cmd);
    // Answers are numbered from 1 in call order, so cases[0] is answer 1.
    const Json answer = out.answer(static_cast<long>(i + 1)).value();
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_NE(answer["err"].get<std::string>().find("NUL character (U+0000)"), std::string::npos) << answer.dump();
  }
  EXPECT_EQ(read_file(keep), "the user's file");
  EXPECT_FALSE(fs::exists(tmp.path() / "config" / "com.korvane.drive" / "client.json"));
  // The download and upload cases carry the account's real token, and the header case points at
  // this service, so a request that was sent would be recorded here.
  EXPECT_TRUE(svc->requests().empty()) << "nothing reached the service";
  EXPECT_TRUE(out.events("xfer-progress").empty());
}

// Each kind is put in place of all three stored files, then one run reads them and finally saves
// the config. Opening a FIFO for reading can block until a writer comes, and /dev/zero never ends,
// so a plain read of either would hang or grow without limit.
TEST_F(HostileInput, StoredFilesThatAreNotFilesAreSetAsideAndTheAppStarts) {
  const fs::path config = tmp.path() / "config" / "com.korvane.drive";
  const fs::path data = tmp.path() / "data" / "Korvane Drive";
  const fs::path elsewhere = tmp.path() / "elsewhere.json";
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Kind kinds[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to another file", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Starting from empty folders removes the set-aside entries of the previous kind, which would
    // otherwise raise the count checked below.
    fs::remove_all(config);
    fs::remove_all(data);
    fs::create_directories(config);
    fs::create_directories(data);
    // The link target is itself a well-formed list, so following the link would yield a pin
    // instead of an error.
    write_file(elsewhere, R"(["not-a-pin"])");
    for (const fs::path& stored : {config / "backups.json", config / "client.json", data / "pins.json"}) {
      kind.make(stored);
    }
    auto out = run({call("list_backup_sources"), call("config_get"), call("vfs_list_pins"), call("vfs_free_space"),
                    call("config_set", {{"data", "{}"}})},
                   options());
    ASSERT_FALSE(out.timed_out) << dump_output(out);
    EXPECT_EQ(out.answer(1).value()["ok"], Json::array()) << dump_output(out);
    EXPECT_EQ(out.answer(2).value()["ok"], "{}");
    // An answer without "err" falls back to an empty text, in which find returns npos, so a
    // success fails this check too.
    EXPECT_NE(out.answer(3).value().value("err", "").find("pins.json is unreadable (not a regular file)"),
              std::string::npos)
        << out.answer(3).value().dump();
    EXPECT_EQ(out.answer(4).value()["ok"], 0);
    EXPECT_TRUE(out.answer(5).value()["ok"].is_null());
    // Had config_set written through the link, this file would now hold "{}".
    EXPECT_EQ(read_file(elsewhere), R"(["not-a-pin"])");
    // Each was moved aside under a name of its own, kept as it was.
    for (const auto& [folder, name] :
         {std::pair{config, std::string("backups.json")}, {config, "client.json"}, {data, "pins.json"}}) {
      std::size_t kept = 0;
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string entry = e.path().filename().string();
        // The client.json that config_set saved anew lacks the suffix, so it isn't counted.
        if (entry.starts_with(name + ".bad-")) {
          ++kept;
          // symlink_status looks at the entry itself; status would follow the link and describe
          // its target.
          EXPECT_TRUE(fs::is_symlink(e.symlink_status()) || fs::is_fifo(e.symlink_status())) << entry;
        }
      }
      EXPECT_EQ(kept, 1u) << name;
    }
    // The last call still saves normally once the odd entry has left the name free.
    EXPECT_EQ(read_file(config / "client.json"), "{}");
  }
}

}  // namespace
}  // namespace kwd_invoke::testing
