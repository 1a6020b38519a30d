#include "lib/config_store.hpp"

#include "kwd_client_core/fs_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/file_read.hpp"

namespace korvane_drive_lib {

std::expected<std::string, std::string> config_get() {
  const std::string empty_object = "{}";
  auto folder = platform::config_dir();
  if (!folder) return empty_object;
  // Anything but a regular file within the limit is set aside; the next config_set writes afresh.
  // A file that cannot be read for the moment is no empty one: the page must not take it as such.
  auto text = platform::read_stored_file(*folder / "client.json", "config", CLIENT_JSON_LIMIT);
  if (!text && !text.error().damaged) return std::unexpected(std::move(text.error().text));
  if (!text || !*text || !kwd_client_core::fs_util::is_valid_utf8(**text)) return empty_object;
  return std::move(**text);
}

std::expected<void, std::string> config_set(std::string_view data) {
  // Refused here rather than stored and then read back as "{}".
  if (data.size() > CLIENT_JSON_LIMIT) return std::unexpected(std::string(CONFIG_TOO_LARGE_TEXT));
  auto folder = platform::config_dir();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ignored;  // a folder that cannot be made shows up as the write's failure
  std::filesystem::create_directories(*folder, ignored);
  return platform::write_file_atomic(*folder / "client.json", data);
}

}  // namespace korvane_drive_lib
