#include "backups/store.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/file_read.hpp"

namespace korvane_drive_lib::backups {

namespace fs = std::filesystem;

fs::path store_path() {
  fs::path folder = ".";
  if (auto dir = platform::config_dir()) folder = *dir;
  std::error_code ec;
  fs::create_directories(folder, ec);  // an existing folder or a failure are both fine here
  return folder / "backups.json";
}

std::expected<Store, std::string> load_store() {
  const fs::path path = store_path();
  auto text = platform::read_stored_file(path, "backups", BACKUPS_FILE_LIMIT);
  if (!text && !text.error().damaged) return std::unexpected(std::move(text.error().text));
  if (!text || !*text) return Store{};
  auto store = parse_store(**text);
  if (!store) {
    (void)platform::set_aside_damaged(path, store.error(), "backups");
    return Store{};
  }
  return std::move(*store);
}

std::expected<void, std::string> save_store(const Store& store) {
  // Streamed: with a large index the text runs to megabytes, and need not be held whole.
  return platform::write_file_atomic_streamed(
      store_path(), [&](const platform::ByteSink& sink) { write_pretty_json(store, sink); }, 0644, BACKUPS_FILE_LIMIT);
}

}  // namespace korvane_drive_lib::backups
