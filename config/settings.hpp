#pragma once
// Run-time settings: each is a build setting that the environment variable of the same name
// overrides (tests and the local run point them at the local test service). Start-up reads them
// once and hands the record to whoever needs it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kwd_config {

struct Settings {
  std::string api_base;        // KORVANE_API_BASE, no trailing "/"
  std::string web_base;        // KORVANE_WEB_BASE
  std::string update_host;     // KORVANE_UPDATE_HOST, no trailing "/"
  std::string update_pubkey;   // KORVANE_UPDATE_PUBKEY (empty: updates cannot be installed)
  std::string storage_source;  // KORVANE_STORAGE_SOURCE: CSP source of pre-signed object-storage URLs
  std::string ping_url;        // KORVANE_PING_URL
  // KORVANE_STALL_TIMEOUT_S: whole seconds without a byte moved before a request counts as stalled
  // (0: never; tests shorten it).
  std::chrono::seconds stall_timeout{60};
};

// Every setting from the environment, else from the build.
Settings read_settings();

// The variable's value when set and non-empty, else the fallback.
std::string setting(const char* env_name, std::string_view fallback);

// "scheme://host[:port]" of an http(s) URL; none for anything else.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace kwd_config
