#pragma once
// One line of kwd-invoke's standard input: {"cmd": "<name>", "args": <any JSON value>}.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"

namespace kwd_invoke {

struct CallLine {
  std::string cmd;
  korvane_drive_lib::Json args;  // the object itself when "args" is missing: {}
};

// Nothing for a blank line (spaces, tabs and carriage returns only); the call; or the text the call
// is refused with: "invalid call: not a JSON object" or "invalid call: no \"cmd\" text".
std::expected<std::optional<CallLine>, std::string> read_call_line(std::string_view text);

}  // namespace kwd_invoke
