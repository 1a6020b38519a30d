/*
 * Tests the login entry by writing it to disk and reading it back, and by checking the generated
 * text directly. The tests that enable or disable the entry first redirect XDG_CONFIG_HOME to a
 * temporary directory, so the user's real configuration stays untouched. The environment belongs
 * to the whole process, so every test that changes it has to put it back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "shell/core/autostart.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane_drive_lib::shell;

// Works by scope: the destructor also runs when a failed ASSERT leaves the test early. A variable
// that was unset or empty before is unset afterwards.
struct ConfigHome {
  fs::path path;
  std::string old;
  ConfigHome() {
    std::string tmpl = (fs::temp_directory_path() / "kwd-auto-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
    path = mkdtemp(tmpl.data());
    if (const char* v = getenv("XDG_CONFIG_HOME")) old = v;
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~ConfigHome() {
    if (old.empty()) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    }
    fs::remove_all(path);
  }
};

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
  ConfigHome home;
  const AutostartEntry entry{
      .app_name = "Korvane Drive", .program = "/opt/Korvane Drive/korvane-drive", .arguments = {"--autostart-hidden"}};
  // Compared with false instead of negated, because an expected that holds an error equals neither
  // true nor false.
  ASSERT_EQ(autostart_is_enabled(), false);
  ASSERT_TRUE(autostart_enable(entry));
  EXPECT_EQ(autostart_is_enabled(), true);
  const fs::path file = home.path / "autostart" / "korvane-drive.desktop";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Korvane Drive\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Korvane Drive/korvane-drive\" \"--autostart-hidden\"\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  ASSERT_TRUE(autostart_enable(entry));  // twice is fine
  ASSERT_TRUE(autostart_disable());
  EXPECT_EQ(autostart_is_enabled(), false);
  EXPECT_TRUE(autostart_disable());  // already off
}

TEST(Autostart, NothingBesideTheEntryIsWrittenThrough) {
  ConfigHome home;
  const fs::path folder = home.path / "autostart";
  fs::create_directories(folder);
  const fs::path victim = home.path / "victim";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the links are made.
  std::ofstream(victim) << "the user's own file";
  // Links at the entry's earlier temporary name and at the entry itself.
  fs::create_symlink(victim, folder / "korvane-drive.desktop.tmp");
  // Writing through either link would change victim, so enabling must replace the entry's link
  // with a regular file.
  fs::create_symlink(victim, folder / "korvane-drive.desktop");
  ASSERT_TRUE(autostart_enable({.app_name = "Korvane Drive", .program = "/usr/bin/korvane-drive"}));
  std::ifstream kept(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
            "the user's own file");
  EXPECT_FALSE(fs::is_symlink(folder / "korvane-drive.desktop"));
  EXPECT_EQ(autostart_is_enabled(), true);
}

TEST(Autostart, ExecQuotesReservedCharacters) {
  // For example, a$b is quoted to a\$b and then stored as a\\$b, while a lone backslash grows to
  // two and then four. The C++ literal below doubles every backslash once more.
  const std::string text = autostart_desktop_entry(
      {.app_name = "K", .program = "/home/a$b/we\"ird`/100%/k\\d", .arguments = {"--autostart-hidden"}});
  // Quoting escapes ($ " ` \) then the value escape doubles each backslash; % doubles.
  EXPECT_NE(text.find("Exec=\"/home/a\\\\$b/we\\\\\"ird\\\\`/100%%/k\\\\\\\\d\" \"--autostart-hidden\"\n"),
            std::string::npos)
      << text;
}

TEST(Autostart, NoHomeIsAClearError) {
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const std::string saved_xdg = xdg ? xdg : "";
  unsetenv("HOME");
  // A relative value does not count as a configuration home, so with HOME unset too there is
  // nowhere left to look.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  auto file = autostart_file();
  // Restored before the assertions, since a failing ASSERT would return with the environment still
  // changed.
  setenv("HOME", home.c_str(), 1);
  if (saved_xdg.empty()) {
    unsetenv("XDG_CONFIG_HOME");
  } else {
    setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  }
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Could not find your home folder.");
}

}  // namespace
