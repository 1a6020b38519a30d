#pragma once
// Run-time settings: each is a build setting that the environment variable of the same name
// overrides (tests and the local run point them at the local test service).
#include <optional>
#include <string>
#include <string_view>

namespace kwd_config {

// The variable's value when set and non-empty, else the fallback.
std::string setting(const char* env_name, std::string_view fallback);

std::string api_base();        // KORVANE_API_BASE
std::string web_base();        // KORVANE_WEB_BASE
std::string update_host();     // KORVANE_UPDATE_HOST
std::string update_pubkey();   // KORVANE_UPDATE_PUBKEY (empty: updates cannot be installed)
std::string storage_source();  // KORVANE_STORAGE_SOURCE: CSP source of pre-signed object-storage URLs

// "scheme://host[:port]" of an http(s) URL; none for anything else.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace kwd_config
