// Folder listing (browse) and folder creation.
#include "internal.hpp"

#include <algorithm>

namespace kwd_test_service::detail {

namespace {

// Shows what one folder holds and creates new folders. browse looks up the folder, climbs by
// parent_id for the breadcrumb, takes subfolders from store.folders and files from the
// files_by_folder index, and sorts both lists with sort_by_name. That sort breaks ties with
// id_number, which reads the number after an id's last dash and gives 0 if there is none to read.
std::uint64_t id_number(const std::string& id) {
  auto dash = id.rfind('-');
  try {
    return std::stoull(id.substr(dash + 1));
  } catch (...) {
    return 0;
  }
}

template <class Rec>
void sort_by_name(std::vector<const Rec*>& v) {
  std::sort(v.begin(), v.end(), [](const Rec* a, const Rec* b) {
    // Names compare byte by byte, so "B" comes before "a". Equal names go by number, which puts an
    // id ending in -9 before one ending in -10; comparing the ids as text would reverse them.
    if (a->name != b->name) return a->name < b->name;
    return id_number(a->id) < id_number(b->id);
  });
}

void browse(Call& c) {
  Store& store = c.st.store;
  std::string id = c.param("folderId");
  if (id.empty()) id = c.account->root_folder_id;
  auto* open = owned_folder(store, *c.account, id);
  if (!open || open->trashed) return reply_error(c.res, 404, "Folder not found");

  json breadcrumb = json::array();
  std::vector<const FolderRec*> chain;
  // Climbs from the open folder and stops before the top one, whose parent_id is empty. The chain
  // is innermost first, so it is read backwards below; for the top folder it stays empty.
  for (const FolderRec* f = open; f && !f->parent_id.empty();) {
    chain.push_back(f);
    auto it = store.folders.find(f->parent_id);
    f = it == store.folders.end() ? nullptr : &it->second;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) breadcrumb.push_back(folder_json(store, **it));

  std::vector<const FolderRec*> folders;
  for (const auto& [fid, f] : store.folders) {
    if (f.parent_id == open->id && !f.trashed) folders.push_back(&f);
  }
  std::vector<const FileRec*> files;
  // Looked up with find, so browsing a folder without an index entry gives an empty list and adds
  // nothing to the store.
  if (auto in_folder = store.files_by_folder.find(open->id); in_folder != store.files_by_folder.end()) {
    for (const std::string& fid : in_folder->second) {
      auto f = store.files.find(fid);
      // An indexed id with no file record is passed over.
      if (f != store.files.end() && !f->second.trashed) files.push_back(&f->second);
    }
  }
  sort_by_name(folders);
  sort_by_name(files);
  json jf = json::array(), jfiles = json::array();
  for (auto* f : folders) jf.push_back(folder_json(store, *f));
  for (auto* f : files) jfiles.push_back(file_json(c.st, *f));
  const bool top = open->parent_id.empty();
  reply_json(c.res, 200,
             json{{"folder", top ? json(nullptr) : folder_json(store, *open)},
                  {"breadcrumb", breadcrumb},
                  {"folders", jf},
                  {"files", jfiles}});
}

void create(Call& c) {
  if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
  const json& b = c.json_body();
  if (!b.contains("name") || !b["name"].is_string() || b["name"].get<std::string>().empty())
    return reply_error(c.res, 400, "name is required");
  auto parent = folder_or_root(*c.account, b.contains("parentId") ? b["parentId"] : json());
  if (!live_folder(c.st.store, *c.account, parent)) return reply_error(c.res, 404, "Parent folder not found");
  auto& f = create_folder(c.st.store, *c.account, parent, b["name"].get<std::string>());
  reply_json(c.res, 201, folder_json(c.st.store, f));
}

}  // namespace

void add_folder_routes(Router& r) {
  r.add("GET", "/storage/browse", browse);
  r.add("POST", "/storage/folders", create);
}

}  // namespace kwd_test_service::detail
