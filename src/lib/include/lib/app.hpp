#pragma once
// The application handle handed to commands: where work runs, where events go, and the managed
// states. Display-free: the shell implements Executor and EventSink on the GLib main loop; tests and
// the headless runner on a simple loop.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <thread>
#include <typeindex>
#include <unordered_map>

#include "config/settings.hpp"
#include "kwd_client_core/config.hpp"

namespace korvane_drive_lib {

// Insertion-ordered: answers and event payloads keep their records' declared key order.
using Json = nlohmann::ordered_json;

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs fn on the event-loop (main) thread, later.
  virtual void post_main(std::function<void()> fn) = 0;
  // Runs fn on the pool of blocking threads (the async commands' long work).
  virtual void run_blocking(std::function<void()> fn) = 0;
  // Runs fn on the pool of blocking threads as background work: a transfer that a command only
  // starts and that reports through events. False when it could not be queued (fn is then dropped).
  virtual bool run_background(std::function<void()> fn) {
    run_blocking(std::move(fn));
    return true;
  }
  // Runs fn on a plain detached thread of its own (background work that answers through events).
  // False when the system refused to start the thread; fn is then dropped without running.
  virtual bool spawn(std::function<void()> fn) {
    try {
      std::thread([fn = std::move(fn)] {
        try {
          fn();
        } catch (...) {
          // A failing background job ends its own thread only.
        }
      }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event to the page; callable from any thread; failures are ignored.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Managed states looked up by type (TokenState, BackupState, VfsState, VdriveState). Registered at
// setup before any call is handled.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  // Null when T was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

struct App {
  Executor& executor;
  EventSink& events;
  StateRegistry& states;
  // Read once when the app is made (start-up hands in the record it read); commands take their
  // addresses from here, never from the environment.
  kwd_config::Settings settings = kwd_config::read_settings();
};

// The storage client's configuration for this app's settings.
inline kwd_client_core::config::CoreConfig core_config(const App& app) {
  return kwd_client_core::config::CoreConfig{app.settings.api_base};
}

}  // namespace korvane_drive_lib
