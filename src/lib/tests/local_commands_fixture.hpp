#pragma once
// Test stand-ins for the local-service commands: a keychain in memory, a launcher that records what
// it would start, an event sink that collects events, and a router with the commands registered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>

#include "lib/local_commands.hpp"
#include "lib/states.hpp"
#include "lib/tests/test_doubles.hpp"

namespace korvane_drive_lib::testing {

class MemoryKeychain : public platform::Keychain {
 public:
  std::map<std::string, std::string, std::less<>> items;
  std::optional<std::string> refuse;  // when set, every call fails with this text

  std::expected<std::optional<std::string>, std::string> get(std::string_view account) override {
    if (auto failure = check(account)) return std::unexpected(*failure);
    auto it = items.find(account);
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  std::expected<void, std::string> set(std::string_view account, std::string_view secret) override {
    if (auto failure = check(account)) return std::unexpected(*failure);
    items.insert_or_assign(std::string(account), std::string(secret));
    return {};
  }
  std::expected<void, std::string> remove(std::string_view account) override {
    if (auto failure = check(account)) return std::unexpected(*failure);
    items.erase(std::string(account));
    return {};
  }

 private:
  std::optional<std::string> check(std::string_view account) const {
    if (account.empty()) return std::string(platform::EMPTY_NAME_TEXT);
    return refuse;
  }
};

class RecordingLauncher : public platform::Launcher {
 public:
  std::vector<std::vector<std::string>> started;
  std::optional<std::string> refuse;  // when set, nothing starts and this is the error text

  std::expected<void, std::string> launch(const std::vector<std::string>& argv) override {
    if (refuse) return std::unexpected(*refuse);
    started.push_back(argv);
    return {};
  }
};

// Collects events from any thread; wait_for blocks until `count` have arrived or a deadline passes.
class CollectingSink : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
  }
  std::vector<std::pair<std::string, Json>> wait_for(std::size_t count,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

struct LocalCommands : ::testing::Test {
  MemoryKeychain keychain;
  RecordingLauncher launcher;
  std::ostringstream diagnostics;
  InlineExecutor executor;
  CollectingSink sink;
  StateRegistry states;
  App app{executor, sink, states};
  Router router{app};
  std::shared_ptr<TokenState> token_state = std::make_shared<TokenState>();

  LocalCommands() {
    states.manage(token_state);
    register_local_commands(router, {keychain, launcher, diagnostics});
  }

  // Dispatches one call and answers what the page would get.
  Answer call(const std::string& name, Json args = Json::object()) {
    std::optional<Answer> answer;
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](Answer a) { answer = std::move(a); })) << name;
    if (!answer) return std::unexpected(std::string("no answer"));
    return *answer;
  }

  std::string held_token() {
    return token_state->token.with([](std::string& t) { return t; }).value_or("<poisoned>");
  }
};

}  // namespace korvane_drive_lib::testing
