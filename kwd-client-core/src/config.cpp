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

std::string state_str(std::uint8_t index) {
  if (index >= STATE_TEXTS.size()) return {};
  return std::string(STATE_TEXTS[index]);
}

std::string_view code_text(XferError e) {
  const auto index = code_index(e);
  if (index >= STATE_TEXTS.size()) return STATE_TEXTS[5];
  return STATE_TEXTS[index];
}

}  // namespace kwd_client_core::config
