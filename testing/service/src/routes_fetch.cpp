// What the generic fetch commands save: a folder or a selection as a ZIP archive (with the token),
// and a file's bytes at a public address (no token; any request headers, which the log keeps).
#include "internal.hpp"

namespace kwd_test_service::detail {

namespace {

// Streams a freshly written archive; the file is unlinked once open, so nothing is left behind.
void reply_archive(Call& c, const std::vector<ArchiveEntry>& entries, const std::string& name) {
  auto path = c.st.data_dir / ("archive-" + random_hex(8) + ".zip");
  if (!write_zip(c.st, entries, path)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return reply_error(c.res, 500, "Could not build the archive");
  }
  bool ok = stream_file_reply(c.res, path, "application/zip", std::nullopt);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!ok) return reply_error(c.res, 500, "Could not build the archive");
  c.res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".zip\"");
}

void collect(const Store& store, const FolderRec& folder, const std::string& prefix, std::vector<ArchiveEntry>& out) {
  for (const auto& [id, f] : store.files) {
    if (f.folder_id == folder.id && !f.trashed) out.push_back({prefix + f.name, f.key});
  }
  for (const auto& [id, sub] : store.folders) {
    if (sub.parent_id == folder.id && !sub.trashed) collect(store, sub, prefix + sub.name + "/", out);
  }
}

void folder_download(Call& c) {
  auto* folder = owned_folder(c.st.store, *c.account, c.args[0]);
  if (!folder || folder->trashed) return reply_error(c.res, 404, "Folder not found");
  std::vector<ArchiveEntry> entries;
  collect(c.st.store, *folder, "", entries);
  reply_archive(c, entries, folder->name);
}

void files_download(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  json ids = b.contains("ids") ? b["ids"] : b.value("fileIds", json());
  if (!ids.is_array() || ids.empty()) return reply_error(c.res, 400, "ids is required");
  std::vector<ArchiveEntry> entries;
  for (const auto& id : ids) {
    auto* f = id.is_string() ? owned_file(c.st.store, *c.account, id.get<std::string>()) : nullptr;
    if (!f || f->trashed) return reply_error(c.res, 404, "File not found");
    entries.push_back({f->name, f->key});
  }
  reply_archive(c, entries, "files");
}

void public_file(Call& c) {
  auto it = c.st.store.files.find(c.args[0]);
  if (it == c.st.store.files.end() || it->second.trashed) return reply_error(c.res, 404, "File not found");
  if (!stream_file_reply(c.res, object_file(c.st, it->second.key), it->second.mime, std::nullopt))
    return reply_error(c.res, 404, "File not found");
}

}  // namespace

void add_fetch_routes(Router& r) {
  r.add("GET", "/storage/folders/([^/]+)/download", folder_download);
  r.add("POST", "/storage/files/download-zip", files_download);
  r.add("POST", "/storage/archive", files_download);
  r.add("GET", "/public/files/([^/]+)/content", public_file, Auth::None);
}

}  // namespace kwd_test_service::detail
