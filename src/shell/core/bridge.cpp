/*
 * Converts between page messages and native calls. Incoming text is parsed, checked for the page's
 * token and then reduced to a command with arguments; outgoing events become a script that calls a
 * handler in the page. A message without the right token gets the same answer whatever else is
 * wrong with it.
 */
#include "shell/core/bridge.hpp"

namespace korvane_drive_lib::shell {

std::expected<BridgeCall, std::string> parse_bridge_message(const Json& message) {
  if (!message.is_object()) return std::unexpected("invalid message: expected an object with cmd and args");
  auto cmd = message.find("cmd");
  // The order matters: get_ref throws on a value that is no string, so the type is tested first.
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected("invalid message: cmd must be a non-empty string");
  }
  // Missing or null args leave this empty object in place, so the arguments of a call are an
  // object in each case.
  BridgeCall call{.cmd = cmd->get<std::string>(), .args = Json::object()};
  auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected("invalid message: args must be an object");
    call.args = *args;
  }
  return call;
}

std::expected<BridgeCall, std::string> read_page_message(std::string_view json_text, std::string_view token) {
  // With exceptions off, broken JSON gives a discarded value, which is no object and is refused
  // below.
  Json message = Json::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::unexpected(std::string(NOT_FROM_PAGE));
  const auto stamp = message.find("__kwdToken");
  const bool from_page =
      stamp != message.end() && stamp->is_string() && !token.empty() && stamp->get_ref<const std::string&>() == token;
  if (!from_page) return std::unexpected(std::string(NOT_FROM_PAGE));
  message.erase("__kwdToken");
  return parse_bridge_message(message);
}

bool is_own_page_uri(std::string_view uri) { return uri == "kwd://app" || uri.starts_with(APP_URL); }

bool is_plugin_command(std::string_view cmd) { return cmd.starts_with("plugin:"); }

std::string to_json_text(const Json& value) {
  // Compact output; invalid UTF-8 is replaced, where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_script(std::string_view name, const Json& payload) {
  // Does nothing while the page has no handler. The name is encoded as JSON too, so a"b arrives as
  // "a\"b" and cannot end the string early.
  return "window.__kwdEvent && window.__kwdEvent(" + to_json_text(Json(std::string(name))) + "," +
         to_json_text(payload) + ");";
}

}  // namespace korvane_drive_lib::shell
