#include "backups/run.hpp"

#include <chrono>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "backups/store.hpp"
#include "kwd_client_core/api.hpp"
#include "kwd_client_core/backup.hpp"
#include "kwd_client_core/folders.hpp"
#include "kwd_client_core/hash.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_client_core/transfer.hpp"
#include "lib/xfer.hpp"

namespace korvane_drive_lib::backups {

namespace api = kwd_client_core::api;
namespace http = kwd_client_core::http;
using kwd_client_core::config::CoreConfig;

void emit_status(App& app, const BackupStatus& status) {
  Json payload = Json::object();
  payload["id"] = status.id;
  payload["state"] = status.state;
  payload["uploaded"] = status.uploaded;
  payload["scanned"] = status.scanned;
  payload["error"] = status.error ? Json(*status.error) : Json(nullptr);
  app.events.emit(BACKUP_STATUS_EVENT, payload);
}

void emit_xfer(App& app, const std::string& id, const std::string& name, std::uint64_t done, std::uint64_t total,
               std::string_view state, const std::optional<std::string>& error) {
  Json payload = Json::object();
  payload["done"] = done;
  payload["error"] = error ? Json(*error) : Json(nullptr);
  payload["id"] = id;
  payload["kind"] = "upload";
  payload["name"] = name;
  payload["state"] = std::string(state);
  payload["total"] = total;
  app.events.emit(XFER_PROGRESS_EVENT, payload);
}

bool server_has_content(const CoreConfig& cfg, std::string_view token, std::string_view hash) {
  nlohmann::json body = {{"keys", nlohmann::json::array({std::string(hash)})}};
  std::string text = api::body_text(body);
  http::Client client;
  const http::Request request = api::api_request("POST", cfg.api_base + "/storage/backup/have", token, &text);
  auto reply = api::call(client, request);
  if (!reply) return false;
  http::BodyStreambuf buf(*reply);
  std::istream in(&buf);
  const bool listed = have_reply_lists(in, hash);
  return !buf.failed() && listed;
}

bool have_reply_lists(std::istream& body, std::string_view hash) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return false;
  auto have = value.find("have");
  if (have == value.end() || !have->is_array()) return false;
  for (const auto& item : *have) {
    if (item.is_string() && item.get_ref<const std::string&>() == hash) return true;
  }
  return false;
}

void set_dedup_key(const CoreConfig& cfg, std::string_view token, std::string_view file_id, std::string_view hash) {
  nlohmann::json body = {{"key", std::string(hash)}};
  std::string text = api::body_text(body);
  http::Client client;
  std::string url = cfg.api_base + "/storage/files/" + api::escape_url_value(file_id) + "/dedup-key";
  const http::Request request = api::api_request("POST", std::move(url), token, &text);
  (void)api::call(client, request);
}

namespace {

std::uint64_t unix_now() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string parent_dir(const std::string& rel_path) {
  auto slash = rel_path.rfind('/');
  return slash == std::string::npos ? std::string() : rel_path.substr(0, slash);
}

// Throttled running events for the file being uploaded. The throttle belongs to the file, so a body
// resent after a network failure stays quiet until it passes what was already reported.
struct BackupProgress {
  App& app;
  const std::string& id;
  const std::string& name;
  ProgressThrottle throttle;

  void operator()(std::uint64_t done, std::uint64_t total) {
    if (!throttle.due(done, done == total)) return;
    emit_xfer(app, id, name, done, total, "running", std::nullopt);
  }
};

// What merging a run's results changed, so that a merge whose save failed can be taken back: memory
// then holds what backups.json holds, and the run's files are handled again by the next run, as after
// any run that ends with an error (the content check finds what was uploaded, by its dedup key).
struct MergeUndo {
  bool index_created = false;
  std::vector<std::pair<std::string, std::optional<ItemRec>>> previous;  // path -> record it replaced
  BackupSource source_before;
};

MergeUndo merge_results(Store& store, BackupSource& source, SourceIndex new_records, std::uint64_t file_count,
                        std::uint64_t byte_total) {
  MergeUndo undo;
  undo.source_before = source;
  auto [index_it, created] = store.index.try_emplace(source.id);
  undo.index_created = created;
  SourceIndex& index = index_it->second;
  undo.previous.reserve(new_records.size());
  for (auto& [rel_path, rec] : new_records) {
    auto [it, inserted] = index.try_emplace(rel_path, std::move(rec));
    if (inserted) {
      undo.previous.emplace_back(rel_path, std::nullopt);
    } else {
      undo.previous.emplace_back(rel_path, std::exchange(it->second, std::move(rec)));
    }
  }
  source.lastRun = unix_now();
  source.fileCount = file_count;
  source.byteSize = byte_total;
  return undo;
}

void undo_merge(Store& store, BackupSource& source, MergeUndo undo) {
  source = std::move(undo.source_before);
  if (undo.index_created) {
    store.index.erase(source.id);
    return;
  }
  SourceIndex& index = store.index[source.id];
  for (auto& [rel_path, rec] : undo.previous) {
    if (rec) {
      index.insert_or_assign(rel_path, std::move(*rec));
    } else {
      index.erase(rel_path);
    }
  }
}

}  // namespace

