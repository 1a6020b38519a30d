// The page's lists: usage, search, recent, starred, shared, Trash, the change feed and the
// storage clean-up views (breakdown, biggest files, duplicates).
#include "internal.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>

namespace kwd_test_service::detail {

namespace {

// Live (not trashed, not below a trashed folder) files of the account.
std::vector<const FileRec*> live_files(Store& store, const AccountRec& acc) {
  // Keeps the answer for folders already walked, so files that share a folder or an ancestor do
  // not climb the same chain again.
  std::map<std::string, bool> alive;  // folder id -> reachable without a trashed folder
  auto folder_alive = [&](const std::string& start) {
    std::vector<std::string> chain;
    bool result = false;
    for (std::string id = start;;) {
      if (auto known = alive.find(id); known != alive.end()) {
        result = known->second;
        break;
      }
      auto it = store.folders.find(id);
      // A missing or trashed folder ends the climb with result still false.
      if (it == store.folders.end() || it->second.trashed) break;
      chain.push_back(id);
      if (it->second.parent_id.empty()) {
        result = true;
        break;
      }
      id = it->second.parent_id;
    }
    // Every folder passed on the way gets the same answer. With A/B/C and A trashed, a file in C
    // stores false for C and B, and a later file in B is settled at the first lookup.
    for (const auto& id : chain) alive[id] = result;
    return result;
  };
  std::vector<const FileRec*> out;
  for (const auto& [id, f] : store.files) {
    if (f.owner == acc.user_id && !f.trashed && folder_alive(f.folder_id)) out.push_back(&f);
  }
  return out;
}

json files_array(const State& st, const std::vector<const FileRec*>& files) {
  json out = json::array();
  for (auto* f : files) out.push_back(file_json(st, *f));
  return out;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF. Letters are changed byte by byte, so multi-byte characters are not folded as a whole.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

void usage(Call& c) {
  reply_json(c.res, 200, json{{"used", used_bytes(c.st.store, *c.account)}, {"limit", c.account->limit}});
}

void search(Call& c) {
  auto q = lower(c.param("q"));
  json folders = json::array();
  std::vector<const FileRec*> files;
  // An empty text is found in every name, so an empty query is answered with empty lists instead.
  if (!q.empty()) {
    for (const auto& [id, f] : c.st.store.folders) {
      // The top folder, with its empty parent_id, is not offered as a hit.
      if (f.owner == c.account->user_id && !f.trashed && !f.parent_id.empty() &&
          lower(f.name).find(q) != std::string::npos)
        folders.push_back(folder_json(c.st.store, f));
    }
    for (auto* f : live_files(c.st.store, *c.account)) {
      if (lower(f->name).find(q) != std::string::npos) files.push_back(f);
    }
  }
  reply_json(c.res, 200, json{{"folders", folders}, {"files", files_array(c.st, files)}});
}

void recent(Call& c) {
  auto files = live_files(c.st.store, *c.account);
  // Newest first, so that the cut to 50 drops the files changed longest ago.
  std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->updated_at > b->updated_at; });
  if (files.size() > 50) files.resize(50);
  reply_json(c.res, 200, json{{"files", files_array(c.st, files)}});
}

void starred(Call& c) {
  auto files = live_files(c.st.store, *c.account);
  std::erase_if(files, [](auto* f) { return !f->starred; });
  reply_json(c.res, 200, json{{"files", files_array(c.st, files)}});
}

void shared(Call& c) {
  auto files = live_files(c.st.store, *c.account);
  std::erase_if(files, [](auto* f) { return !f->share; });
  reply_json(c.res, 200, json{{"files", files_array(c.st, files)}});
}

void shared_folders(Call& c) {
  json folders = json::array();
  for (const auto& [id, f] : c.st.store.folders) {
    // A folder counts as shared with either a share or at least one member, pending members
    // included.
    if (f.owner == c.account->user_id && !f.trashed && (f.share || !f.members.empty()))
      folders.push_back(folder_json(c.st.store, f));
  }
  reply_json(c.res, 200, json{{"folders", folders}});
}

void shared_with_me(Call& c) {
  json out = json::array();
  for (const auto& [id, f] : c.st.store.folders) {
    if (f.trashed) continue;
    for (const auto& m : f.members) {
      // Only members no longer pending see the folder, and the address must match exactly,
      // including case.
      if (m.pending || m.email != c.account->email) continue;
      auto* owner = account_by_user(c.st.store, f.owner);
      out.push_back(json{{"folderId", f.id},
                         {"name", f.name},
                         {"ownerName", owner ? owner->name : ""},
                         {"role", m.role},
                         {"sharedAt", iso_time(f.updated_at)}});
    }
  }
  reply_json(c.res, 200, out);
}

void trash(Call& c) {
  json files = json::array(), folders = json::array();
  // Lists items by their own trashed flag. What lies in a trashed folder is not listed singly
  // unless it was trashed itself.
  for (const auto& [id, f] : c.st.store.files) {
    if (f.owner == c.account->user_id && f.trashed) files.push_back(file_json(c.st, f));
  }
  for (const auto& [id, f] : c.st.store.folders) {
    if (f.owner == c.account->user_id && f.trashed) folders.push_back(folder_json(c.st.store, f));
  }
  reply_json(c.res, 200, json{{"files", files}, {"folders", folders}});
}

// The service's file kinds, as the page colours them: pdf, image, doc, other.
std::string category(const std::string& mime) {
  if (mime == "application/pdf") return "pdf";
  if (mime.starts_with("image/")) return "image";
  // Office types are recognised by parts of their names: application/vnd.oasis.opendocument.text
  // contains "document" and is a doc, while application/zip matches nothing and falls to other.
  if (mime.starts_with("text/") || mime.find("document") != std::string::npos ||
      mime.find("sheet") != std::string::npos || mime.find("presentation") != std::string::npos ||
      mime.find("msword") != std::string::npos)
    return "doc";
  return "other";
}

void breakdown(Call& c) {
  // The order here is the order in the reply. The keys must match what category returns, or files
  // of a kind would be summed but not reported.
  const std::pair<const char*, const char*> kinds[] = {
      {"pdf", "PDFs"}, {"image", "Images"}, {"doc", "Documents"}, {"other", "Other"}};
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> sums;  // count, bytes
  for (auto* f : live_files(c.st.store, *c.account)) {
    auto& s = sums[category(f->mime)];
    s.first += 1;
    s.second += f->size;
  }
  json by_type = json::array();
  for (const auto& [key, label] : kinds) {
    // Indexing the map creates a zero pair for a kind without files, so all the kinds above appear
    // in the reply.
    auto s = sums[key];
    by_type.push_back(json{{"key", key}, {"label", label}, {"count", s.first}, {"bytes", s.second}});
  }
  // used comes from used_bytes, not from adding up byType, which covers live files only.
  reply_json(c.res, 200, json{{"used", used_bytes(c.st.store, *c.account)}, {"byType", by_type}});
}

void biggest(Call& c) {
  std::size_t limit = 50;
  // A missing limit, or one that stoul cannot read or hold, leaves 50. Text after a leading number
  // is ignored, so "12abc" gives 12.
  try {
    if (!c.param("limit").empty()) limit = std::stoul(c.param("limit"));
  } catch (...) {
  }
  auto files = live_files(c.st.store, *c.account);
  std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->size > b->size; });
  if (files.size() > limit) files.resize(limit);
  reply_json(c.res, 200, json{{"files", files_array(c.st, files)}});
}

