// The JSON-file domain manager: answers on another thread, keeps one entry per identifier.
#include "platform/domain_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/tests/scarce.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What a completion callback delivered, and the thread it ran on, so a test can compare that
// thread with its own.
struct Done {
  std::optional<SystemError> error;
  std::thread::id thread;
};

// Turns the callback interface into a blocking call. The callback refers to a promise in this
// frame, so the function must not return before the answer is in; a missed 60 second wait only
// records a failure, and get() goes on blocking.
Done add(DomainManager& m, FileProviderDomain d) {
  std::promise<Done> p;
  auto f = p.get_future();
  m.add_domain(d, [&p](std::optional<SystemError> e) { p.set_value({std::move(e), std::this_thread::get_id()}); });
  EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
  return f.get();
}

Done remove(DomainManager& m, FileProviderDomain d) {
  std::promise<Done> p;
  auto f = p.get_future();
  // A promise takes one value, so this relies on the manager calling back once per operation.
  m.remove_domain(d, [&p](std::optional<SystemError> e) { p.set_value({std::move(e), std::this_thread::get_id()}); });
  EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
  return f.get();
}

// Packs both callback arguments into one pair, so that a test can check the list and the error of
// the same answer.
std::pair<std::vector<DomainInfo>, std::optional<SystemError>> list(DomainManager& m) {
  std::promise<std::pair<std::vector<DomainInfo>, std::optional<SystemError>>> p;
  auto f = p.get_future();
  m.get_domains([&p](std::vector<DomainInfo> l, std::optional<SystemError> e) {
    p.set_value({std::move(l), std::move(e)});
  });
  EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
  return f.get();
}

TEST(JsonFileDomainManager, AddListRemoveOnAnotherThread) {
  TempDir dir;
  // Nothing here creates the conf folder: the first listing must answer with it missing, and the
  // first add must make it.
  const auto file = dir / "conf/file-provider-domains.json";
  JsonFileDomainManager manager(file);
  EXPECT_TRUE(list(manager).first.empty());

  auto added = add(manager, {"korvane-drive", "Korvane Drive"});
  EXPECT_FALSE(added.error);
  EXPECT_NE(added.thread, std::this_thread::get_id());
  // The same identifier with a new name has to update the entry in place. After this and the next
  // add the list holds two entries, not three, and the first one reads "Renamed".
  EXPECT_FALSE(add(manager, {"korvane-drive", "Renamed"}).error);
  EXPECT_FALSE(add(manager, {"other", "Other"}).error);
  auto [domains, error] = list(manager);
  EXPECT_FALSE(error);
  ASSERT_EQ(domains.size(), 2u);
  EXPECT_EQ(domains[0].identifier, "korvane-drive");
  EXPECT_EQ(domains[0].display_name, "Renamed");
  // The add call passes neither flag, so these are the values a freshly added domain starts with.
  EXPECT_TRUE(domains[0].user_enabled);
  EXPECT_FALSE(domains[0].disconnected);
  // The searched text has a space after the colon, so the check also depends on how the file is
  // laid out, not just on its content.
  EXPECT_NE(read_file(file).find(R"("identifier": "korvane-drive")"), std::string::npos);

  // The stored display name is "Renamed" by now, so this removal works only if the match goes by
  // identifier.
  EXPECT_FALSE(remove(manager, {"korvane-drive", "Korvane Drive"}).error);
  EXPECT_FALSE(remove(manager, {"korvane-drive", "Korvane Drive"}).error);  // already gone: fine
  domains = list(manager).first;
  ASSERT_EQ(domains.size(), 1u);
  EXPECT_EQ(domains[0].identifier, "other");
}

TEST(JsonFileDomainManager, MalformedListCountsAsEmpty) {
  TempDir dir;
  const auto file = dir / "domains.json";
  // Three ways to be malformed: JSON that breaks off, a top level that is no object, and a
  // "domains" value that is no array.
  for (const std::string& bad : {std::string("{"), std::string("[]"), std::string(R"({"domains":7})")}) {
    write_file(file, bad);
    JsonFileDomainManager manager(file);
    auto [domains, error] = list(manager);
    EXPECT_TRUE(domains.empty()) << bad;
    EXPECT_FALSE(error) << bad;
  }
  // Only the third element can become a domain: 5 is no object and the second has no identifier.
  // That third element leaves out userEnabled, which must then read as false, unlike the true of a
  // fresh add.
  write_file(file, R"({"domains":[5,{"displayName":"no id"},{"identifier":"korvane-drive","disconnected":true}]})");
  JsonFileDomainManager manager(file);
  auto domains = list(manager).first;
  ASSERT_EQ(domains.size(), 1u);
  EXPECT_TRUE(domains[0].disconnected);
  EXPECT_FALSE(domains[0].user_enabled);
}