std::vector<bool> unchanged_files(const SourceIndex& index,
                                  const std::vector<kwd_client_core::backup::BackupEntry>& entries,
                                  SourceIndex& rerecorded) {
  namespace backup = kwd_client_core::backup;
  using kwd_client_core::fs_util::FileIdentity;
  std::vector<const ItemRec*> records(entries.size(), nullptr);
  std::vector<std::pair<FileIdentity, FileIdentity>> kept_time;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto it = index.find(entries[i].rel_path);
    if (it == index.end() || it->second.size != entries[i].size || it->second.mtime != entries[i].mtime) continue;
    records[i] = &it->second;
    const auto& recorded = it->second.identity;
    const auto& now = entries[i].identity;
    if (recorded && now && backup::same_nanos(recorded->mtime_ns, now->mtime_ns))
      kept_time.emplace_back(*recorded, *now);
  }
  const auto renumbered = backup::renumbered_devices(kept_time);
  std::vector<bool> unchanged(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ItemRec* rec = records[i];
    if (rec == nullptr) continue;
    const auto& now = entries[i].identity;
    // A record from before identities were kept, or a file system that keeps none: size and time.
    if (!rec->identity || !now) {
      unchanged[i] = true;
      continue;
    }
    const FileIdentity& recorded = *rec->identity;
    if (!backup::same_nanos(recorded.mtime_ns, now->mtime_ns)) continue;
    const auto moved = renumbered.find(recorded.dev);
    if (moved == renumbered.end()) {
      unchanged[i] = recorded.dev == now->dev && recorded.ino == now->ino;
      continue;
    }
    // Read through the new numbering and recorded so, the record keeping what was read: on the new
    // device number, or without an identity where the numbers were lost (size and time until the
    // file is next read).
    ItemRec again = *rec;
    if (moved->second.lost) {
      again.identity.reset();
    } else if (now->dev == moved->second.to && now->ino == recorded.ino) {
      again.identity->dev = moved->second.to;
    } else {
      continue;
    }
    rerecorded.insert_or_assign(entries[i].rel_path, std::move(again));
    unchanged[i] = true;
  }
  return unchanged;
}