// Content identity for duplicates: the recorded dedup key, else a SHA-256 of the content.
std::string content_id(const State& st, const FileRec& f) {
  if (!f.dedup_key.empty()) return f.dedup_key;
  std::ifstream in(object_file(st, f.key), std::ios::binary);
  // A file whose content cannot be opened gets an identity built from its own id, so it is not
  // taken for a duplicate of another unreadable file.
  if (!in) return "missing:" + f.id;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(256 * kib);
  // The last read usually comes up short and reports failure, yet gcount still holds bytes to
  // hash. A 600 KiB file is read as 256, 256 and 88 KiB; the read after that gets nothing and ends
  // the loop.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  // The digest is kept as raw bytes, not hex; it serves only as a map key in duplicates and is not
  // sent.
  return "sha256:" + std::string(reinterpret_cast<char*>(md), len);
}

void duplicates(Call& c) {
  std::map<std::pair<std::uint64_t, std::string>, std::vector<const FileRec*>> groups;
  std::map<std::uint64_t, int> per_size;
  auto files = live_files(c.st.store, *c.account);
  // Files of different sizes cannot have equal content, so counting sizes first saves reading any
  // file whose size is unique.
  for (auto* f : files) per_size[f->size]++;
  for (auto* f : files) {
    if (per_size[f->size] > 1) groups[{f->size, content_id(c.st, *f)}].push_back(f);
  }
  json out = json::array();
  std::uint64_t total = 0;
  for (auto& [id, members] : groups) {
    // A group of one is left when files share a size but not their content.
    if (members.size() < 2) continue;
    // Oldest first, so that the copy marked keep, at index 0, is the one created earliest.
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->created_at < b->created_at; });
    json list = json::array();
    for (std::size_t i = 0; i < members.size(); ++i)
      list.push_back(json{{"id", members[i]->id}, {"name", members[i]->name}, {"keep", i == 0}});
    // All copies but one are waste: three files of 100 bytes give 200.
    std::uint64_t wasted = id.first * (members.size() - 1);
    total += wasted;
    out.push_back(json{{"size", id.first}, {"wasted", wasted}, {"files", list}});
  }
  reply_json(c.res, 200, json{{"isPro", true}, {"sets", out.size()}, {"totalWasted", total}, {"groups", out}});
}