// Puts something other than a regular file under the list's name. An ordinary open of the FIFO
// would block, /dev/zero has no end, and the last link leads to a well-formed list whose "planted"
// entry must not show up.
TEST(JsonFileDomainManager, AListThatIsNotAFileIsSetAsideNeverWaitedOn) {
  TempDir dir;
  const auto file = dir / "domains.json";
  write_file(dir / "elsewhere", R"({"domains":[{"identifier":"planted"}]})");
  for (const auto& make :
       std::vector<std::function<void()>>{[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
                                          [&] { std::filesystem::create_symlink("/dev/zero", file); },
                                          [&] { std::filesystem::create_symlink(dir / "elsewhere", file); }}) {
    make();
    JsonFileDomainManager manager(file);
    auto [domains, error] = list(manager);
    EXPECT_TRUE(domains.empty());
    EXPECT_FALSE(error);
    // symlink_status looks at the name itself; a plain exists() would follow a link and could miss
    // one that is still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    // With the name free again, a new list can be saved, and it must hold just this one entry.
    EXPECT_FALSE(add(manager, {"korvane-drive", "Korvane Drive"}).error);
    EXPECT_EQ(list(manager).first.size(), 1u);
    // Clears the name for the next round, since mkfifo and create_symlink both fail on a name that
    // exists.
    std::filesystem::remove(file);
  }
  // The link's target is unchanged, so neither the reading nor the later add wrote through the
  // link.
  EXPECT_EQ(read_file(dir / "elsewhere"), R"({"domains":[{"identifier":"planted"}]})");
}

// A list that cannot be read for a moment (here: no permission for the threads that answer, which
// take this thread's file-system user) is not taken for an empty one: every operation answers the
// error, and nothing is written over the list.
TEST(JsonFileDomainManager, AListThatCannotBeReadForTheMomentIsNeverWrittenOver) {
  TempDir dir;
  const auto file = dir / "file-provider-domains.json";
  JsonFileDomainManager manager(file);
  ASSERT_FALSE(add(manager, {"korvane-drive", "Korvane Drive"}).error);
  const std::string stored = read_file(file);
  {
    namespace fs = std::filesystem;
    // The file is closed to other users while its folder is opened to them. The read then fails on
    // the file alone, and a mistaken rename or rewrite would be permitted and so would show up
    // below.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir.path(), fs::perms::all);
    // Comes after the permission changes, which the other user could not make, and ends with this
    // block so that the checks below can read the file again.
    korvane_drive_lib::testing::AsNobody nobody;
    EXPECT_TRUE(add(manager, {"other", "Other"}).error);
    EXPECT_TRUE(remove(manager, {"korvane-drive", "Korvane Drive"}).error);
    EXPECT_TRUE(list(manager).second);
  }
  // Byte for byte the same, so neither the failed add nor the failed remove left a trace.
  EXPECT_EQ(read_file(file), stored);
  ASSERT_EQ(list(manager).first.size(), 1u);
}

TEST(JsonFileDomainManager, MistypedFieldsReadAsEmptyInsteadOfEndingTheProgram) {
  TempDir dir;
  const auto file = dir / "domains.json";
  // Entry "a" has the wrong type in all three optional fields, entry "b" only in "disconnected".
  // Each bad field must fall back on its own without costing the entry or its good fields.
  write_file(file, R"({"domains":[{"identifier":"a","displayName":5,"userEnabled":"yes","disconnected":null},)"
                   R"({"identifier":"b","displayName":"B","userEnabled":true,"disconnected":[true]}]})");
  JsonFileDomainManager manager(file);
  auto [domains, error] = list(manager);
  EXPECT_FALSE(error);
  ASSERT_EQ(domains.size(), 2u);
  EXPECT_EQ(domains[0].identifier, "a");
  EXPECT_EQ(domains[0].display_name, "");
  EXPECT_FALSE(domains[0].user_enabled);
  EXPECT_FALSE(domains[0].disconnected);
  EXPECT_EQ(domains[1].display_name, "B");
  EXPECT_TRUE(domains[1].user_enabled);
  EXPECT_FALSE(domains[1].disconnected);
}

// With no path to store under, the operations must still call back, with an error; a missing
// callback would leave the helpers waiting.
TEST(JsonFileDomainManager, WithoutStoreEveryOperationFails) {
  JsonFileDomainManager manager(std::nullopt);
  EXPECT_TRUE(add(manager, {"korvane-drive", "Korvane Drive"}).error);
  EXPECT_TRUE(remove(manager, {"korvane-drive", "Korvane Drive"}).error);
  EXPECT_TRUE(list(manager).second);
}

TEST(JsonFileDomainManager, UnwritableStoreAnswersTheError) {
  TempDir dir;
  // A regular file stands where the parent folder belongs, so creating the folder fails whatever
  // rights the test runs with, even as root.
  write_file(dir / "blocker", "a file where the folder should be");
  JsonFileDomainManager manager(dir / "blocker/domains.json");
  auto added = add(manager, {"korvane-drive", "Korvane Drive"});
  ASSERT_TRUE(added.error);
  EXPECT_NE(added.error->localized_description.find("could not be saved"), std::string::npos);
}

}  // namespace
}  // namespace korvane_drive_lib::platform
