// Admin endpoints that seed an account's files and their earlier versions, for tests that reach the
// service over HTTP only (the page's tests and the real-app tests).
#include "internal.hpp"

namespace kwd_test_service::detail {

// Also returns an empty id when the object cannot be written. The version goes to the back of the
// list whatever its age, so callers that add several must go from oldest to newest to keep the
// list in order. The file's current content, times and version counter stay as they are.
std::string add_file_version(State& st, const std::string& file_id, std::string_view content, const std::string& label,
                             std::int64_t age_ms) {
  auto it = st.store.files.find(file_id);
  if (it == st.store.files.end()) return {};
  auto key = new_object_key(st.store, it->second.owner);
  // The object is written before the record is touched, so a failed write leaves the file's
  // versions and the usage count unchanged.
  if (!write_object(st, key, content)) return {};
  VersionRec v{new_id(st.store, "ver"), key, content.size(), now_millis() - age_ms, label};
  it->second.versions.push_back(v);
  count_usage(st.store, it->second.owner, static_cast<std::int64_t>(v.size));
  return v.id;
}

bool edit_file_content(State& st, const std::string& file_id, std::string_view content) {
  auto it = st.store.files.find(file_id);
  if (it == st.store.files.end() || it->second.trashed) return false;
  FileRec& f = it->second;
  auto key = new_object_key(st.store, f.owner);
  if (!write_object(st, key, content)) return false;
  // The old key, size and time move into the version before the lines below overwrite them. The
  // old object stays in storage under its key.
  f.versions.push_back(VersionRec{new_id(st.store, "ver"), f.key, f.size, f.updated_at, {}});
  f.key = key;
  f.size = content.size();
  f.updated_at = now_millis();
  f.dedup_key.clear();
  ++f.version;
  // Comes after all the field updates, because the feed entry takes the file's state at the time
  // of the call.
  record_change(st.store, "file", f.id);
  return true;
}

namespace {

// A missing key and a value of another type both give the fallback, so a numeric name counts as no
// name. contains() must come first: operator[] on a const object requires the key to exist.
std::string text_or(const json& j, const char* key, std::string fallback = {}) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : fallback;
}

// Account, name and folder are checked before the object is written, so a refused request leaves
// nothing in storage.
void seed_file(State& st, httplib::Response& res, const json& j) {
  std::lock_guard lock(st.mu);
  auto acc = st.store.accounts.find(text_or(j, "token"));
  if (acc == st.store.accounts.end()) return reply_error(res, 404, "Unknown account");
  auto name = text_or(j, "name");
  if (name.empty()) return reply_error(res, 400, "name is required");
  auto folder = text_or(j, "folderId");
  if (!folder.empty() && !owned_folder(st.store, acc->second, folder)) return reply_error(res, 404, "Folder not found");
  auto content = text_or(j, "content");
  auto key = new_object_key(st.store, acc->second.user_id);
  if (!write_object(st, key, content)) return reply_error(res, 500, "Could not store the file");
  auto& file = create_file(st.store, acc->second, folder, name, text_or(j, "mimeType", "application/octet-stream"), key,
                           content.size());
  reply_json(res, 200, json{{"id", file.id}});
}

void seed_version(State& st, httplib::Response& res, const json& j) {
  // Taken here because add_file_version does not lock by itself.
  std::lock_guard lock(st.mu);
  auto id = add_file_version(st, text_or(j, "fileId"), text_or(j, "content"), text_or(j, "label"));
  if (id.empty()) return reply_error(res, 404, "File not found");
  reply_json(res, 200, json{{"id", id}});
}

}  // namespace

// True means that a reply has been set, including an error reply. False leaves the response
// untouched for the caller to go on with.
bool handle_seeding_admin(State& st, const httplib::Request& req, httplib::Response& res, const std::string& path,
                          const std::string& body) {
  if (req.method != "POST" || (path != "/__admin/files" && path != "/__admin/versions")) return false;
  // With exceptions off, malformed text parses to a discarded value. That is not an object, so it
  // gets the same 400 as an array or a number.
  auto j = json::parse(body, nullptr, false);
  if (!j.is_object()) {
    reply_error(res, 400, "A JSON object is required");
    return true;
  }
  if (path == "/__admin/files") {
    seed_file(st, res, j);
  } else {
    seed_version(st, res, j);
  }
  return true;
}

}  // namespace kwd_test_service::detail
