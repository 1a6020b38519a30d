// E-mail-in address, contact form, file requests and signature requests.
#include "internal.hpp"

namespace kwd::test_service::detail {

namespace {

json without_owner(json j) {
  j.erase("owner");
  return j;
}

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
  if (b.contains("expiresAt")) r["expiresAt"] = b["expiresAt"];
  if (b.contains("maxFiles")) r["maxFiles"] = b["maxFiles"];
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
  if (it == c.st.store.file_requests.end() || !mine(c, it->second))
    return reply_error(c.res, 404, "Request not found");
  c.st.store.file_requests.erase(it);
  reply_json(c.res, 200, json{{"ok", true}});
}

json* signature(Call& c) {
  auto it = c.st.store.signatures.find(c.args[0]);
  if (it == c.st.store.signatures.end() || !mine(c, it->second)) {
    reply_error(c.res, 404, "Request not found");
    return nullptr;
  }
  return &it->second;
}

void list_signatures(Call& c) {
  json out = json::array();
  for (const auto& [id, s] : c.st.store.signatures) {
    if (!mine(c, s)) continue;
    json item = without_owner(s);
    item.erase("recipients");
    out.push_back(item);
  }
  reply_json(c.res, 200, out);
}

void entitlement(Call& c) {
  reply_json(c.res, 200,
             json{{"isPro", false}, {"freeRemaining", 3}, {"freeAllowance", 3}, {"balance", 0}, {"envelopeCost", 1}});
}

void get_signature(Call& c) {
  if (auto* s = signature(c)) reply_json(c.res, 200, without_owner(*s));
}

void create_signature(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  auto* file = owned_file(c.st.store, *c.account, b.value("fileId", ""));
  if (!file || file->trashed) return reply_error(c.res, 404, "File not found");
  auto id = new_id(c.st.store, "sig");
  c.st.store.signatures[id] = json{{"id", id},
                                   {"owner", c.account->user_id},
                                   {"title", b.value("title", file->name)},
                                   {"fileId", file->id},
                                   {"status", "DRAFT"},
                                   {"signed", 0},
                                   {"signers", 0},
                                   {"createdAt", iso_time(now_millis())},
                                   {"recipients", json::array()}};
  if (b.contains("message")) c.st.store.signatures[id]["message"] = b["message"];
  reply_json(c.res, 201, json{{"id", id}});
}

void save_layout(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  if (!c.body_ok() || !c.json_body().contains("recipients") || !c.json_body()["recipients"].is_array())
    return reply_error(c.res, 400, "recipients is required");
  json recipients = json::array();
  for (const auto& r : c.json_body()["recipients"]) {
    json rec{{"id", new_id(c.st.store, "signer")}, {"email", r.value("email", "")}, {"status", "PENDING"}};
    if (r.contains("name")) rec["name"] = r["name"];
    recipients.push_back(rec);
  }
  (*s)["recipients"] = recipients;
  (*s)["signers"] = recipients.size();
  reply_json(c.res, 200, json{{"ok", true}});
}

void set_status(Call& c, const char* from, const char* to) {
  auto* s = signature(c);
  if (!s) return;
  if ((*s)["status"] != from) return reply_error(c.res, 409, "The request cannot do that now.");
  (*s)["status"] = to;
  if (std::string(to) == "SENT") (*s)["sentAt"] = iso_time(now_millis());
  reply_json(c.res, 200, json{{"ok", true}});
}

void send_signature(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  if ((*s)["recipients"].empty()) return reply_error(c.res, 400, "Add at least one signer first.");
  set_status(c, "DRAFT", "SENT");
}

void remind(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  if ((*s)["status"] != "SENT") return reply_error(c.res, 409, "Only sent requests can be reminded.");
  reply_json(c.res, 200, json{{"ok", true}});
}

void cancel_signature(Call& c) { set_status(c, "SENT", "CANCELLED"); }

void signed_document(Call& c) {
  auto* s = signature(c);
  if (!s) return;
  if ((*s)["status"] != "COMPLETED") return reply_error(c.res, 409, "The signed document is not ready yet.");
  auto* file = owned_file(c.st.store, *c.account, (*s)["fileId"].get<std::string>());
  if (!file) return reply_error(c.res, 404, "File not found");
  reply_json(c.res, 200, json{{"url", presigned_url(c.st, "GET", file->key, c.st.options.url_lifetime)}});
}

}  // namespace

void add_extra_routes(Router& r) {
  r.add("GET", "/ingest/alias", ingest_alias);
  r.add("POST", "/ingest/alias/regenerate", ingest_regenerate);
  r.add("POST", "/contact", contact, Auth::None);
  r.add("POST", "/file-requests", create_request);
  r.add("GET", "/file-requests", list_requests);
  r.add("DELETE", "/file-requests/([^/]+)", revoke_request);
  r.add("GET", "/signatures", list_signatures);
  r.add("GET", "/signatures/entitlement", entitlement);
  r.add("POST", "/signatures", create_signature);
  r.add("GET", "/signatures/([^/]+)", get_signature);
  r.add("PUT", "/signatures/([^/]+)/layout", save_layout);
  r.add("POST", "/signatures/([^/]+)/send", send_signature);
  r.add("POST", "/signatures/([^/]+)/remind", remind);
  r.add("POST", "/signatures/([^/]+)/cancel", cancel_signature);
  r.add("GET", "/signatures/([^/]+)/signed", signed_document);
}

}  // namespace kwd::test_service::detail