void run_backup(App& app, const std::string& token, const BackupSource& source) {
  namespace transfer = kwd_client_core::transfer;
  namespace folders = kwd_client_core::folders;
  auto state = app.states.get<BackupState>();

  kwd_client_core::backup::FolderScan scan = kwd_client_core::backup::scan_folder(source.path);
  std::vector<kwd_client_core::backup::BackupEntry>& entries = scan.files;
  const std::uint64_t scanned = entries.size();
  emit_status(app, {source.id, "running", 0, scanned, std::nullopt});
  // A folder the walk could not read is listed as not backed up, like a file whose upload failed.
  for (const auto& folder : scan.unreadable) {
    const std::string xfer_id = "bk:" + source.id + ":" + folder.rel_path + "/";
    const std::string name = last_path_component(folder.rel_path).value_or(source.name);
    emit_xfer(app, xfer_id, name, 0, 0, "running", std::nullopt);
    emit_xfer(app, xfer_id, name, 0, 0, "failed", error_code(kwd_client_core::config::XferError::Io));
  }

  // The unchanged test against the index as it stands now, taken in one short look under the lock
  // (cheaper than copying the whole index; a failed lock leaves every file to be looked at).
  std::vector<bool> unchanged(entries.size(), false);
  SourceIndex new_records;
  if (state) {
    (void)state->with_read([&](Store& store) {
      auto index = store.index.find(source.id);
      if (index == store.index.end()) return;
      unchanged = unchanged_files(index->second, entries, new_records);
    });
  }

  const kwd_client_core::config::CoreConfig cfg = core_config(app);
  folders::FolderCache folder_cache;
  std::uint64_t file_count = 0;
  std::uint64_t byte_total = 0;
  std::uint64_t uploaded = 0;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    ++file_count;
    byte_total += entry.size;
    if (unchanged[i]) continue;

    // What is recorded is what was read (the size and time of the bytes hashed or sent), never the
    // walk's look at the file.
    auto hashed = kwd_client_core::hash::hash_file_as_read(entry.abs_path);
    if (hashed && server_has_content(cfg, token, hashed->hex)) {
      new_records.insert_or_assign(
          entry.rel_path, ItemRec{hashed->stamp.size, hashed->stamp.mtime_seconds(), "", hashed->stamp.identity});
      continue;
    }

    auto folder = folders::ensure_path(cfg, token, source.driveRootId, parent_dir(entry.rel_path), folder_cache);
    if (!folder) {
      emit_status(app, {source.id, "error", uploaded, scanned, error_code(folder.error())});
      return;
    }
    const std::optional<std::string> target = folder->value_or(source.driveRootId);

    const std::string name = last_path_component(entry.rel_path).value_or(entry.rel_path);
    const std::string xfer_id = "bk:" + source.id + ":" + entry.rel_path;
    emit_xfer(app, xfer_id, name, 0, entry.size, "running", std::nullopt);
    BackupProgress progress{app, xfer_id, name, {}};
    // Hashed as it goes up: the file may have been saved again since it was hashed above.
    auto result = transfer::upload_auto_hashed(cfg, token, entry.abs_path, name, target, progress);
    if (!result) {
      emit_xfer(app, xfer_id, name, 0, 0, "failed", error_code(result.error()));
      continue;
    }
    const transfer::UploadedFile& sent = result->file;
    emit_xfer(app, xfer_id, name, sent.size, sent.size, "done", std::nullopt);
    // The dedup key is the hash of exactly the bytes sent, so content is never "held" on a key that
    // names other bytes.
    if (!result->hash.empty()) set_dedup_key(cfg, token, sent.id, result->hash);
    new_records.insert_or_assign(entry.rel_path, ItemRec{sent.size, sent.mtime, sent.id, sent.identity});
    ++uploaded;
    emit_status(app, {source.id, "running", uploaded, scanned, std::nullopt});
  }

  if (state) {
    auto saved = state->with_read([&](Store& store) -> std::expected<void, std::string> {
      auto source_it = std::find_if(store.sources.begin(), store.sources.end(),
                                    [&](const BackupSource& s) { return s.id == source.id; });
      // A source removed while its run went on stays removed: its index entry is not re-created.
      if (source_it == store.sources.end()) return {};
      MergeUndo undo = merge_results(store, *source_it, std::move(new_records), file_count, byte_total);
      auto result = save_store(store);
      if (!result) undo_merge(store, *source_it, std::move(undo));
      return result;
    });
    if (saved && !*saved) {
      emit_status(app, {source.id, "error", uploaded, scanned, saved->error()});
      return;
    }
  }
  emit_status(app, {source.id, "done", uploaded, scanned, std::nullopt});
}

void run_source(App& app, std::string token, BackupSource source) {
  auto state = app.states.get<BackupState>();
  if (state) {
    auto started =
        state->running.with([&](std::set<std::string>& running) { return running.insert(source.id).second; });
    if (!started || !*started) return;  // a run of this source is under way
  }
  const std::string id = source.id;
  bool spawned = app.executor.spawn([&app, state, token = std::move(token), source = std::move(source)] {
    run_backup(app, token, source);
    if (state) (void)state->running.with([&](std::set<std::string>& running) { running.erase(source.id); });
  });
  if (!spawned && state) (void)state->running.with([&](std::set<std::string>& running) { running.erase(id); });
}

}  // namespace korvane_drive_lib::backups
