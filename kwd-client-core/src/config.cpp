/*
 * Looks up texts in STATE_TEXTS; past its end, state_str gives an empty string and code_text falls
 * back to entry 5.
 */
#include "kwd_client_core/config.hpp"

namespace kwd_client_core::config {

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
