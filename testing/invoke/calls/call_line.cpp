/*
 * Turns one line of text into a call, reporting bad input through the result: blank text gives an
 * empty optional, anything but a JSON object with a text "cmd" gives an error text.
 */
#include "call_line.hpp"

namespace kwd_invoke {

std::expected<std::optional<CallLine>, std::string> read_call_line(std::string_view text) {
  using korvane_drive_lib::Json;
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return std::optional<CallLine>{};
  Json call = Json::parse(text, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return std::unexpected("invalid call: not a JSON object");
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return std::unexpected("invalid call: no \"cmd\" text");
  CallLine line{cmd->get<std::string>(), Json::object()};
  // An explicit null is kept as null; only a missing key leaves the empty object.
  if (auto args = call.find("args"); args != call.end()) line.args = std::move(*args);
  return std::optional<CallLine>{std::move(line)};
}

}  // namespace kwd_invoke
