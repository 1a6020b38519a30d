// File and folder changes of the page: rename, move, star, copy, Trash, restore, delete for good,
// empty Trash, extract and compress.
#include "internal.hpp"

#include <fstream>

namespace kwd_test_service::detail {

namespace {

// Changes the account's files and folders: rename, move, star, copy, Trash, restore, permanent
// deletion, and packing or unpacking ZIP archives. Handlers for one item find it through file_arg
// or folder_arg, and a target folder comes from destination. These three send the 404 themselves
// and return null, so the caller must return without a second reply; text sends nothing and leaves
// the error or default to its caller. Renames, moves, trashing and restoring set the item's
// updated_at and then call record_change.
std::optional<std::string> text(Call& c, const char* key) {
  if (!c.body_ok()) return std::nullopt;
  const json& b = c.json_body();
  if (!b.contains(key) || !b[key].is_string() || b[key].get<std::string>().empty()) return std::nullopt;
  return b[key].get<std::string>();
}

// A trashed file still passes here, which restore_file and delete_file_forever need.
FileRec* file_arg(Call& c) {
  auto* f = owned_file(c.st.store, *c.account, c.args[0]);
  if (!f) reply_error(c.res, 404, "File not found");
  return f;
}

// The top folder, known by its empty parent_id, gets the same 404 as an unknown id, so it cannot
// be renamed, moved, trashed or deleted. Trashed folders still pass, which restore_folder needs.
FolderRec* folder_arg(Call& c) {
  auto* f = owned_folder(c.st.store, *c.account, c.args[0]);
  if (!f || f->parent_id.empty()) {
    reply_error(c.res, 404, "Folder not found");
    return nullptr;
  }
  return f;
}

// The live destination folder a body names under `key` (null/absent: the top).
FolderRec* destination(Call& c, const char* key) {
  json value = c.body_ok() && c.json_body().contains(key) ? c.json_body()[key] : json();
  auto id = folder_or_root(*c.account, value);
  auto* f = owned_folder(c.st.store, *c.account, id);
  if (!f || f->trashed) {
    reply_error(c.res, 404, "Folder not found");
    return nullptr;
  }
  return f;
}

void ok(Call& c) { reply_json(c.res, 200, json{{"ok", true}}); }

void rename_file(Call& c) {
  auto* f = file_arg(c);
  if (!f) return;
  auto name = text(c, "name");
  if (!name) return reply_error(c.res, 400, "name is required");
  f->name = *name;
  f->updated_at = now_millis();
  record_change(c.st.store, "file", f->id);
  reply_json(c.res, 200, file_json(c.st, *f));
}

void rename_folder(Call& c) {
  auto* f = folder_arg(c);
  if (!f) return;
  auto name = text(c, "name");
  if (!name) return reply_error(c.res, 400, "name is required");
  f->name = *name;
  f->updated_at = now_millis();
  record_change(c.st.store, "folder", f->id);
  reply_json(c.res, 200, folder_json(c.st.store, *f));
}

void move_file(Call& c) {
  auto* f = file_arg(c);
  if (!f) return;
  auto* to = destination(c, "folderId");
  if (!to) return;
  // browse lists files from the files_by_folder index, so changing folder_id alone would not show
  // the file in its new place.
  file_into_folder(c.st.store, *f, to->id);
  f->updated_at = now_millis();
  record_change(c.st.store, "file", f->id);
  reply_json(c.res, 200, file_json(c.st, *f));
}

void move_folder(Call& c) {
  auto* f = folder_arg(c);
  if (!f) return;
  auto* to = destination(c, "parentId");
  if (!to) return;
  std::vector<std::string> below, files;
  // A folder may not go into itself or its own subtree. That would close a loop of parent_id
  // links, and the upward walks in parent_alive and browse would not end. With A/B/C, moving A
  // into C is refused because C is among the ids below A.
  descendants(c.st.store, f->id, below, files);
  if (to->id == f->id || std::find(below.begin(), below.end(), to->id) != below.end())
    return reply_error(c.res, 400, "A folder cannot be moved into itself.");
  f->parent_id = to->id;
  f->updated_at = now_millis();
  record_change(c.st.store, "folder", f->id);
  reply_json(c.res, 200, folder_json(c.st.store, *f));
}

void star(Call& c) {
  auto* f = file_arg(c);
  if (!f) return;
  if (!c.body_ok() || !c.json_body().contains("starred") || !c.json_body()["starred"].is_boolean())
    return reply_error(c.res, 400, "starred is required");
  f->starred = c.json_body()["starred"].get<bool>();
  reply_json(c.res, 200, file_json(c.st, *f));
}

void copy_file(Call& c) {
  auto* f = file_arg(c);
  if (!f) return;
  auto key = new_object_key(c.st.store, c.account->user_id);
  std::error_code ec;
  // The bytes are copied before create_file runs, so a failure here leaves no record that points
  // at missing content.
  std::filesystem::copy_file(object_file(c.st, f->key), object_file(c.st, key), ec);
  if (ec) return reply_error(c.res, 500, "Could not copy the file");
  FileRec source = *f;
  auto dot = source.name.rfind('.');
  // The suffix goes before the last extension: report.pdf becomes "report (copy).pdf" and a.tar.gz
  // becomes "a.tar (copy).gz". A name with no dot, or with just a leading one such as .env, gets
  // it at the end.
  auto name = dot == std::string::npos || dot == 0 ? source.name + " (copy)"
                                                   : source.name.substr(0, dot) + " (copy)" + source.name.substr(dot);
  auto& copy = create_file(c.st.store, *c.account, source.folder_id, name, source.mime, key, source.size);
  // Only the content gets a new object; the copy refers to the same thumb_key as its source.
  copy.thumb_key = source.thumb_key;
  reply_json(c.res, 201, file_json(c.st, copy));
}

// Sets the trashed flag on this folder alone. Items below keep their own flags, so a file trashed
// by itself earlier is still in the Trash after the folder is restored. Code that needs to know
// whether an item is live must therefore look at the folders above it, as parent_alive does.
void set_folder_trashed(Call& c, FolderRec& f, bool trashed) {
  f.trashed = trashed;
  f.updated_at = now_millis();
  record_change(c.st.store, "folder", f.id);
  // The feed also lists what lies below, so that synced copies follow.
  std::vector<std::string> folders, files;
  descendants(c.st.store, f.id, folders, files);
  // The last argument carries the folder's new state, since the items' own trashed flags do not
  // change here.
  for (const auto& id : folders) record_change(c.st.store, "folder", id, trashed);
  for (const auto& id : files) {
    c.st.store.files[id].updated_at = now_millis();  // each listed change has its own updatedAt
    record_change(c.st.store, "file", id, trashed);
  }
}

void trash_file(Call& c) {
  auto* f = file_arg(c);
  if (!f) return;
  f->trashed = true;
  f->updated_at = now_millis();
  record_change(c.st.store, "file", f->id);
  ok(c);
}

void trash_folder(Call& c) {
  auto* f = folder_arg(c);
  if (!f) return;
  set_folder_trashed(c, *f, true);
  ok(c);
}

// A restored item whose folder is gone or in the Trash comes back at the top.
bool parent_alive(Store& store, const std::string& id) {
  // Climbs by parent_id and succeeds only at an untrashed top folder; a missing or trashed folder
  // at any level gives false. For a file in A/B with A trashed, B's own flag is clear, but the
  // next step finds A and returns false.
  for (auto it = store.folders.find(id); it != store.folders.end(); it = store.folders.find(it->second.parent_id)) {
    if (it->second.trashed) return false;
    if (it->second.parent_id.empty()) return true;
  }
  return false;
}

void restore_file(Call& c) {
  auto* f = file_arg(c);
  if (!f) return;
  if (!parent_alive(c.st.store, f->folder_id)) file_into_folder(c.st.store, *f, c.account->root_folder_id);
  f->trashed = false;
  f->updated_at = now_millis();
  record_change(c.st.store, "file", f->id);
  ok(c);
}

void restore_folder(Call& c) {
  auto* f = folder_arg(c);
  if (!f) return;
  // The parent is settled first, so the move to the top is in place when set_folder_trashed
  // records the change.
  if (!parent_alive(c.st.store, f->parent_id)) f->parent_id = c.account->root_folder_id;
  set_folder_trashed(c, *f, false);
  ok(c);
}

void erase_folder(State& st, const std::string& id) {
  std::vector<std::string> folders, files;
  // The ids are collected before anything is erased, while the tree can still be walked.
  descendants(st.store, id, folders, files);
  for (const auto& fid : files) erase_file(st, fid);
  folders.push_back(id);
  for (const auto& fid : folders) {
    // Recorded before the erase, because the feed entry of a delete carries the folder's last name
    // and parentId.
    record_change(st.store, "folder", fid, true);
    st.store.folders.erase(fid);
  }
}

// The file need not be in the Trash first; a live one is erased too.
void delete_file_forever(Call& c) {
  if (!file_arg(c)) return;
  erase_file(c.st, c.args[0]);
  ok(c);
}

void delete_folder_forever(Call& c) {
  if (!folder_arg(c)) return;
  erase_folder(c.st, c.args[0]);
  ok(c);
}

void empty_trash(Call& c) {
  // Ids are gathered first because erasing entries during a loop over the same map could
  // invalidate its iterator.
  std::vector<std::string> files, folders;
  for (const auto& [id, f] : c.st.store.files) {
    if (f.owner == c.account->user_id && f.trashed) files.push_back(id);
  }
  for (const auto& [id, f] : c.st.store.folders) {
    if (f.owner == c.account->user_id && f.trashed) folders.push_back(id);
  }
  for (const auto& id : files) erase_file(c.st, id);
  for (const auto& id : folders) {
    // A trashed folder inside another trashed one may already be gone with the outer one.
    if (c.st.store.folders.count(id)) erase_folder(c.st, id);
  }
  // Counts the items that carried a trashed flag themselves: a trashed folder holding three
  // unflagged files adds 1, not 4.
  reply_json(c.res, 200, json{{"ok", true}, {"deleted", files.size() + folders.size()}});
}

// Reads a little-endian number, as ZIP headers store them: bytes 50 4b 03 04 give 0x04034b50. The
// casts to unsigned char keep bytes above 0x7f from being sign-extended. The caller must make sure
// that at + 3 is inside the string.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// Extracts ZIP archives whose entries are stored (as this service writes them). Entry names
// are reduced to their last path segment, so nothing can land outside the target folder.
void extract(Call& c) {
  auto* f = file_arg(c);
  if (!f) return;
  auto* to = destination(c, "folderId");
  if (!to) return;
  auto data = read_object(c.st, f->key);
  if (!data) return reply_error(c.res, 404, "File content not found");
  struct Entry {
    std::string name;
    std::string content;
  };
  std::vector<Entry> entries;
  std::size_t at = 0;
  // Each entry starts with a local header whose fixed part is 30 bytes. The loop ends at the first
  // other signature, normally that of the central directory.
  while (at + 30 <= data->size() && le32(*data, at) == 0x04034b50) {
    auto method = le16(*data, at + 8);
    auto flags = le16(*data, at + 6);
    auto size = le32(*data, at + 18);
    auto name_len = le16(*data, at + 26);
    auto extra_len = le16(*data, at + 28);
    auto start = at + 30 + name_len + extra_len;
    // Method 0 means stored. Flag bit 3 means the sizes follow the data, so the header's size
    // cannot be used to find the next entry. The last test refuses an entry cut short by the end
    // of the data. For an entry at 0 with a 5-byte name, no extra field and 10 bytes of content,
    // start is 35 and the next header is at 45.
    if (method != 0 || (flags & 0x08) || start + size > data->size())
      return reply_error(c.res, 400, "This archive type is not supported.");
    std::string name = data->substr(at + 30, name_len);
    // A name ending in a slash is a folder entry and is skipped; docs/a.txt is kept as a.txt.
    if (!name.empty() && name.back() != '/') {
      auto slash = name.find_last_of("/\\");
      if (slash != std::string::npos) name = name.substr(slash + 1);
      if (!name.empty() && name != "." && name != "..") entries.push_back({name, data->substr(start, size)});
    }
    at = start + size;
  }
  // at is still 0 only if the very first header did not match, which is also the case for a ZIP
  // without entries.
  if (at == 0) return reply_error(c.res, 400, "This file is not an archive.");
  // Storing begins after the whole archive has been read, so an unsupported entry near the end
  // leaves no files from the earlier ones.
  for (const auto& e : entries) {
    auto key = new_object_key(c.st.store, c.account->user_id);
    if (!write_object(c.st, key, e.content)) return reply_error(c.res, 500, "Could not store a file");
    create_file(c.st.store, *c.account, to->id, e.name, "application/octet-stream", key, e.content.size());
  }
  reply_json(c.res, 200, json{{"count", entries.size()}});
}

void compress(Call& c) {
  if (!c.body_ok() || !c.json_body().contains("ids") || !c.json_body()["ids"].is_array())
    return reply_error(c.res, 400, "ids is required");
  // The body is known to be good here, so the default covers a name that is missing, empty or not
  // a string.
  auto name = text(c, "name").value_or("Archive");
  auto* to = destination(c, "folderId");
  if (!to) return;
  std::vector<ArchiveEntry> entries;
  for (const auto& id : c.json_body()["ids"]) {
    auto* f = id.is_string() ? owned_file(c.st.store, *c.account, id.get<std::string>()) : nullptr;
    // One bad id refuses the whole request, before any archive is written.
    if (!f || f->trashed) return reply_error(c.res, 404, "File not found");
    entries.push_back({f->name, f->key});
  }
  auto key = new_object_key(c.st.store, c.account->user_id);
  if (!write_zip(c.st, entries, object_file(c.st, key))) return reply_error(c.res, 500, "Could not build the archive");
  // The record needs the archive's size, which is known only once it has been written.
  auto size = object_size(c.st, key).value_or(0);
  auto& file = create_file(c.st.store, *c.account, to->id, name + ".zip", "application/zip", key, size);
  reply_json(c.res, 201, file_json(c.st, file));
}

}  // namespace

// Each ([^/]+) takes one path segment, which the handlers read as c.args[0].
void add_file_routes(Router& r) {
  r.add("PATCH", "/storage/files/([^/]+)/rename", rename_file);
  r.add("PATCH", "/storage/folders/([^/]+)/rename", rename_folder);
  r.add("PATCH", "/storage/files/([^/]+)/move", move_file);
  r.add("PATCH", "/storage/folders/([^/]+)/move", move_folder);
  r.add("PATCH", "/storage/files/([^/]+)/star", star);
  r.add("POST", "/storage/files/([^/]+)/copy", copy_file);
  r.add("DELETE", "/storage/files/([^/]+)", trash_file);
  r.add("DELETE", "/storage/folders/([^/]+)", trash_folder);
  r.add("POST", "/storage/files/([^/]+)/restore", restore_file);
  r.add("POST", "/storage/folders/([^/]+)/restore", restore_folder);
  r.add("DELETE", "/storage/files/([^/]+)/permanent", delete_file_forever);
  r.add("DELETE", "/storage/folders/([^/]+)/permanent", delete_folder_forever);
  r.add("POST", "/storage/trash/empty", empty_trash);
  r.add("POST", "/storage/files/([^/]+)/extract", extract);
  r.add("POST", "/storage/compress", compress);
}

}  // namespace kwd_test_service::detail
