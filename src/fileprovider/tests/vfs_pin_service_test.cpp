// vfs_pin through the router against the local test service: the real storage client downloads
// into a fresh data folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "fileprovider/pin_commands.hpp"
#include "fileprovider/pins.hpp"
#include "kwd_test_service/service.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kwd_test_service::TestService;
using testing::read_file;
using testing::TempDir;

// Each blocking job gets a thread of its own, while main-thread work runs at once on whichever
// thread posts it, so the tests need no event loop.
struct ThreadExecutor : Executor {
  std::mutex mutex;
  std::vector<std::thread> threads;
  ~ThreadExecutor() override {
    // A std::thread destroyed while still joinable ends the whole program, so every started job is
    // waited for here.
    for (auto& t : threads) t.join();
  }
  void post_main(std::function<void()> fn) override { fn(); }
  void run_blocking(std::function<void()> fn) override {
    // Jobs may be handed over from more than one thread, and growing the vector must not race.
    std::lock_guard lock(mutex);
    threads.emplace_back(std::move(fn));
  }
};
struct CountingSink : EventSink {
  std::atomic<int> events{0};
  void emit(std::string_view, const Json&) override { ++events; }
};

struct VfsPinService : ::testing::Test {
  std::unique_ptr<TestService> svc = TestService::start();
  TempDir dir;
  fs::path data = dir / "Korvane Drive";
  // Declared after dir and svc, so it is destroyed before them: its threads are joined while the
  // data folder and the service still exist.
  ThreadExecutor exec;
  CountingSink sink;
  StateRegistry states;
  App app{exec, sink, states};
  Router router{app};

  void SetUp() override {
    svc->add_account("tok");
    PinDeps deps = system_pin_deps(kwd_client_core::config::CoreConfig{svc->api_base()});
    // Only the data folder is replaced; the other dependencies stay those of system_pin_deps,
    // aimed at the test service.
    deps.data_dir = [this] { return std::optional<fs::path>(data); };
    register_pin_commands(router, std::move(deps));
  }

  Answer call(const std::string& name, Json args) {
    // Shared with the callback, so an answer that comes after the wait below has given up still
    // finds a live promise.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    EXPECT_TRUE(router.dispatch(name, std::move(args), [answer](Answer a) { answer->set_value(std::move(a)); }));
    // A lost answer becomes an ordinary error after two minutes instead of hanging the test run.
    if (future.wait_for(120s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return future.get();
  }
};

TEST_F(VfsPinService, PinDownloadsIntoTheCacheAndRecordsTheId) {
  const std::string id = svc->add_file("tok", "", "report.pdf", "offline bytes");
  auto got = call("vfs_pin", {{"token", "tok"}, {"fileId", id}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->is_null());
  EXPECT_EQ(read_file(cache_dir_in(data) / cache_name(id)), "offline bytes");
  EXPECT_EQ(read_pins(pins_file_in(data)), (PinSet{id}));
  EXPECT_EQ(sink.events, 0);  // pinning sends no progress events

  // Again: downloaded twice, listed once.
  ASSERT_TRUE(call("vfs_pin", {{"token", "tok"}, {"fileId", id}}));
  EXPECT_EQ(svc->requests_for("GET", "/api/storage/files/" + id + "/download-url").size(), 2u);
  auto listed = call("vfs_list_pins", Json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->dump(), Json::array({id}).dump());
  auto size = call("vfs_cache_size", Json::object());
  ASSERT_TRUE(size);
  // "offline bytes" is 13 characters. The second download replaced the first under the same cache
  // name, otherwise this would be 26.
  EXPECT_EQ(size->get<std::uint64_t>(), 13u);
  auto freed = call("vfs_free_space", Json::object());
  ASSERT_TRUE(freed);
  EXPECT_EQ(freed->get<std::uint64_t>(), 0u);  // pinned: kept

  // Unpinning leaves the cached file where it is; the 13 bytes are released by the vfs_free_space
  // call that follows.
  ASSERT_TRUE(call("vfs_unpin", {{"fileId", id}}));
  freed = call("vfs_free_space", Json::object());
  ASSERT_TRUE(freed);
  EXPECT_EQ(freed->get<std::uint64_t>(), 13u);
}

TEST_F(VfsPinService, FailuresAnswerTheErrorCodeAndPinNothing) {
  const std::string id = svc->add_file("tok", "", "a.txt", "x");
  struct Case {
    Json args;
    std::string error;
  };
  // A bad token and an unknown file id must stay distinguishable by their error codes.
  for (const auto& c : std::vector<Case>{{{{"token", "wrong"}, {"fileId", id}}, "unauthorized"},
                                         {{{"token", "tok"}, {"fileId", "no-such-file"}}, "server"}}) {
    auto got = call("vfs_pin", c.args);
    ASSERT_FALSE(got) << c.args.dump();
    EXPECT_EQ(got.error(), c.error) << c.args.dump();
  }
  // A pins file that does not exist reads as an empty set, not as an error.
  EXPECT_TRUE(read_pins(pins_file_in(data)).value().empty());
  EXPECT_FALSE(fs::exists(pins_file_in(data)));
}

TEST_F(VfsPinService, MissingArgumentRequestsNothing) {
  auto got = call("vfs_pin", {{"token", "tok"}});
  ASSERT_FALSE(got);
  // Only the argument's name is looked for, so the rest of the message may be reworded.
  EXPECT_NE(got.error().find("fileId"), std::string::npos);
  EXPECT_TRUE(svc->requests().empty());
  EXPECT_FALSE(fs::exists(cache_dir_in(data)));
}

}  // namespace
}  // namespace korvane_drive_lib
