#pragma once
// Checking for and installing an update without a display: the manifest fetched from the update
// endpoints, the new program downloaded through the storage client's HTTP client, checked against
// the configured key and put in place. The shell only asks and shows the events.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater.hpp"

namespace korvane_drive_lib::updater {

// A manifest larger than this is refused (a manifest is small).
inline constexpr std::size_t MANIFEST_LIMIT = 1024 * 1024;
// The largest update downloaded when the manifest gives no size (the program is far smaller).
inline constexpr std::uint64_t UPDATE_SIZE_LIMIT = std::uint64_t{512} * 1024 * 1024;
// The download reports its progress in steps of at least this many bytes.
inline constexpr std::uint64_t DOWNLOAD_PROGRESS_STEP = 64 * 1024;

// Asks each endpoint in turn for the manifest; the first that answers decides. None when it names
// no newer version than current_version; the last failure when no endpoint answers.
std::expected<std::optional<UpdateInfo>, std::string> check_update(const std::vector<std::string>& endpoints,
                                                                   std::string_view current_version);

// What the download reports: Started once the reply arrives (with its declared length, if any),
// Progress with the bytes since the last report, Finished when the whole file is on disk.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished } kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// Checks the configured key first (nothing is downloaded for an update that could not be checked),
// downloads the update into a private temporary folder, verifies its signature and installs it over
// program. The temporary folder is removed in every case. A body longer than the manifest's size,
// or than UPDATE_SIZE_LIMIT when it gives none, fails the download ("...: it is larger than <n>
// bytes") as soon as it is declared or has arrived that far.
std::expected<void, std::string> download_verify_install(const UpdateInfo& update, std::string_view pubkey,
                                                         const std::filesystem::path& program,
                                                         const DownloadEvents& on_event);

}  // namespace korvane_drive_lib::updater
