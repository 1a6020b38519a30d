// Memories: photo groups from earlier years, the photo timeline and the memories settings.
#include "internal.hpp"

#include <algorithm>

namespace kwd_test_service::detail {

namespace {

// Turns the caller's images and videos into two views, groups by whole years of age and a paged
// timeline, and reads and updates the settings that filter them. Both views start from the same
// filtered list, newest first, and give each item a freshly signed link with a limited lifetime.
// The settings are JSON kept on the account, so a change to the excluded folders shows in the next
// request to either view. A year is a flat 365 days, with no leap days.
constexpr std::int64_t year_ms = 365LL * 24 * 3600 * 1000;

bool is_media(const FileRec& f) { return f.mime.starts_with("image/") || f.mime.starts_with("video/"); }

// The pointers lead into the store's file map, so use them before that map changes. The settings
// are read through a const reference, which cannot add a missing key, so excludedFolderIds must
// already be there.
std::vector<const FileRec*> media(Call& c) {
  const json& s = c.account->memories_settings;
  std::set<std::string> excluded;
  for (const auto& id : s["excludedFolderIds"]) {
    if (id.is_string()) excluded.insert(id.get<std::string>());
  }
  std::vector<const FileRec*> out;
  for (const auto& [id, f] : c.st.store.files) {
    if (f.owner != c.account->user_id || f.trashed || !is_media(f) || excluded.count(f.folder_id)) continue;
    out.push_back(&f);
  }
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) {
    // The id breaks ties between equal times, which keeps the order the same from one page request
    // to the next.
    return a->created_at != b->created_at ? a->created_at > b->created_at : a->id > b->id;
  });
  return out;
}

json media_item(const State& st, const FileRec& f) {
  return json{{"id", f.id},
              {"name", f.name},
              {"mimeType", f.mime},
              {"url", presigned_url(st, "GET", f.key, st.options.url_lifetime)},
              {"capturedAt", iso_time(f.created_at)}};
}

void memories(Call& c) {
  std::map<int, json> groups;  // years ago -> files
  auto now = now_millis();
  for (auto* f : media(c)) {
    // Division drops the remainder: 364 days gives 0 and is skipped below, 400 days gives 1, 800
    // days gives 2.
    int years = static_cast<int>((now - f->created_at) / year_ms);
    if (years < 1) continue;
    groups[years].push_back(media_item(c.st, *f));
  }
  json out = json::array();
  for (auto& [years, files] : groups) {
    out.push_back(json{{"key", "years-" + std::to_string(years)},
                       {"yearsAgo", years},
                       {"subtitle", years == 1 ? "1 year ago" : std::to_string(years) + " years ago"},
                       {"count", files.size()},
                       {"files", files}});
  }
  reply_json(c.res, 200, out);
}

void photos(Call& c) {
  auto all = media(c);
  std::size_t start = 0;
  // The page starts just after the file with this id. An id that is not in the list leaves start
  // at 0, so the first page comes again.
  if (!c.param("cursorId").empty()) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i]->id == c.param("cursorId")) start = i + 1;
    }
  }
  constexpr std::size_t page = 60;
  json items = json::array();
  for (std::size_t i = start; i < all.size() && i < start + page; ++i) items.push_back(media_item(c.st, *all[i]));
  json next = nullptr;
  // With 130 files the pages start at 0, 60 and 120; the last has 120 + 60 >= 130, so its cursor
  // stays null. Exactly 60 files also give null.
  if (start + page < all.size()) {
    const auto* last = all[start + page - 1];
    next = json{{"ts", iso_time(last->created_at)}, {"id", last->id}};
  }
  reply_json(c.res, 200, json{{"items", items}, {"nextCursor", next}});
}

json settings_json(Call& c) {
  // A copy, so the folder names added below go into the reply and not into the stored settings.
  // Ids with no matching folder stay in excludedFolderIds but get no entry in excludedFolders.
  json s = c.account->memories_settings;
  json folders = json::array();
  for (const auto& id : s["excludedFolderIds"]) {
    auto it = id.is_string() ? c.st.store.folders.find(id.get<std::string>()) : c.st.store.folders.end();
    if (it != c.st.store.folders.end()) folders.push_back(json{{"id", it->first}, {"name", it->second.name}});
  }
  s["excludedFolders"] = folders;
  return s;
}

void get_settings(Call& c) { reply_json(c.res, 200, settings_json(c)); }

void put_settings(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  json& s = c.account->memories_settings;
  const json& b = c.json_body();
  if (b.contains("notify")) {
    if (!b["notify"].is_boolean()) return reply_error(c.res, 400, "notify must be true or false");
    s["notify"] = b["notify"];
  }
  if (b.contains("hideBefore")) {
    if (!b["hideBefore"].is_null() && !b["hideBefore"].is_string())
      return reply_error(c.res, 400, "hideBefore must be a date or null");
    s["hideBefore"] = b["hideBefore"];
  }
  if (b.contains("excludedFolderIds")) {
    if (!b["excludedFolderIds"].is_array()) return reply_error(c.res, 400, "excludedFolderIds must be a list");
    // Only the list itself is checked here; the readers skip entries that are not strings.
    s["excludedFolderIds"] = b["excludedFolderIds"];
  }
  reply_json(c.res, 200, settings_json(c));
}

}  // namespace

void add_memories_routes(Router& r) {
  r.add("GET", "/storage/memories", memories);
  r.add("GET", "/storage/memories/photos", photos);
  r.add("GET", "/storage/memories/settings", get_settings);
  r.add("PUT", "/storage/memories/settings", put_settings);
}

}  // namespace kwd_test_service::detail
