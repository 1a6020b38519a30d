#pragma once
// The backups store: backups.json in the application configuration folder, and the managed state
// that holds it in memory.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <set>
#include <string>

#include "backups/records.hpp"
#include "lib/guarded.hpp"

namespace korvane_drive_lib::backups {

struct BackupState {
  Guarded<Store> store;
  // Ids of sources with a run under way: a second run of the same source is not started while one
  // runs (it would upload the same changed files twice).
  Guarded<std::set<std::string>> running;

  explicit BackupState(Store initial = {}) : store(std::move(initial)) {}
};

// backups.json in the configuration folder ("." when there is none); creates the folder.
std::filesystem::path store_path();

// The largest backups.json that is read or written: far above the index of a million files.
inline constexpr std::size_t BACKUPS_FILE_LIMIT = std::size_t{1} << 30;

// Never fails: a missing file gives an empty store. A file that cannot be read or parsed (not a
// regular file, a link included, larger than BACKUPS_FILE_LIMIT, unreadable, not a store) also
// gives an empty store, but is first moved aside as "backups.json.bad-<unix time>" (with a line on
// standard error) so the next save cannot destroy the sources it held. Nothing waits on a FIFO.
Store load_store();

// Writes the whole store to backups.json through a temporary file and a rename. On failure (a full
// disk, a file-size limit, a folder that cannot be written) the file keeps its previous content, no
// temporary file is left, and the answer is the system's error text, e.g. "No space left on device"
// ("File too large" past BACKUPS_FILE_LIMIT).
std::expected<void, std::string> save_store(const Store& store);

}  // namespace korvane_drive_lib::backups
