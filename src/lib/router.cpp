/*
 * Finds a command by name, runs its handler and hands the answer to a responder. Handlers get
 * their JSON arguments through Args, whose readers check presence, type and embedded NULs and
 * return an error text naming the key and the command instead of throwing. Commands have to be
 * added before they can be dispatched. Both dispatch functions return false for an unknown name
 * without calling the responder, so the caller must answer that case itself.
 */
#include "lib/router.hpp"

#include <algorithm>
#include <memory>

namespace korvane_drive_lib {

namespace {
std::string json_type_name(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_float()) return "a floating-point number";
  // is_number_integer is also true for unsigned values, hence the second test. Parsed JSON stores
  // 5 as unsigned and -5 as signed, so 5 falls through to "an integer" while -5 stops here.
  if (v.is_number_integer() && !v.is_number_unsigned()) return "a negative integer";
  if (v.is_number()) return "an integer";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}
// A NUL cuts a path short at every system call (".../keep.txt\0.kxpart" names keep.txt), so no
// string argument may hold one.
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

constexpr std::string_view NUL_WHY = "the string holds a NUL character (U+0000), which no argument may contain";

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// Arguments that are not an object (null, an array) count as having no keys: required readers then
// report a missing key and the _or_null readers give an empty optional. The pointer refers into
// object_, so it must not outlive this reader.
const Json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

// For key "path" of command "reveal" given null: "invalid args `path` for command `reveal`:
// expected a string, found null".
std::string Args::error(std::string_view key, std::string_view why) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(why);
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr)
    return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
  if (!v->is_string()) return std::unexpected(error(key, "expected a string, found " + json_type_name(*v)));
  // Must follow the type check, since get_ref throws on a value that is not a string. It looks at
  // the text in place, before any copy is made.
  if (holds_nul(v->get_ref<const std::string&>())) return std::unexpected(error(key, NUL_WHY));
  return v->get<std::string>();
}

// Nothing is converted: 0, 1 and "true" are errors, and so is null.
std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr)
    return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
  if (!v->is_boolean()) return std::unexpected(error(key, "expected a boolean, found " + json_type_name(*v)));
  return v->get<bool>();
}

// A missing key and an explicit null both give an empty optional, which the handler can tell apart
// from false.
std::expected<std::optional<bool>, std::string> Args::boolean_or_null(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return std::unexpected(error(key, "expected a boolean or null, found " + json_type_name(*v)));
  return std::optional<bool>{v->get<bool>()};
}

std::expected<std::optional<std::uint64_t>, std::string> Args::u64_or_null(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  if (v->is_number_unsigned()) return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
  // A Json built in C++ from a signed integer is stored as signed even when positive, so Json(5)
  // is accepted here. -1 fails this test and 5.0 fails both, so they end in the error below.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(v->get<std::int64_t>())};
  }
  return std::unexpected(error(key, "expected a non-negative integer or null, found " + json_type_name(*v)));
}

// An empty string is a value and comes back as "", distinct from the empty optional for null or a
// missing key.
std::expected<std::optional<std::string>, std::string> Args::text_or_null(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(error(key, "expected a string or null, found " + json_type_name(*v)));
  if (holds_nul(v->get_ref<const std::string&>())) return std::unexpected(error(key, NUL_WHY));
  return std::optional<std::string>{v->get<std::string>()};
}

// All or nothing: the first bad element fails the whole call, so a handler never works on part of
// a list. Order is kept, and [] gives an empty vector.
std::expected<std::vector<std::string>, std::string> Args::text_array(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr)
    return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
  if (!v->is_array()) return std::unexpected(error(key, "expected an array of strings, found " + json_type_name(*v)));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_string())
      return std::unexpected(
          error(key, "expected an array of strings, found an element that is " + json_type_name(item)));
    if (holds_nul(item.get_ref<const std::string&>())) return std::unexpected(error(key, NUL_WHY));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> Args::text_map(
    std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr)
    return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
  if (!v->is_object()) return std::unexpected(error(key, "expected an object of strings, found " + json_type_name(*v)));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(v->size());
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string())
      return std::unexpected(
          error(key, "expected an object of strings, found a value that is " + json_type_name(it.value())));
    // Keys come from the page just like values, so they are held to the same NUL rule.
    if (holds_nul(it.key()) || holds_nul(it.value().get_ref<const std::string&>())) {
      return std::unexpected(error(key, NUL_WHY));
    }
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

// Adding a name again replaces the earlier command, its mode included.
void Router::add(Command command) {
  // Copied, not moved out of `command`: the stored command still needs its name, which dispatch
  // gives to Args for error texts.
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool Router::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::optional<Mode> Router::mode_of(std::string_view name) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return std::nullopt;
  return it->second.mode;
}

std::vector<std::string> Router::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, _] : commands_) out.push_back(name);
  // Sorted here so that the result does not depend on the order commands_ keeps.
  std::sort(out.begin(), out.end());
  return out;
}

// Runs a handler and turns an escaping exception into an error answer, so a call is always answered.
static Answer run_handler(const Handler& handler, App& app, const Args& args) {
  try {
    return handler(app, args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("internal error: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("internal error"));
  }
}

// Ignores the command's mode: even an Async handler runs on the calling thread, and the responder
// has been called by the time this returns true.
bool Router::dispatch_here(std::string_view name, Json args, const Responder& respond) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  Args reader(it->second.name, args);
  respond(run_handler(it->second.handler, app_, reader));
  return true;
}

// True means the command was found, not that it succeeded; a handler's error goes to the
// responder. For an Async command the answer may still be on its way when this returns.
bool Router::dispatch(std::string_view name, Json args, Responder respond) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Command& command = it->second;
  // Sync and Thread take the same path: handler and responder both run on the caller's thread
  // before the return.
  if (command.mode != Mode::Async) {
    Args reader(command.name, args);
    respond(run_handler(command.handler, app_, reader));
    return true;
  }
  // Async: the task owns its arguments and answers from the blocking pool when done.
  auto task = [handler = command.handler, cmd_name = command.name, &app = app_, owned = std::move(args),
               respond = std::move(respond)]() mutable {
    // The task holds its own copies of the handler and name, so replacing the command in the
    // router does not affect a queued call. The app is held by reference and must outlive the
    // task.
    Args reader(cmd_name, owned);
    respond(run_handler(handler, app, reader));
  };
  app_.executor.run_blocking(std::move(task));
  return true;
}

}  // namespace korvane_drive_lib
