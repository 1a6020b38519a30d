/*
 * Keeps chosen files available offline and reclaims the cache space used by the rest. Each vfs_
 * function asks the injected PinDeps for the data folder first and derives the pins file or cache
 * folder from it, so a caller can supply other folders and downloads. Changes to the pins file and
 * deletions in the cache go through the one process-wide ledger, whose mutex keeps them from
 * overlapping. The router handlers at the end read arguments, call these functions and wrap the
 * results as answers.
 */
#include "fileprovider/pin_commands.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "fileprovider/pins.hpp"
#include "kwd_client_core/transfer.hpp"
#include "platform/dirs.hpp"

namespace korvane_drive_lib {

namespace fs = std::filesystem;

PinDeps system_pin_deps(const kwd_client_core::config::CoreConfig& config) {
  PinDeps deps;
  deps.data_dir = [] { return app_data_dir(); };
  // Takes its own copy of config, since the callable is stored and may run after the caller's
  // reference has ended.
  deps.download = [config](const std::string& token, const std::string& file_id,
                           const fs::path& dest) -> std::expected<void, kwd_client_core::config::XferError> {
    auto ignore_progress = [](std::uint64_t, std::uint64_t) {};
    return kwd_client_core::transfer::download_file(config, token, file_id, dest.string(), ignore_progress);
  };
  return deps;
}

std::expected<void, std::string> vfs_pin(const PinDeps& deps, const std::string& token, const std::string& file_id) {
  auto data_dir = deps.data_dir();
  if (!data_dir) return std::unexpected(std::string(NO_APP_DATA_TEXT));
  const fs::path cache_dir = cache_dir_in(*data_dir);
  // An id such as "a.b" gives the name "a_b". The name never holds a dot, so a temporary file with
  // a dotted suffix can be traced back to it.
  const std::string name = cache_name(file_id);
  // From here until the pin is recorded, freeing space leaves this name and its temporary file alone.
  PinLedger::Download download(pin_ledger(), name);
  std::error_code ec;
  fs::create_directories(cache_dir, ec);  // a failure shows as the download's error
  // The ledger's mutex is not held here, so other commands go on during a long download. If it
  // fails, the early return destroys the Download object, which ends the name's protection.
  auto fetched = deps.download(token, file_id, cache_dir / name);
  if (!fetched) return std::unexpected(std::string(kwd_client_core::config::code_text(fetched.error())));
  // If the pins file cannot be read or written, the command fails although the copy is already in
  // the cache, unpinned.
  return download.commit(pins_file_in(*data_dir), file_id);
}

std::expected<void, std::string> vfs_unpin(const PinDeps& deps, const std::string& file_id) {
  auto data_dir = deps.data_dir();
  if (!data_dir) return std::unexpected(std::string(NO_APP_DATA_TEXT));
  return pin_ledger().unpin(pins_file_in(*data_dir), file_id);
}

std::expected<std::vector<std::string>, std::string> vfs_list_pins(const PinDeps& deps) {
  auto data_dir = deps.data_dir();
  // Having no data folder means an empty list here, while pinning and unpinning report it as an
  // error.
  if (!data_dir) return std::vector<std::string>{};
  auto pins = pin_ledger().list(pins_file_in(*data_dir));
  if (!pins) return std::unexpected(std::move(pins.error()));
  return std::vector<std::string>(pins->begin(), pins->end());
}

std::uint64_t vfs_cache_size(const PinDeps& deps) {
  auto data_dir = deps.data_dir();
  if (!data_dir) return 0;
  // Reads the folder without taking the ledger's lock, so a running download's temporary file can
  // be part of the sum.
  return cache_size(cache_dir_in(*data_dir));
}

std::uint64_t vfs_free_space(const PinDeps& deps) {
  auto data_dir = deps.data_dir();
  if (!data_dir) return 0;
  return pin_ledger().free_space(*data_dir);
}

void register_pin_commands(Router& router) {
  register_pin_commands(router, system_pin_deps(core_config(router.app())));
}

void register_pin_commands(Router& router, PinDeps deps) {
  // All five handlers share one immutable PinDeps, which lives as long as any of them does.
  auto shared = std::make_shared<const PinDeps>(std::move(deps));
  // Unlike the four Sync commands, this one does not return before a whole download has ended.
  router.add({"vfs_pin", Mode::Async, [shared](App&, const Args& args) -> Answer {
                auto read = args.texts<2>({"token", "fileId"});
                if (!read) return std::unexpected(read.error());
                const auto& [token, file_id] = *read;
                auto pinned = vfs_pin(*shared, token, file_id);
                if (!pinned) return std::unexpected(std::move(pinned.error()));
                return Json(nullptr);
              }});
  router.add({"vfs_unpin", Mode::Sync, [shared](App&, const Args& args) -> Answer {
                auto file_id = args.text("fileId");
                if (!file_id) return std::unexpected(file_id.error());
                auto unpinned = vfs_unpin(*shared, *file_id);
                if (!unpinned) return std::unexpected(std::move(unpinned.error()));
                return Json(nullptr);
              }});
  router.add({"vfs_list_pins", Mode::Sync, [shared](App&, const Args&) -> Answer {
                auto pins = vfs_list_pins(*shared);
                if (!pins) return std::unexpected(std::move(pins.error()));
                return Json(std::move(*pins));
              }});
  router.add(
      {"vfs_cache_size", Mode::Sync, [shared](App&, const Args&) -> Answer { return Json(vfs_cache_size(*shared)); }});
  router.add(
      {"vfs_free_space", Mode::Sync, [shared](App&, const Args&) -> Answer { return Json(vfs_free_space(*shared)); }});
}

}  // namespace korvane_drive_lib
