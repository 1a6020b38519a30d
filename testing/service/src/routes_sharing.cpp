// Share links, folder members and invites, and file versions.
#include "internal.hpp"

#include <cmath>

namespace kwd_test_service::detail {

namespace {

// Handles share links, folder membership and file versions, each kept inside the record of the
// file or folder it belongs to. A handler first looks up the caller's own record from the ids in
// the path, then changes it in place and replies with the new state. The lookup helpers for
// members and versions send the 404 themselves and return null, so their callers just return.
// Links show whether a password is set, never the password. Pointers to a version lead into the
// file's version list and end when that list changes.
json link_json(const State& st, const ShareRec& s) {
  json j{{"token", s.token},
         {"hasPassword", !s.password.empty()},
         {"url", "http://127.0.0.1:" + std::to_string(st.port) + "/s/" + s.token}};
  if (s.expires_at) j["expiresAt"] = iso_time(*s.expires_at);
  return j;
}

// Applies ShareSettings (expiresInDays, password, removePassword) when a body is given.
bool apply_settings(Call& c, ShareRec& s) {
  if (c.body.empty()) return true;
  if (!c.body_ok()) return false;
  const json& b = c.json_body();
  if (b.contains("expiresInDays")) {
    const auto& days = b["expiresInDays"];
    if (days.is_null()) {
      s.expires_at.reset();
    } else if (days.is_number()) {
      // 0 means no expiry; N days run to the end of the (UTC) day N - 1 days after today, so a
      // link set to expire on a date shows that date again.
      constexpr std::int64_t day_ms = 86400000;
      // Rounds up, so 0.5 counts as one day, while -0.5 becomes 0 and means no expiry.
      const auto n = static_cast<std::int64_t>(std::ceil(days.get<double>()));
      if (n <= 0) {
        s.expires_at.reset();
      } else {
        // Integer division cuts now back to midnight UTC. For now = 200000000 and n = 1 that is 2
        // * 86400000 + 86400000 - 1000 = 259199000, one second before the next midnight.
        s.expires_at = now_millis() / day_ms * day_ms + n * day_ms - 1000;
      }
    } else {
      return false;
    }
  }
  if (b.contains("password") && b["password"].is_string() && !b["password"].get<std::string>().empty())
    s.password = b["password"].get<std::string>();
  // Comes after the password is set, so removal wins when a body asks for both.
  if (b.value("removePassword", false)) s.password.clear();
  return true;
}

// Creates a link or edits the one there. An existing link keeps its token, so its address still
// works after a change of settings. The settings go into a copy first, so a refused body leaves
// the old link as it was.
void share(Call& c, std::optional<ShareRec>& share) {
  ShareRec next = share.value_or(ShareRec{random_hex(10), std::nullopt, {}});
  if (!apply_settings(c, next)) return reply_error(c.res, 400, "Invalid share settings");
  share = next;
  reply_json(c.res, 200, link_json(c.st, *share));
}

void share_file(Call& c) {
  auto* f = owned_file(c.st.store, *c.account, c.args[0]);
  if (!f || f->trashed) return reply_error(c.res, 404, "File not found");
  share(c, f->share);
}

void share_folder(Call& c) {
  auto* f = owned_folder(c.st.store, *c.account, c.args[0]);
  // A folder without a parent is a root and cannot be shared.
  if (!f || f->trashed || f->parent_id.empty()) return reply_error(c.res, 404, "Folder not found");
  share(c, f->share);
}

// Also works for a file in the trash, and replies ok when there was no link to remove.
void unshare_file(Call& c) {
  auto* f = owned_file(c.st.store, *c.account, c.args[0]);
  if (!f) return reply_error(c.res, 404, "File not found");
  f->share.reset();
  reply_json(c.res, 200, json{{"ok", true}});
}

void unshare_folder(Call& c) {
  auto* f = owned_folder(c.st.store, *c.account, c.args[0]);
  if (!f) return reply_error(c.res, 404, "Folder not found");
  f->share.reset();
  reply_json(c.res, 200, json{{"ok", true}});
}

json member_json(const MemberRec& m) {
  json j{{"id", m.id}, {"email", m.email}, {"role", m.role}, {"pending", m.pending}};
  if (!m.account_id.empty()) j["accountId"] = m.account_id;
  if (!m.name.empty()) j["name"] = m.name;
  return j;
}

// Gives the caller's folder unless it is a root. On null the 404 is already sent, so the caller
// must not reply again.
FolderRec* member_folder(Call& c) {
  auto* f = owned_folder(c.st.store, *c.account, c.args[0]);
  if (!f || f->parent_id.empty()) reply_error(c.res, 404, "Folder not found");
  return f && !f->parent_id.empty() ? f : nullptr;
}

void list_members(Call& c) {
  auto* f = member_folder(c);
  if (!f) return;
  json out = json::array();
  // The owner is not in the members list; this entry is made for each reply, with an id built from
  // the user id.
  out.push_back(member_json(
      MemberRec{"owner-" + c.account->user_id, c.account->user_id, c.account->email, c.account->name, "OWNER", false}));
  for (const auto& m : f->members) out.push_back(member_json(m));
  reply_json(c.res, 200, out);
}

// An address that belongs to an account becomes a member at once; any other becomes a pending
// invite. New entries answer 201, a repeated open invite 200.
void add_member(Call& c) {
  auto* f = member_folder(c);
  if (!f) return;
  if (!c.body_ok() || !c.json_body().contains("email") || !c.json_body()["email"].is_string())
    return reply_error(c.res, 400, "email is required");
  auto email = c.json_body()["email"].get<std::string>();
  auto role = c.json_body().value("role", "VIEWER");
  if (role != "VIEWER" && role != "EDITOR") return reply_error(c.res, 400, "Unknown role");
  // The search for '@' comes first, so an empty address is refused before front() and back(),
  // which need at least one character.
  if (email.find('@') == std::string::npos || email.front() == '@' || email.back() == '@')
    return reply_error(c.res, 400, "Enter a valid email address.");
  if (email == c.account->email) return reply_error(c.res, 400, "You already own this folder.");
  for (auto& m : f->members) {
    if (m.email != email) continue;
    if (!m.pending) return reply_error(c.res, 409, "That person already has access.");
    // Inviting someone whose invite is still open sends it again, with the role asked for now.
    m.role = role;
    return reply_json(c.res, 200, member_json(m));
  }
  MemberRec m;
  m.email = email;
  m.role = role;
  AccountRec* known = nullptr;
  // Accounts are keyed by token, so finding one by address means going through them all. The match
  // is exact, including upper and lower case.
  for (auto& [token, acc] : c.st.store.accounts) {
    if (acc.email == email) known = &acc;
  }
  if (known) {
    m.id = new_id(c.st.store, "member");
    m.account_id = known->user_id;
    m.name = known->name;
  } else {
    m.id = new_id(c.st.store, "invite");
    m.pending = true;
  }
  f->members.push_back(m);
  reply_json(c.res, 201, member_json(m));
}

void change_role(Call& c) {
  auto* f = member_folder(c);
  if (!f) return;
  auto role = c.body_ok() ? c.json_body().value("role", "") : "";
  if (role != "VIEWER" && role != "EDITOR") return reply_error(c.res, 400, "Unknown role");
  for (auto& m : f->members) {
    // Matches the account id, not the entry's own id. Pending invites have an empty account id and
    // the route needs at least one character, so they cannot match; nor can the owner, who is not
    // in this list.
    if (m.account_id == c.args[1]) {
      m.role = role;
      return reply_json(c.res, 200, member_json(m));
    }
  }
  reply_error(c.res, 404, "Member not found");
}

void remove_member(Call& c) {
  auto* f = member_folder(c);
  if (!f) return;
  auto before = f->members.size();
  // The size before and after tells whether anything matched.
  std::erase_if(f->members, [&](const MemberRec& m) { return m.account_id == c.args[1]; });
  if (before == f->members.size()) return reply_error(c.res, 404, "Member not found");
  reply_json(c.res, 200, json{{"ok", true}});
}

void cancel_invite(Call& c) {
  auto* f = member_folder(c);
  if (!f) return;
  auto before = f->members.size();
  // Invites are found by their own id, since they have no account id. The pending test keeps this
  // route from removing a full member.
  std::erase_if(f->members, [&](const MemberRec& m) { return m.pending && m.id == c.args[1]; });
  if (before == f->members.size()) return reply_error(c.res, 404, "Invite not found");
  reply_json(c.res, 200, json{{"ok", true}});
}

FileRec* version_file(Call& c) {
  auto* f = owned_file(c.st.store, *c.account, c.args[0]);
  if (!f) reply_error(c.res, 404, "File not found");
  return f;
}

VersionRec* find_version(Call& c, FileRec& f) {
  for (auto& v : f.versions) {
    if (v.id == c.args[1]) return &v;
  }
  reply_error(c.res, 404, "Version not found");
  return nullptr;
}

void list_versions(Call& c) {
  auto* f = version_file(c);
  if (!f) return;
  json versions = json::array();
  // Restoring appends to the list, so walking it backwards puts the version stored last first.
  for (auto it = f->versions.rbegin(); it != f->versions.rend(); ++it) {
    json v{{"id", it->id}, {"size", it->size}, {"versionedAt", iso_time(it->at)}};
    if (!it->label.empty()) v["label"] = it->label;
    versions.push_back(std::move(v));
  }
  reply_json(c.res, 200,
             json{{"retentionDays", 30},
                  {"current", json{{"size", f->size}, {"updatedAt", iso_time(f->updated_at)}}},
                  {"versions", versions}});
}

// Swaps the current content with the chosen version. A file of 10 bytes with a version of 7
// becomes a file of 7 with a version of 10, still 17 bytes in total, so usage is not adjusted.
void restore_version(Call& c) {
  auto* f = version_file(c);
  if (!f) return;
  auto* v = find_version(c, *f);
  if (!v) return;
  // Saved before the file's key, size and time are overwritten; the old content gets a new version
  // id and keeps its own time.
  VersionRec old{new_id(c.st.store, "ver"), f->key, f->size, f->updated_at};
  f->key = v->key;
  f->size = v->size;
  index_content(c.st.store, *f);  // the bytes stored stay the same: the two contents swap places
  f->dedup_key.clear();
  f->updated_at = now_millis();
  ++f->version;
  // v points into this list, so its key and size had to be copied before this. The old content
  // goes in afterwards, at the end.
  std::erase_if(f->versions, [&](const VersionRec& x) { return x.id == c.args[1]; });
  f->versions.push_back(old);
  record_change(c.st.store, "file", f->id);
  reply_json(c.res, 200, file_json(c.st, *f));
}

void delete_version(Call& c) {
  auto* f = version_file(c);
  if (!f) return;
  auto* v = find_version(c, *f);
  if (!v) return;
  std::error_code ec;
  // A failed removal is ignored, and the version leaves the list all the same.
  std::filesystem::remove(object_file(c.st, v->key), ec);
  // The size is made signed before the minus, so usage goes down by it. This must come before the
  // erase, which ends v.
  count_usage(c.st.store, f->owner, -static_cast<std::int64_t>(v->size));
  std::erase_if(f->versions, [&](const VersionRec& x) { return x.id == c.args[1]; });
  reply_json(c.res, 200, json{{"ok", true}});
}

void version_download_url(Call& c) {
  auto* f = version_file(c);
  if (!f) return;
  auto* v = find_version(c, *f);
  if (!v) return;
  reply_json(c.res, 200, json{{"url", presigned_url(c.st, "GET", v->key, c.st.options.url_lifetime)}});
}

}  // namespace

void add_sharing_routes(Router& r) {
  // The first group in a pattern is the file or folder id, read as args[0]; the second is the
  // account, invite or version id, read as args[1].
  r.add("POST", "/storage/files/([^/]+)/share", share_file);
  r.add("POST", "/storage/folders/([^/]+)/share", share_folder);
  r.add("DELETE", "/storage/files/([^/]+)/share", unshare_file);
  r.add("DELETE", "/storage/folders/([^/]+)/share", unshare_folder);
  r.add("GET", "/storage/folders/([^/]+)/members", list_members);
  r.add("POST", "/storage/folders/([^/]+)/members", add_member);
  r.add("PATCH", "/storage/folders/([^/]+)/members/([^/]+)", change_role);
  r.add("DELETE", "/storage/folders/([^/]+)/members/([^/]+)", remove_member);
  r.add("DELETE", "/storage/folders/([^/]+)/invites/([^/]+)", cancel_invite);
  r.add("GET", "/storage/files/([^/]+)/versions", list_versions);
  r.add("POST", "/storage/files/([^/]+)/versions/([^/]+)/restore", restore_version);
  r.add("DELETE", "/storage/files/([^/]+)/versions/([^/]+)", delete_version);
  r.add("GET", "/storage/files/([^/]+)/versions/([^/]+)/download-url", version_download_url);
}

}  // namespace kwd_test_service::detail
