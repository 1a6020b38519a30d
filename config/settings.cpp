/*
 * Reads every run-time setting from its environment variable, falling back to the value compiled
 * in, and cuts URLs down to their origin. Nothing is cached: each read_settings call looks at the
 * environment afresh, so a variable must be set before the call that should see it.
 */
#include "config/settings.hpp"

#include <cstdlib>

namespace kwd_config {

std::string setting(const char* env_name, std::string_view fallback) {
  const char* value = std::getenv(env_name);
  // The null test must come first, since getenv returns null for an unset variable. An empty
  // variable also yields the fallback.
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Whole seconds up to a day; anything else keeps the fallback.
std::chrono::seconds seconds_setting(const char* env_name, std::chrono::seconds fallback) {
  const std::string text = setting(env_name, "");
  // Five characters at most keep stol from overflowing, and digits only rule out signs and spaces.
  // "0" passes as zero; "86401" passes here but fails the day limit below; "000060" is refused for
  // its length.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
  const long value = std::stol(text);
  return value <= 86'400 ? std::chrono::seconds(value) : fallback;
}

}  // namespace

Settings read_settings() {
  return Settings{
      .api_base = without_trailing_slashes(setting("KORVANE_API_BASE", KWD_DEFAULT_API_BASE)),
      .web_base = setting("KORVANE_WEB_BASE", KWD_DEFAULT_WEB_BASE),
      .update_host = without_trailing_slashes(setting("KORVANE_UPDATE_HOST", KWD_DEFAULT_UPDATE_HOST)),
      .update_pubkey = setting("KORVANE_UPDATE_PUBKEY", KWD_DEFAULT_UPDATE_PUBKEY),
      .storage_source = setting("KORVANE_STORAGE_SOURCE", KWD_DEFAULT_STORAGE_SOURCE),
      .ping_url = setting("KORVANE_PING_URL", KWD_DEFAULT_PING_URL),
      .stall_timeout = seconds_setting("KORVANE_STALL_TIMEOUT_S", std::chrono::seconds(60)),
  };
}

std::optional<std::string> origin_of(std::string_view url) {
  std::string_view scheme;
  if (url.starts_with("https://")) {
    scheme = "https://";
  } else if (url.starts_with("http://")) {
    scheme = "http://";
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  const auto end = rest.find_first_of("/?#");
  // Without a delimiter, end is npos and the whole rest is taken, port included.
  std::string_view authority = rest.substr(0, end);
  // Credentials or characters that could close the CSP source list are not an origin.
  if (authority.empty() || authority.find_first_of("@; ,'\"\t\r\n") != std::string_view::npos) return std::nullopt;
  return std::string(scheme) + std::string(authority);
}

}  // namespace kwd_config
