#pragma once
// The page <-> native bridge without GTK: message reading, the sender check and the event script.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvane_drive_lib::shell {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view SCHEME = "kwd";
inline constexpr std::string_view APP_URL = "kwd://app/";

struct BridgeCall {
  std::string cmd;
  Json args;  // always an object
};

// {cmd: "<name>", args: {...}}; args may be absent or null (an empty object then).
std::expected<BridgeCall, std::string> parse_bridge_message(const Json& message);

// What refuses a message that does not carry the page's bridge token (frames cannot read it).
inline constexpr std::string_view NOT_FROM_PAGE = "Refused: messages are accepted only from the app's own page";

// One message as the web view hands it over (the JSON text of what the page posted): it must carry
// the page's bridge token under "__kwdToken" (else NOT_FROM_PAGE), then reads as parse_bridge_message.
std::expected<BridgeCall, std::string> read_page_message(std::string_view json_text, std::string_view token);

// True for a page of the program's own scheme and host ("kwd://app/...").
bool is_own_page_uri(std::string_view uri);

// True for shell and plugin commands, which the permission table governs.
bool is_plugin_command(std::string_view cmd);

// The script that delivers one event: window.__kwdEvent("<name>", <payload>). Invalid UTF-8 in the
// payload is replaced, so a file name can never break the dump (or the program).
std::string event_script(std::string_view name, const Json& payload);

// Compact JSON for an answer, invalid UTF-8 replaced.
std::string to_json_text(const Json& value);

}  // namespace korvane_drive_lib::shell
