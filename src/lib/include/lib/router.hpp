#pragma once
// The command router: exact name lookup, argument reading in the command's order, three execution
// modes, exactly one answer per handled call.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/app.hpp"

namespace korvane_drive_lib {

// A command's answer: a JSON value, or the error text the page's promise is rejected with.
using Answer = std::expected<Json, std::string>;

// Answers the page's promise. The router guarantees it is called exactly once per handled call.
using Responder = std::function<void(Answer)>;

enum class Mode {
  Sync,    // runs on the event-loop thread inside dispatch; answers when the handler returns
  Async,   // runs on the blocking pool; answers when done
  Thread,  // runs on the event-loop thread, starts its own threads and answers at once
};

// Reads one call's arguments. Each reader fails with the argument error text naming key and command;
// a string (a text, an element of an array, a key or value of an object) holding U+0000 is refused
// the same way, since the system calls would cut a path at it.
class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> boolean_or_null(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, std::string> u64_or_null(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> text_or_null(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> text_array(std::string_view key) const;
  std::expected<std::vector<std::pair<std::string, std::string>>, std::string> text_map(std::string_view key) const;

  // Several text arguments read in the given order; the first missing or mistyped one is the error.
  template <std::size_t N>
  std::expected<std::array<std::string, N>, std::string> texts(const std::array<std::string_view, N>& keys) const {
    std::array<std::string, N> values;
    for (std::size_t i = 0; i < N; ++i) {
      auto value = text(keys[i]);
      if (!value) return std::unexpected(value.error());
      values[i] = std::move(*value);
    }
    return values;
  }

  std::string_view command() const { return command_; }

  // An injected managed state, looked up by type. Fails with the argument-style error when the app
  // never registered T (the setup registers every state before the first call).
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> state(const App& app) const {
    if (auto found = app.states.get<T>()) return found;
    return std::unexpected("state not managed for command `" + command_ + "`: the app must register it at start-up");
  }

 private:
  std::string error(std::string_view key, std::string_view why) const;
  const Json* find(std::string_view key) const;

  std::string command_;
  const Json& object_;
};

// A handler reads its arguments (in table order, returning the first argument error) and answers.
using Handler = std::function<Answer(App& app, const Args& args)>;

struct Command {
  std::string name;
  Mode mode;
  Handler handler;
};

class Router {
 public:
  explicit Router(App& app) : app_(app) {}

  void add(Command command);
  bool has(std::string_view name) const;
  // The mode of the command of that name; none for an unknown name.
  std::optional<Mode> mode_of(std::string_view name) const;
  std::vector<std::string> names() const;

  // Returns false (and calls nothing) for an unknown name: the caller answers with
  // not_found_text(name). Otherwise the responder is, or will be, called exactly once.
  bool dispatch(std::string_view name, Json args, Responder respond);
  // As dispatch, but an async command runs on the calling thread, which must be one where its work
  // may block (a thread of the blocking pool): the responder has been called when it returns.
  bool dispatch_here(std::string_view name, Json args, const Responder& respond);

  App& app() { return app_; }

 private:
  // Hashes names as string_view so a lookup by string_view makes no copy; equality is exact bytes.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  App& app_;
  std::unordered_map<std::string, Command, NameHash, std::equal_to<>> commands_;
};

// "Command <name> not found"
std::string not_found_text(std::string_view name);

}  // namespace korvane_drive_lib
