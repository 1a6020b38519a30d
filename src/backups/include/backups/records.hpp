#pragma once
// Backup records and their JSON forms: compact for the page, pretty for backups.json, and a strict
// reader for backups.json.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kwd_client_core/fs_util.hpp"

namespace korvane_drive_lib::backups {

struct BackupSource {
  std::string id;
  std::string path;
  std::string name;
  std::string driveRootId;
  bool paused = false;
  std::uint64_t lastRun = 0;
  std::uint64_t fileCount = 0;
  std::uint64_t byteSize = 0;
  // The account (its e-mail) that added the folder; runs use only that account's token. Empty for
  // folders added before sources were tied to an account: the first account that runs them takes them.
  std::string account;

  bool operator==(const BackupSource&) const = default;
};

struct ItemRec {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::string drive_file_id;  // empty: the service already held the content
  // The nanoseconds of the time and the file's device and inode ("mtime_ns", "dev", "ino"), where
  // its file system keeps them; absent in records written before they were kept.
  std::optional<kwd_client_core::fs_util::FileIdentity> identity;

  bool operator==(const ItemRec&) const = default;
};

using SourceIndex = std::unordered_map<std::string, ItemRec>;  // relative path -> record

struct Store {
  std::vector<BackupSource> sources;
  std::unordered_map<std::string, SourceIndex> index;  // source id -> its files

  bool operator==(const Store&) const = default;
};

// Progress of one backup run, the payload of "backup-status".
struct BackupStatus {
  std::string id;
  std::string state;  // "running", "done" or "error"
  std::uint64_t uploaded = 0;
  std::uint64_t scanned = 0;
  std::optional<std::string> error;
};

std::string to_compact_json(const BackupSource& source);
std::string to_compact_json(const std::vector<BackupSource>& sources);
std::string to_compact_json(const BackupStatus& status);

// The text of backups.json: two-space indentation, declared key order, no final line feed.
std::string to_pretty_json(const Store& store);
// The same text handed to `sink` in pieces of about a mebibyte, for a large index; stops handing
// over once the sink answers false.
void write_pretty_json(const Store& store, const std::function<bool(std::string_view)>& sink);

// Strict reader of backups.json. The error names the record the reader expected
// ("struct Store", "struct BackupSource", "struct ItemRec") or the syntax problem.
std::expected<Store, std::string> parse_store(std::string_view text);

// Reads one compact or pretty BackupSource object (same rules as inside the store).
std::expected<BackupSource, std::string> parse_source(std::string_view text);

}  // namespace korvane_drive_lib::backups
