// Single-request uploads, content replacement and download links.
#include "internal.hpp"

namespace kwd_test_service::detail {

namespace {

// The contains test comes first because operator[] on a const json needs the key to exist; a body
// that is no object gives false too.
bool is_text(const json& j, const char* key) { return j.contains(key) && j[key].is_string(); }
// Accepts non-negative whole numbers, so -1 and 1.5 are refused before a handler reads the value
// as uint64.
bool is_size(const json& j, const char* key) { return j.contains(key) && j[key].is_number_unsigned(); }

// The destination folder of an upload: absent/null means the root; an unknown id, or a folder in
// the Trash (itself or through a folder above it), is refused.
std::optional<std::string> upload_folder(Call& c, const json& body) {
  auto id = folder_or_root(*c.account, body.contains("folderId") ? body["folderId"] : json());
  if (!live_folder(c.st.store, *c.account, id)) return std::nullopt;
  return id;
}

// Issues a key and a signed PUT link and notes them in pending. No file exists until confirm is
// called with that key.
void upload_url(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  if (!is_text(b, "name") || !is_size(b, "size")) return reply_error(c.res, 400, "name and size are required");
  auto size = b["size"].get<std::uint64_t>();
  if (size > single_upload_limit) return reply_error(c.res, 400, "File too large");
  // Filling the quota exactly is allowed: with 90 of 100 bytes used, a size of 10 passes and 11
  // gets the 413.
  if (used_bytes(c.st.store, *c.account) + size > c.account->limit)
    return reply_error(c.res, 413, "Storage quota exceeded");
  // The folder is checked but not stored with the pending entry, so confirm reads folderId again
  // from its own body.
  if (!upload_folder(c, b)) return reply_error(c.res, 404, "Folder not found");
  auto key = new_object_key(c.st.store, c.account->user_id);
  // The empty second field, file_id, marks a new upload; confirm refuses entries where it is set.
  c.st.store.pending[key] = PendingUpload{c.account->user_id, {}, b.value("mimeType", ""), size};
  reply_json(c.res, 200, json{{"key", key}, {"url", presigned_url(c.st, "PUT", key, c.st.options.url_lifetime)}});
}

void confirm(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  if (!is_text(b, "key") || !is_text(b, "name")) return reply_error(c.res, 400, "key and name are required");
  auto key = b["key"].get<std::string>();
  auto pending = c.st.store.pending.find(key);
  // An unknown key, another user's key and a key meant for a replacement get the same 404.
  if (pending == c.st.store.pending.end() || pending->second.owner != c.account->user_id ||
      !pending->second.file_id.empty())
    return reply_error(c.res, 404, "Upload not found");
  // The recorded size is that of the stored object, not the one declared to upload_url.
  auto size = object_size(c.st, key);
  if (!size) return reply_error(c.res, 409, "The object has not been uploaded");
  auto folder = upload_folder(c, b);
  if (!folder) return reply_error(c.res, 404, "Folder not found");
  // This copy must be made before the erase below, which invalidates the iterator. With the entry
  // gone, a second confirm of the key gets 404.
  auto mime = pending->second.mime.empty() ? "application/octet-stream" : pending->second.mime;
  c.st.store.pending.erase(pending);
  auto& file = create_file(c.st.store, *c.account, *folder, b["name"].get<std::string>(), mime, key, *size);
  reply_json(c.res, 200, file_json(c.st, file));
}

void replace_url(Call& c) {
  auto* file = owned_file(c.st.store, *c.account, c.args[0]);
  if (!file) return reply_error(c.res, 404, "File not found");
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  if (!is_size(b, "size")) return reply_error(c.res, 400, "size is required");
  auto size = b["size"].get<std::uint64_t>();
  if (size > single_upload_limit) return reply_error(c.res, 400, "File too large");
  auto key = new_object_key(c.st.store, c.account->user_id);
  // Ties the key to this file, so replace_confirm accepts it for no other; without a mimeType the
  // file keeps its current one.
  c.st.store.pending[key] = PendingUpload{c.account->user_id, file->id, b.value("mimeType", file->mime), size};
  reply_json(c.res, 200, json{{"key", key}, {"url", presigned_url(c.st, "PUT", key, c.st.options.url_lifetime)}});
}

void replace_confirm(Call& c) {
  auto* file = owned_file(c.st.store, *c.account, c.args[0]);
  if (!file) return reply_error(c.res, 404, "File not found");
  if (!c.body_ok() || !is_text(c.json_body(), "key")) return reply_error(c.res, 400, "key is required");
  auto key = c.json_body()["key"].get<std::string>();
  auto pending = c.st.store.pending.find(key);
  // Entries from upload_url have an empty file_id and so fail here as well.
  if (pending == c.st.store.pending.end() || pending->second.file_id != file->id)
    return reply_error(c.res, 404, "Upload not found");
  auto size = object_size(c.st, key);
  if (!size) return reply_error(c.res, 409, "The object has not been uploaded");
  // Must run before key, size and updated_at are overwritten, since the version entry takes the
  // old values from them.
  file->versions.push_back(VersionRec{new_id(c.st.store, "ver"), file->key, file->size, file->updated_at});
  file->key = key;
  file->size = *size;
  // Adds the whole new size, not the difference: replacing 10 bytes by 4 counts 4 more.
  count_usage(c.st.store, file->owner, static_cast<std::int64_t>(*size));  // the old content stays as a version
  index_content(c.st.store, *file);
  file->mime = pending->second.mime.empty() ? file->mime : pending->second.mime;
  file->updated_at = now_millis();
  file->dedup_key.clear();  // the old hash no longer describes the content
  ++file->version;
  c.st.store.pending.erase(pending);
  record_change(c.st.store, "file", file->id);
  reply_json(c.res, 200, file_json(c.st, *file));
}

// Signs the key the file has now; after a replacement, a new link is needed to reach the new
// content.
void download_url(Call& c) {
  auto* file = owned_file(c.st.store, *c.account, c.args[0]);
  if (!file) return reply_error(c.res, 404, "File not found");
  reply_json(c.res, 200,
             json{{"url", presigned_url(c.st, "GET", file->key, c.st.options.url_lifetime)},
                  {"name", file->name},
                  {"size", file->size},
                  {"mimeType", file->mime}});
}

}  // namespace

void add_storage_routes(Router& r) {
  r.add("POST", "/storage/upload-url", upload_url);
  r.add("POST", "/storage/confirm", confirm);
  r.add("POST", "/storage/files/([^/]+)/replace-url", replace_url);
  r.add("POST", "/storage/files/([^/]+)/replace-confirm", replace_confirm);
  r.add("GET", "/storage/files/([^/]+)/download-url", download_url);
}

}  // namespace kwd_test_service::detail
