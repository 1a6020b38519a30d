#pragma once
// The offline-pin commands: vfs_pin, vfs_unpin, vfs_list_pins, vfs_cache_size, vfs_free_space.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kwd_client_core/config.hpp"
#include "lib/router.hpp"

namespace korvane_drive_lib {

// Downloads one file of the account to dest (through a temporary file beside it).
using PinDownload = std::function<std::expected<void, kwd_client_core::config::XferError>(
    const std::string& token, const std::string& file_id, const std::filesystem::path& dest)>;

struct PinDeps {
  // The local data folder; none when there is no home.
  std::function<std::optional<std::filesystem::path>()> data_dir;
  PinDownload download;
};

// app_data_dir() and the storage client's download_file with this configuration.
PinDeps system_pin_deps(const kwd_client_core::config::CoreConfig& config);

// Downloads the file into the cache, then records its id in the pins. Fails with NO_APP_DATA_TEXT,
// the download's error code, or the pin file's write error.
std::expected<void, std::string> vfs_pin(const PinDeps& deps, const std::string& token, const std::string& file_id);
std::expected<void, std::string> vfs_unpin(const PinDeps& deps, const std::string& file_id);
// The pinned ids; none without a data folder; the text of read_pins when pins.json is damaged.
std::expected<std::vector<std::string>, std::string> vfs_list_pins(const PinDeps& deps);
// Never fail: 0 when anything is missing.
std::uint64_t vfs_cache_size(const PinDeps& deps);
std::uint64_t vfs_free_space(const PinDeps& deps);

void register_pin_commands(Router& router);
void register_pin_commands(Router& router, PinDeps deps);

}  // namespace korvane_drive_lib
