#pragma once
// The backup run: walk a source folder, skip unchanged files and content the service holds, upload
// the rest below the source's remote folder, record what was done, report through events.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backups/records.hpp"
#include "kwd_client_core/backup.hpp"
#include "kwd_client_core/config.hpp"
#include "lib/app.hpp"

namespace korvane_drive_lib::backups {

inline constexpr std::string_view BACKUP_STATUS_EVENT = "backup-status";

// Starts a run of `source` on a thread of its own and returns at once. While a run of the same
// source id is under way, the request is dropped: two overlapping runs would upload the same
// changed files twice.
void run_source(App& app, std::string token, BackupSource source);

// Which walked files stand as their records say (the unchanged test): the same size and whole-second
// time and, where both the record and the walk tell them, the same nanoseconds (a time read in whole
// seconds tells nothing finer) and the same file, its device and inode (a device renumbered since,
// as kwd_client_core::backup::renumbered_devices finds, read through). The records of such files
// that a renumbering changed are put into `rerecorded`.
std::vector<bool> unchanged_files(const SourceIndex& index,
                                  const std::vector<kwd_client_core::backup::BackupEntry>& entries,
                                  SourceIndex& rerecorded);

// Performs one run on the calling thread (run_source's thread body).
void run_backup(App& app, const std::string& token, const BackupSource& source);

void emit_status(App& app, const BackupStatus& status);

// One "xfer-progress" event for a backup upload; members in key order (done, error, id, kind, name,
// state, total).
void emit_xfer(App& app, const std::string& id, const std::string& name, std::uint64_t done, std::uint64_t total,
               std::string_view state, const std::optional<std::string>& error);

// Whether a "have" reply body, {"have":[<hashes>...]}, lists `hash`; false for anything else (not
// JSON, another shape, elements that are not strings are passed over).
bool have_reply_lists(std::istream& body, std::string_view hash);

// Whether the service already holds content with this hash; false on any failure. Tried once.
bool server_has_content(const kwd_client_core::config::CoreConfig& cfg, std::string_view token, std::string_view hash);

// Records the hash as the dedup key of a file just uploaded; the answer and failures are ignored.
void set_dedup_key(const kwd_client_core::config::CoreConfig& cfg, std::string_view token, std::string_view file_id,
                   std::string_view hash);

}  // namespace korvane_drive_lib::backups
