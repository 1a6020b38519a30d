/*
 * Works out the per-user folders from environment variables. Configuration and data folders go
 * through one XDG lookup that falls back to a path under HOME, and the app data folder and the
 * group container are siblings in the data home. The home folder for sync is looked up apart, with
 * a UTF-8 check. Paths are only computed here, not created, and a missing base comes back as an
 * empty result or an error text.
 */
#include "platform/dirs.hpp"

#include <cstdlib>
#include <string_view>

namespace korvane_drive_lib::platform {
namespace {

namespace fs = std::filesystem;

// Empty values count as unset: joining onto "" would put our files in the current folder.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// XDG base folders must be absolute; a relative value is ignored.
std::optional<fs::path> xdg_base(const char* variable, const char* home_relative) {
  if (auto value = env_value(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  if (auto home = env_value("HOME")) return fs::path(*home) / home_relative;
  return std::nullopt;
}

// Strict check: the lead byte gives the sequence length, and each following byte adds six bits to
// the code point. E2 82 AC builds 0x02, 0x82, then 0x20AC.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // Keeps the loop below from reading past the end when the text stops inside a sequence.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length, to refuse overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two
    // bytes must reach. Surrogates and values past 0x10FFFF are refused too.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> config_dir() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base)
    return std::unexpected(
        std::string("could not find the configuration folder: neither XDG_CONFIG_HOME nor HOME is set"));
  return *base / "com.korvane.drive";
}

std::optional<fs::path> sync_home_dir() {
  // USERPROFILE wins when both are set; a value that is empty or not UTF-8 passes the turn to
  // HOME.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (auto value = env_value(name); value && valid_utf8(*value)) return fs::path(*value);
  }
  return std::nullopt;
}

std::optional<fs::path> data_home_dir() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

}  // namespace korvane_drive_lib::platform

namespace korvane_drive_lib {

std::optional<std::filesystem::path> app_data_dir() {
  auto base = platform::data_home_dir();
  if (!base) return std::nullopt;
  return *base / "Korvane Drive";
}

}  // namespace korvane_drive_lib

namespace korvane_drive_lib::fileprovider {

std::expected<std::filesystem::path, std::string> group_container() {
  auto base = platform::data_home_dir();
  if (!base) return std::unexpected(std::string(MISSING_CONTAINER_TEXT));
  return *base / "group.com.korvane.drive";
}

}  // namespace korvane_drive_lib::fileprovider
