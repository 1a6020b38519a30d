#pragma once
// The backups store: backups.json in the application configuration folder, and the managed state
// that holds it in memory.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "backups/records.hpp"
#include "lib/guarded.hpp"

namespace korvane_drive_lib::backups {

// backups.json in the configuration folder ("." when there is none); creates the folder.
std::filesystem::path store_path();

// The largest backups.json that is read or written: far above the index of a million files.
inline constexpr std::size_t BACKUPS_FILE_LIMIT = std::size_t{1} << 30;

// A missing file gives an empty store. A damaged one (not a regular file, a link included, larger
// than BACKUPS_FILE_LIMIT, not a store) also gives an empty store, but is first moved aside as
// "backups.json.bad-<unix time>" (with a line on standard error) so the next save cannot destroy the
// sources it held. One that cannot be read for the moment (no descriptor left, an I/O error, no
// permission) stays as it is: the answer is the system's error text. Nothing waits on a FIFO.
std::expected<Store, std::string> load_store();

// Whether T is a value or an error text (std::expected<..., std::string>).
template <class T>
inline constexpr bool IS_TEXT_EXPECTED = false;
template <class T>
inline constexpr bool IS_TEXT_EXPECTED<std::expected<T, std::string>> = true;

struct BackupState {
  Guarded<Store> store;
  // Ids of sources with a run under way: a second run of the same source is not started while one
  // runs (it would upload the same changed files twice).
  Guarded<std::set<std::string>> running;
  // Why backups.json could not be read when the state was made; touched only under store's lock.
  std::optional<std::string> unread;

  explicit BackupState(Store initial = {}) : store(std::move(initial)) {}
  // The state of what load_store answered: an empty store not yet read when it failed.
  explicit BackupState(std::expected<Store, std::string> loaded)
      : store(loaded ? std::move(*loaded) : Store{}), unread(loaded ? std::nullopt : std::optional(loaded.error())) {}

  // Runs fn(Store&) under the store's lock once backups.json has been read: one that could not be
  // read before is read again first, and while it still cannot be, fn does not run and the answer
  // is the read's error text, so that nothing is ever saved over a store never read. fn answers a
  // value or a std::expected<T, std::string> (whose error becomes the answer's).
  template <class Fn>
  auto with_read(Fn&& fn) {
    using R = std::invoke_result_t<Fn, Store&>;
    using Answer = std::conditional_t<IS_TEXT_EXPECTED<R>, R, std::expected<R, std::string>>;
    return store.with([&](Store& s) -> Answer {
      if (unread) {
        auto again = load_store();
        if (!again) return std::unexpected(again.error());
        s = std::move(*again);
        unread.reset();
      }
      if constexpr (std::is_void_v<R>) {
        fn(s);
        return {};
      } else {
        return fn(s);
      }
    });
  }
};

// Writes the whole store to backups.json through a temporary file and a rename. On failure (a full
// disk, a file-size limit, a folder that cannot be written) the file keeps its previous content, no
// temporary file is left, and the answer is the system's error text, e.g. "No space left on device"
// ("File too large" past BACKUPS_FILE_LIMIT).
std::expected<void, std::string> save_store(const Store& store);

}  // namespace korvane_drive_lib::backups
