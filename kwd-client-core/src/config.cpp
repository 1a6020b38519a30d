#include "kwd_client_core/config.hpp"

#include <cstdlib>

namespace kwd_client_core::config {

CoreConfig CoreConfig::prod() {
  if (const char* env = std::getenv("KORVANE_API_BASE"); env != nullptr && *env != '\0') {
    std::string base = env;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return CoreConfig{std::move(base)};
  }
  return CoreConfig{KWD_DEFAULT_API_BASE};
}

std::string_view code_text(XferError e) {
  switch (e) {
    case XferError::Io: return "io";
    case XferError::Network: return "network";
    case XferError::Server: return "server";
    case XferError::Unauthorized: return "unauthorized";
    case XferError::VerifyEmail: return "verify_email";
    case XferError::QuotaExceeded: return "quota_exceeded";
    case XferError::TooLarge: return "too_large";
  }
  return "server";
}

}  // namespace kwd_client_core::config
