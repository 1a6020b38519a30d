// Content checks of backups: which content hashes the account holds, and recording a file's hash.
#include "internal.hpp"

namespace kwd_test_service::detail {

namespace {

// Tells a client which content hashes its account already holds and records a hash on one of its
// files. A hash counts as held if it is in the account's content_hashes or is the dedup_key of an
// untrashed file the account owns. A key stored through dedup_key can therefore make a later have
// call report it.
bool account_has(const Store& store, const AccountRec& acc, const std::string& hash) {
  if (acc.content_hashes.count(hash)) return true;
  for (const auto& [id, f] : store.files) {
    if (f.owner == acc.user_id && !f.trashed && f.dedup_key == hash) return true;
  }
  return false;
}

void have(Call& c) {
  if (!c.body_ok() || !c.json_body().contains("keys") || !c.json_body()["keys"].is_array())
    return reply_error(c.res, 400, "keys is required");
  json held = json::array();
  for (const auto& k : c.json_body()["keys"]) {
    // Entries that are not strings are skipped rather than refused, and a held key sent twice is
    // listed twice.
    if (k.is_string() && account_has(c.st.store, *c.account, k.get<std::string>())) held.push_back(k);
  }
  reply_json(c.res, 200, json{{"have", held}});
}

void dedup_key(Call& c) {
  auto* file = owned_file(c.st.store, *c.account, c.args[0]);
  if (!file) return reply_error(c.res, 404, "File not found");
  if (!c.body_ok() || !c.json_body().contains("key") || !c.json_body()["key"].is_string())
    return reply_error(c.res, 400, "key is required");
  file->dedup_key = c.json_body()["key"].get<std::string>();
  reply_json(c.res, 200, json{{"ok", true}});
}

}  // namespace

void add_backup_routes(Router& r) {
  r.add("POST", "/storage/backup/have", have);
  r.add("POST", "/storage/files/([^/]+)/dedup-key", dedup_key);
}

}  // namespace kwd_test_service::detail