void reclaim(Call& c) {
  if (!c.body_ok() || !c.json_body().contains("ids") || !c.json_body()["ids"].is_array())
    return reply_error(c.res, 400, "ids is required");
  std::uint64_t freed = 0, count = 0;
  for (const auto& id : c.json_body()["ids"]) {
    auto* f = id.is_string() ? owned_file(c.st.store, *c.account, id.get<std::string>()) : nullptr;
    // Ids that are unknown, not owned or already trashed are skipped without an error. An id sent
    // twice counts once, because the first pass sets trashed.
    if (!f || f->trashed) continue;
    // The file goes to the Trash and is not erased, so restore_file can still bring it back.
    f->trashed = true;
    f->updated_at = now_millis();
    record_change(c.st.store, "file", f->id);
    freed += f->size;
    ++count;
  }
  reply_json(c.res, 200, json{{"reclaimed", count}, {"freedBytes", freed}});
}

}  // namespace

// No route here passes Auth::None, as each handler reads c.account.
void add_list_routes(Router& r) {
  r.add("GET", "/storage/usage", usage);
  r.add("GET", "/storage/search", search);
  r.add("GET", "/storage/recent", recent);
  r.add("GET", "/storage/starred", starred);
  r.add("GET", "/storage/shared", shared);
  r.add("GET", "/storage/shared-folders", shared_folders);
  r.add("GET", "/storage/shared-with-me", shared_with_me);
  r.add("GET", "/storage/trash", trash);
  r.add("GET", "/storage/breakdown", breakdown);
  r.add("GET", "/storage/biggest", biggest);
  r.add("GET", "/storage/duplicates", duplicates);
  r.add("POST", "/storage/duplicates/reclaim", reclaim);
}

}  // namespace kwd_test_service::detail
