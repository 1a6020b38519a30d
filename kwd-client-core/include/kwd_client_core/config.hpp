#pragma once
// Storage client configuration and the error kind shared by every storage operation.
#include <cstdint>
#include <string>
#include <string_view>

namespace kwd_client_core::config {

// Only the API base: scheme, host and "/api", no trailing "/". Built afresh where an operation starts.
struct CoreConfig {
  std::string api_base;

  // The production API base: the build setting, or KORVANE_API_BASE from the environment when set
  // (tests and the local run point it at the test service).
  static CoreConfig prod();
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
};

// "io", "network", ... (entry 3 + kind of the state/error text table).
std::string_view code_text(XferError e);

}  // namespace kwd_client_core::config
