#pragma once
// Storage client configuration, the error kind shared by every storage operation, and the one table
// of transfer-state and error-code texts.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kwd_client_core::config {

// Only the API base: scheme, host and "/api", no trailing "/". The caller hands it to each
// operation; the library reads no settings of its own.
struct CoreConfig {
  std::string api_base;
};

// Error kind of every storage-client operation. Stored in one byte; values are part of the wire
// contract with the page (shown by their code text).
enum class XferError : std::uint8_t {
  Io = 0,
  Network = 1,
  Server = 2,
  Unauthorized = 3,
  VerifyEmail = 4,
  QuotaExceeded = 5,
  TooLarge = 6,
  // The service refused a request about a folder that it no longer holds (unknown, or in the Trash):
  // nothing was made in it by that request.
  FolderGone = 7,
};
static_assert(sizeof(XferError) == 1);

// The transfer states (0-2) followed by the code texts of the error kinds (3 + kind).
inline constexpr std::array<std::string_view, 11> STATE_TEXTS = {
    "running",      "done",         "failed",         "io",        "network",     "server",
    "unauthorized", "verify_email", "quota_exceeded", "too_large", "folder_gone",
};
inline constexpr std::uint8_t STATE_RUNNING = 0;
inline constexpr std::uint8_t STATE_DONE = 1;
inline constexpr std::uint8_t STATE_FAILED = 2;

// Entry `index` of the table as a new text; an index past the table gives the empty text.
std::string state_str(std::uint8_t index);

// The table index of an error kind's code text: 3 + kind.
constexpr std::uint8_t code_index(XferError e) { return static_cast<std::uint8_t>(3 + static_cast<std::uint8_t>(e)); }

// "io", "network", ... (entry 3 + kind of the table).
std::string_view code_text(XferError e);

}  // namespace kwd_client_core::config
