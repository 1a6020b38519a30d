// The small stores on a disk that takes no more bytes: a file-size limit on this process makes
// every write past it fail (EFBIG, "File too large") as a full disk does (ENOSPC). Each store keeps
// its previous file whole, leaves no temporary file behind, and reports the failure where its
// command has an answer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

#include "backups/records.hpp"
#include "backups/store.hpp"
#include "fileprovider/pins.hpp"
#include "kwd_client_core/config.hpp"
#include "lib/config_store.hpp"
#include "lib/credentials.hpp"
#include "lib/install_id.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::testing {
namespace {

namespace fs = std::filesystem;

// The API base the shared credentials carry (any value; the tests compare what was written).
constexpr std::string_view API_BASE = "https://api.korvane.example/api";

// While alive, files written by this process may grow to `bytes` at most.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // the write then fails instead of ending us
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct FullDisk : ::testing::Test {
  TempDir home;
  fs::path config = home / ".config/com.korvane.drive";
  fs::path data = home / ".local/share/Korvane Drive";
  fs::path container = home / ".local/share/group.com.korvane.drive";
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    for (const fs::path& folder : {config, data, container}) fs::create_directories(folder);
  }
};

TEST_F(FullDisk, StoresKeepTheirPreviousFileAndLeaveNoTemporaryFile) {
  const std::string old_config = R"({"kx:old":true})";
  write_file(config / "client.json", old_config);
  const std::string old_credentials = credentials_json("https://old.example/api", "old-token");
  write_file(container / "credentials.json", old_credentials);
  const std::string old_pins = R"(["old"])";
  write_file(data / "pins.json", old_pins);
  backups::Store old_store;
  old_store.sources.push_back({.id = "s1", .path = "/p", .name = "p", .driveRootId = "r"});
  const std::string old_backups = backups::to_pretty_json(old_store);
  write_file(config / "backups.json", old_backups);

  const std::string big(4096, 'x');
  {
    const FileSizeLimit limit(100);
    auto configured = config_set(R"({"kx:new":")" + big + R"("})");
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error(), "File too large");

    auto shared = share_credentials(API_BASE, big);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), "File too large");
    EXPECT_EQ(shared.error().find(big), std::string::npos) << "the token is never part of an error";

    PinSet pins{"old"};
    for (int i = 0; i < 50; ++i) pins.insert("new-pin-" + std::to_string(i));
    auto pinned = write_pins(data / "pins.json", pins);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error(), "File too large");

    backups::Store new_store = old_store;
    for (int i = 0; i < 50; ++i) new_store.index["s1"]["file-" + std::to_string(i)] = {1, 2, "id"};
    auto saved = backups::save_store(new_store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "File too large");
  }
  EXPECT_EQ(read_file(config / "client.json"), old_config);
  EXPECT_EQ(read_file(container / "credentials.json"), old_credentials);
  EXPECT_EQ(read_file(data / "pins.json"), old_pins);
  EXPECT_EQ(read_file(config / "backups.json"), old_backups);
  EXPECT_EQ(backups::load_store(), old_store);
  EXPECT_EQ(names_in(config), (std::set<std::string>{"client.json", "backups.json"}));
  EXPECT_EQ(names_in(container), (std::set<std::string>{"credentials.json"}));
  EXPECT_EQ(names_in(data), (std::set<std::string>{"pins.json"}));
}

TEST_F(FullDisk, InstallIdThatCannotBeWrittenIsMadeAfreshEachTimeAndLeavesNoFile) {
  write_file(data / "install-id", " \n");  // unreadable as an id: a new one is made and saved
  std::string first, second;
  {
    const FileSizeLimit limit(10);  // shorter than an id
    first = install_id().value();
    second = install_id().value();
  }
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NE(first, second) << "nothing was saved, so nothing is reused";
  EXPECT_EQ(read_file(data / "install-id"), " \n");
  EXPECT_EQ(names_in(data), (std::set<std::string>{"install-id"}));
  // With room again the next id is saved and kept.
  const std::string kept = install_id().value();
  EXPECT_EQ(install_id(), kept);
  EXPECT_EQ(read_file(data / "install-id"), kept);
}

TEST_F(FullDisk, CredentialsWrittenHalfAreRemoved) {
  // A temporary file that the disk filled half-way would hold part of the token: it goes.
  {
    const FileSizeLimit limit(40);
    ASSERT_FALSE(share_credentials(API_BASE, std::string(200, 't')));
  }
  EXPECT_TRUE(names_in(container).empty());
  ASSERT_TRUE(share_credentials(API_BASE, "tok"));
  EXPECT_EQ(read_file(container / "credentials.json"), credentials_json(API_BASE, "tok"));
}

// A process killed at seeded random points of a loop of saves: credentials.json always holds one
// whole version, and install-id is either absent or one whole id.
TEST_F(FullDisk, KilledWhileSavingCredentialsAndInstallIdLeavesOldOrNew) {
  const std::string api_base(API_BASE);
  const std::string token_a(20'000, 'a'), token_b(30'000, 'b');
  ASSERT_TRUE(share_credentials(api_base, token_a));
  const std::string text_a = credentials_json(api_base, token_a), text_b = credentials_json(api_base, token_b);
  std::mt19937 random(1712);  // fixed: a failure replays the same kill points
  std::uniform_int_distribution<int> kill_after_us(200, 20'000);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        std::error_code ignored;
        fs::remove(data / "install-id", ignored);
        (void)install_id();
        (void)share_credentials(api_base, i % 2 == 0 ? token_b : token_a);
      }
    }
    const int delay = kill_after_us(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay) + " us");
    const std::string credentials = read_file(container / "credentials.json");
    EXPECT_TRUE(credentials == text_a || credentials == text_b) << credentials.size() << " bytes";
    if (fs::exists(data / "install-id")) {
      const std::string id = read_file(data / "install-id");
      EXPECT_EQ(id.size(), 36u) << id;
      EXPECT_EQ(install_id(), id) << "a whole id is read back as it is";
    }
  }
  // What the killed processes' saves left (a temporary credentials file holds a token) goes with
  // the next save of each file.
  ASSERT_TRUE(share_credentials(api_base, token_a));
  fs::remove(data / "install-id");
  (void)install_id();
  EXPECT_EQ(names_in(container), (std::set<std::string>{"credentials.json"}));
  EXPECT_EQ(names_in(data), (std::set<std::string>{"install-id"}));
}

}  // namespace
}  // namespace korvane_drive_lib::testing
