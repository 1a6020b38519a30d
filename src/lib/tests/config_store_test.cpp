/*
 * Exercises config_get and config_set through the command interface against a real client.json in
 * a temporary home folder. The tests store text, damage or replace the file behind the commands'
 * back, and then check both the answer and what is left on disk. The rule behind them is that
 * content which can't be used answers "{}", while a passing failure to read is reported as an
 * error and leaves the file alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "lib/config_store.hpp"
#include "lib/tests/local_commands_fixture.hpp"
#include "platform/tests/scarce.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::testing {
namespace {

// folder is built from home, so home must stay declared before it. With HOME pointing to the
// temporary folder and XDG_CONFIG_HOME unset, the commands work below its .config.
struct ConfigStore : LocalCommands {
  TempDir home;
  std::filesystem::path folder = home / ".config/com.korvane.drive";
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
};

TEST_F(ConfigStore, StoresAnyTextUnchanged) {
  EXPECT_EQ(call("config_get"), Answer(Json("{}"))) << "no client.json yet";
  const std::string texts[] = {"", "not json {", "{\"kx:sync:root\":\"/home/a\"}", "line\nbreaks\r\n\ttabs é ✓"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_EQ(call("config_set", {{"data", text}}), Answer(Json(nullptr)));
    EXPECT_EQ(read_file(folder / "client.json"), text);
    EXPECT_EQ(call("config_get"), Answer(Json(text))) << "an empty file answers empty text, not {}";
  }
  // Replaced whole: no temporary file stays beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigStore, UnreadableContentAnswersEmptyObject) {
  // The bytes FF and FE never occur in UTF-8, so the content can't be passed on as JSON text.
  write_file(folder / "client.json", "{\"a\":\"\xff\xfe\"}");
  EXPECT_EQ(call("config_get"), Answer(Json("{}")));
  std::filesystem::remove(folder / "client.json");
  std::filesystem::create_directories(folder / "client.json");  // a folder where the write goes
  auto refused = call("config_set", {{"data", "{}"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory");
}

// With no descriptor left for a moment, client.json is not read as "{}" (the page would take the
// settings for gone) and is not set aside: the command fails, and the next one reads it.
TEST_F(ConfigStore, ASettingsFileThatCannotBeReadForTheMomentFailsTheCommandAndStays) {
  const std::string stored = R"({"kx:sync:root":"/home/a"})";
  write_file(folder / "client.json", stored);
  Answer answer;
  {
    // The inner block ends before the checks because they need descriptors themselves to read the
    // file and list the folder.
    DescriptorsUsedUp used_up;
    answer = call("config_get");
  }
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_NE(answer.error().find("Too many open files"), std::string::npos) << answer.error();
  EXPECT_EQ(read_file(folder / "client.json"), stored);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "nothing set aside";
  EXPECT_EQ(call("config_get"), Answer(Json(stored)));
}

TEST_F(ConfigStore, WhatIsNotARegularFileIsSetAsideAndNeverWaitedOn) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(home / "elsewhere", p); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }},
      {"larger than the limit", [](const fs::path& p) { write_file(p, std::string(CLIENT_JSON_LIMIT + 1, ' ')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty folder, so the single entry counted below can only come from
    // this case.
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_file(home / "elsewhere", "{\"not\":\"the settings\"}");
    c.make(folder / "client.json");
    EXPECT_EQ(call("config_get"), Answer(Json("{}")));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Exactly one entry, and under a new name: the odd object was renamed, with nothing left at
    // client.json and nothing deleted.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("client.json.bad-")) << names[0];
    ASSERT_EQ(call("config_set", {{"data", "{\"kx:a\":1}"}}), Answer(Json(nullptr)));
    EXPECT_EQ(call("config_get"), Answer(Json("{\"kx:a\":1}")));
    // For the link case this shows that neither reading nor writing went through the link to its
    // target.
    EXPECT_EQ(read_file(home / "elsewhere"), "{\"not\":\"the settings\"}");
  }
}

TEST_F(ConfigStore, OneLimitForWhatIsStoredAndWhatIsRead) {
  ASSERT_EQ(call("config_set", {{"data", "kept"}}), Answer(Json(nullptr)));
  // The limit is inclusive: CLIENT_JSON_LIMIT bytes are stored and read back, and one byte more is
  // refused. The refusal comes without touching the earlier content.
  auto refused = call("config_set", {{"data", std::string(CLIENT_JSON_LIMIT + 1, 'x')}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CONFIG_TOO_LARGE_TEXT);
  EXPECT_EQ(call("config_get"), Answer(Json("kept")));
  const std::string largest(CLIENT_JSON_LIMIT, 'y');
  ASSERT_EQ(call("config_set", {{"data", largest}}), Answer(Json(nullptr)));
  EXPECT_EQ(call("config_get"), Answer(Json(largest)));
}

TEST_F(ConfigStore, FolderProblems) {
  // A regular file stands where a folder is needed, so nothing can be created below it. Storing
  // reports that, while reading treats it like a missing file.
  write_file(home / "blocker", "a file where the configuration folder should go");
  ::setenv("XDG_CONFIG_HOME", (home / "blocker").c_str(), 1);
  auto refused = call("config_set", {{"data", "{}"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory");
  EXPECT_EQ(call("config_get"), Answer(Json("{}")));

  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  refused = call("config_set", {{"data", "{}"}});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(call("config_get"), Answer(Json("{}")));
}

TEST_F(ConfigStore, MissingArgumentChangesNothing) {
  ASSERT_EQ(call("config_set", {{"data", "kept"}}), Answer(Json(nullptr)));
  // Absent, null and a number are all refused, and the error has to name the argument. None of the
  // three may overwrite what was stored before.
  for (Json args : {Json::object(), Json{{"data", nullptr}}, Json{{"data", 5}}}) {
    auto refused = call("config_set", args);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("data"), std::string::npos);
  }
  EXPECT_EQ(call("config_get"), Answer(Json("kept")));
}

}  // namespace
}  // namespace korvane_drive_lib::testing
