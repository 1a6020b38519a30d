// E-mail-in address, contact form and file requests.
#include "internal.hpp"

namespace kwd_test_service::detail {

namespace {

// Shows and renews the account's mail-in address, checks contact messages, and creates, lists and
// revokes file requests. Requests are JSON objects in store.file_requests, one map for all
// accounts, so each carries an owner field. mine compares that field with the caller, and
// without_owner removes it from a copy before a reply. Contact is the one route open without an
// account; its message is checked but not stored.
json without_owner(json j) {
  j.erase("owner");
  return j;
}

// A record with no owner field reads as "", which matches no account with a non-empty user_id.
bool mine(const Call& c, const json& j) { return j.value("owner", "") == c.account->user_id; }

void ingest_alias(Call& c) {
  reply_json(c.res, 200, json{{"enabled", c.account->ingest_enabled}, {"address", c.account->ingest_alias}});
}

void ingest_regenerate(Call& c) {
  c.account->ingest_alias = "in-" + random_hex(4) + "@in.korvane.example";
  reply_json(c.res, 200, json{{"enabled", c.account->ingest_enabled}, {"address", c.account->ingest_alias}});
}

void contact(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  // The first key that fails names the error, so a body lacking both gets "email is required".
  for (const char* key : {"email", "message"}) {
    if (!b.contains(key) || !b[key].is_string() || b[key].get<std::string>().empty())
      return reply_error(c.res, 400, std::string(key) + " is required");
  }
  reply_json(c.res, 200, json{{"ok", true}});
}

void create_request(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  auto folder_id = b.value("folderId", "");
  auto* folder = owned_folder(c.st.store, *c.account, folder_id);
  if (!folder || folder->trashed) return reply_error(c.res, 404, "Folder not found");
  auto id = new_id(c.st.store, "req");
  json r{{"id", id},
         {"owner", c.account->user_id},
         {"url", "http://127.0.0.1:" + std::to_string(c.st.port) + "/r/" + random_hex(8)},
         {"title", b.value("title", "")},
         {"folderId", folder_id},
         {"folderName", folder->name},
         {"accepting", true},
         {"uploadCount", 0},
         {"createdAt", iso_time(now_millis())}};
  // Set only when sent, so a request without them has no such field rather than a null.
  if (b.contains("expiresAt")) r["expiresAt"] = b["expiresAt"];
  if (b.contains("maxFiles")) r["maxFiles"] = b["maxFiles"];
  // Stored with its owner, which mine needs later; only the reply drops it.
  c.st.store.file_requests[id] = r;
  reply_json(c.res, 201, without_owner(r));
}

void list_requests(Call& c) {
  json out = json::array();
  for (const auto& [id, r] : c.st.store.file_requests) {
    if (mine(c, r)) out.push_back(without_owner(r));
  }
  reply_json(c.res, 200, out);
}

void revoke_request(Call& c) {
  auto it = c.st.store.file_requests.find(c.args[0]);
  // Another account's request gets the same 404 as an unknown id, so the reply does not reveal
  // that it exists.
  if (it == c.st.store.file_requests.end() || !mine(c, it->second)) return reply_error(c.res, 404, "Request not found");
  c.st.store.file_requests.erase(it);
  reply_json(c.res, 200, json{{"ok", true}});
}

}  // namespace

void add_extra_routes(Router& r) {
  r.add("GET", "/ingest/alias", ingest_alias);
  r.add("POST", "/ingest/alias/regenerate", ingest_regenerate);
  r.add("POST", "/contact", contact, Auth::None);
  r.add("POST", "/file-requests", create_request);
  r.add("GET", "/file-requests", list_requests);
  r.add("DELETE", "/file-requests/([^/]+)", revoke_request);
}

}  // namespace kwd_test_service::detail
