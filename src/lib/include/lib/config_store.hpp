#pragma once
// client.json in the application configuration folder: the page's copy of a few of its settings.
// The text is stored and returned unchanged; nothing here reads it.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace korvane_drive_lib {

// The most client.json holds, written or read.
inline constexpr std::size_t CLIENT_JSON_LIMIT = 16 * 1024 * 1024;
inline constexpr std::string_view CONFIG_TOO_LARGE_TEXT = "The settings are larger than 16 MiB and were not stored.";

// The text of client.json; "{}" when the folder is unknown or the file is missing or not UTF-8. A
// client.json that is not a regular file (a link, a FIFO...) or is larger than CLIENT_JSON_LIMIT is
// set aside as "client.json.bad-<unix time>" and reads as "{}". One that cannot be read for the
// moment (no descriptor left, an I/O error...) stays as it is: the system's error text.
std::expected<std::string, std::string> config_get();

// Stores `data` as client.json (folder created when missing; the file replaced whole). Fails with
// CONFIG_TOO_LARGE_TEXT past CLIENT_JSON_LIMIT (nothing written), the folder look-up's text or the
// system's error text.
std::expected<void, std::string> config_set(std::string_view data);

}  // namespace korvane_drive_lib
