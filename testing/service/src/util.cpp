// Shared helpers: replies, ids, time, object files, signing, records.
#include "internal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace kwd_test_service::detail {

// Backs the request handlers of the test service, from matching a route and parsing its body to
// storing records, writing object files and signing their URLs. A Store holds folders, files,
// accounts and a change list, plus derived tables (usage per owner, files per folder, file by
// content key) that create_file, file_into_folder and erase_file keep in step with the records.
// Object content lives on disk under names derived from keys, apart from the records, so a handler
// has to deal with both. Functions that take a Store lock nothing themselves, so callers must keep
// concurrent access out. Changes are recorded while the record is in the store, because the entry
// is built from it.
const json& Call::json_body() {
  if (!parsed_) parsed_ = json::parse(body, nullptr, false);
  return *parsed_;
}

// Broken JSON is parsed to a discarded value instead of throwing, and this turns it into false.
// Arrays and plain values are refused too, so after true a handler may look up members by name.
bool Call::body_ok() {
  const json& j = json_body();
  return !j.is_discarded() && j.is_object();
}

// A missing parameter and one sent with an empty value both give an empty string.
std::string Call::param(const std::string& name) const {
  return req.has_param(name) ? req.get_param_value(name) : std::string{};
}

// The pattern is compiled once here, and a malformed one throws std::regex_error at registration.
// Order matters: find returns the first match, so a narrow pattern must be added before a broader
// one.
void Router::add(std::string method, const std::string& pattern, RouteFn fn, Auth auth) {
  routes_.push_back(Route{std::move(method), std::regex(pattern), auth, std::move(fn)});
}

// The pattern has to match the whole path, not a part of it. On success args holds the capture
// groups in order, with an empty string for a group that took no part, so positions stay fixed.
// Without a match args is left as it was. The result points into routes_, so do not keep it across
// a later add.
const Route* Router::find(const std::string& method, const std::string& path, std::vector<std::string>& args) const {
  for (const auto& route : routes_) {
    std::smatch m;
    if (route.method != method || !std::regex_match(path, m, route.pattern)) continue;
    args.clear();
    for (std::size_t i = 1; i < m.size(); ++i) args.push_back(m[i].str());
    return &route;
  }
  return nullptr;
}

// Ignores the method, so after find fails a caller can tell a known path with the wrong method
// from an unknown path.
bool Router::has_path(const std::string& path) const {
  for (const auto& route : routes_) {
    if (std::regex_match(path, route.pattern)) return true;
  }
  return false;
}

// dump throws on strings that are not valid UTF-8, so text put in a reply must be UTF-8.
void reply_json(httplib::Response& res, int status, const json& value) {
  res.status = status;
  res.set_content(value.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, json{{"message", message}});
}

// One counter serves all prefixes: with next_id at 7, "file" gives "file-7" and a following "root"
// gives "root-8".
std::string new_id(Store& store, std::string_view prefix) {
  return std::string(prefix) + "-" + std::to_string(store.next_id++);
}

// Each byte gives two digits, high half first, so 4 bytes make 8 characters and 0x3f becomes "3f".
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives strictly rising values across threads, so two records stamped in the same millisecond
// still differ. If the last value was 1000 and the clock says 1000 or less, the result is 1001. It
// can therefore run slightly ahead of the clock.
std::int64_t now_millis() {
  static std::atomic<std::int64_t> last{0};
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto prev = last.load();
  std::int64_t next = 0;
  do {
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

// Formats in UTC with three-digit milliseconds: 1500 becomes "1970-01-01T00:00:01.500Z".
std::string iso_time(std::int64_t unix_millis) {
  std::time_t t = static_cast<std::time_t>(unix_millis / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03dZ", static_cast<int>(unix_millis % 1000));
  return std::string(buf) + ms;
}

// Letters, digits and the bytes of `also_safe` stay; every other byte becomes `mark` and two
// upper-case hexadecimal digits.
static std::string escape_bytes(std::string_view text, std::string_view also_safe, char mark) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Reading bytes as unsigned keeps isalnum within its defined range and the digit lookups below
  // between 0 and 15 for bytes above 127.
  for (unsigned char c : text) {
    if (std::isalnum(c) || also_safe.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      // The mark has to stay out of also_safe for the result to be unambiguous. With "~", a "/"
      // becomes "~2F" and a literal "~" becomes "~7E", so different keys get different file names.
      out.push_back(mark);
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Object keys become file names: "/" is escaped too, so no key can leave the folder; the mark is
// "~", so the name needs no escaping in a URL.
static std::string file_name_for_key(const std::string& key) { return "o_" + escape_bytes(key, "-_.", '~'); }

// Key "u1/7-ab" maps to "objects/o_u1~2F7-ab". The "o_" prefix matters because dots are kept: a
// key of ".." would otherwise name the parent folder.
std::filesystem::path object_file(const State& st, const std::string& key) {
  return st.data_dir / "objects" / file_name_for_key(key);
}

// Each upload has its own folder with files named by part number. This builds the path and creates
// nothing.
std::filesystem::path part_file(const State& st, const std::string& upload_id, std::uint32_t part) {
  return st.data_dir / "parts" / file_name_for_key(upload_id) / std::to_string(part);
}

// Asks the disk, not the records. Zero means an empty object, while nullopt covers a missing file
// or another file system error.
std::optional<std::uint64_t> object_size(const State& st, const std::string& key) {
  std::error_code ec;
  auto size = std::filesystem::file_size(object_file(st, key), ec);
  if (ec) return std::nullopt;
  return size;
}

namespace {

// "<name>.tmp-<hex digits>", as the object and part writers name their temporary files.
bool is_unfinished_write(std::string_view name) {
  const std::size_t at = name.rfind(".tmp-");
  // 5 is the length of ".tmp-"; a name that ends right after it has no digits and does not count.
  if (at == std::string_view::npos || at + 5 == name.size()) return false;
  return name.substr(at + 5).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void remove_unfinished_in(const std::filesystem::path& folder) {
  std::error_code ec;
  // With an error code passed in, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) continue;
    if (is_unfinished_write(entry.path().filename().string())) std::filesystem::remove(entry.path(), type_ec);
  }
}

}  // namespace

// Clears what interrupted writes left behind, in the objects folder and one level down in each
// upload's folder. Run it while no write is under way, since a temporary file in use looks the
// same as an abandoned one.
void remove_unfinished_objects(const std::filesystem::path& data_dir) {
  remove_unfinished_in(data_dir / "objects");
  std::error_code ec;
  for (const auto& upload : std::filesystem::directory_iterator(data_dir / "parts", ec)) {
    std::error_code type_ec;
    if (upload.is_directory(type_ec)) remove_unfinished_in(upload.path());
  }
}

// Writes beside the final path and then renames over it, so a reader that opens the object
// meanwhile still gets the earlier content. On an early false the temporary file stays until
// remove_unfinished_objects clears it.
bool write_object(const State& st, const std::string& key, std::string_view content) {
  auto path = object_file(st, key);
  auto tmp = path;
  // The random suffix keeps two simultaneous writes of one key apart, and its form must stay what
  // is_unfinished_write recognises.
  tmp += ".tmp-" + random_hex(4);
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

// Loads the whole object into memory. An empty object gives an empty string, while one that cannot
// be opened gives nullopt.
std::optional<std::string> read_object(const State& st, const std::string& key) {
  std::ifstream in(object_file(st, key), std::ios::binary);
  if (!in) return std::nullopt;
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return out;
}

// Creates the account together with its root folder, which gets no parent; that is how
// is_root_folder knows it. An account already stored under the same token is replaced. No change
// entry is made for the root.
AccountRec& insert_account(Store& store, AccountRec acc) {
  FolderRec root;
  root.id = new_id(store, "root");
  root.name = "My Drive";
  root.owner = acc.user_id;
  root.created_at = root.updated_at = now_millis();
  acc.root_folder_id = root.id;
  store.folders[root.id] = std::move(root);
  // The token is both the map key and a field of the record being moved, so the key is copied out
  // first.
  const std::string token = acc.token;
  return store.accounts[token] = std::move(acc);
}

// For owner "u1" and counter 12 this gives "u1/12-" and 16 random hex digits. It draws on the same
// counter as new_id.
std::string new_object_key(Store& store, const std::string& owner) {
  return owner + "/" + std::to_string(store.next_id++) + "-" + random_hex(8);
}

// HMAC-SHA256 over five newline-separated fields, returned as 64 lower-case hex digits. Whoever
// checks a signature must rebuild the same text, including the empty lines left by an absent
// upload id and part. The expiry is covered, so changing it in the URL changes the expected
// signature.
std::string sign(const State& st, const std::string& method, const std::string& key, const std::string& upload_id,
                 const std::string& part, std::int64_t expires) {
  const std::string canonical = method + "\n" + key + "\n" + upload_id + "\n" + part + "\n" + std::to_string(expires);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), st.secret.data(), static_cast<int>(st.secret.size()),
       reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), mac, &len);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(digits[mac[i] >> 4]);
    out.push_back(digits[mac[i] & 15]);
  }
  return out;
}

// An object key as the path of its URL: percent-encoded, "/" kept.
static std::string encode_key_for_url(const std::string& key) { return escape_bytes(key, "-_./~", '%'); }

std::string presigned_url(const State& st, const std::string& method, const std::string& key,
                          std::chrono::seconds lifetime, const std::string& upload_id, std::uint32_t part) {
  const std::int64_t expires = now_seconds() + lifetime.count();
  // Part 0 means "no part" and is signed as an empty string, not as "0".
  const std::string part_text = part ? std::to_string(part) : std::string{};
  std::string url;
  if (!st.options.object_base.empty()) {
    // The file server's own paths: the names the data folder uses (only URL-safe characters).
    url = st.options.object_base;
    // The parts path does not carry the object key, yet the key is signed below, so a checker has
    // to get it from the upload.
    url += upload_id.empty() ? "/objects/" + file_name_for_key(key)
                             : "/parts/" + file_name_for_key(upload_id) + "/" + part_text;
    url += "?";
  } else {
    url = "http://127.0.0.1:" + std::to_string(st.port) + "/obj/" + encode_key_for_url(key) + "?";
  }
  if (!upload_id.empty()) url += "uploadId=" + upload_id + "&partNumber=" + part_text + "&";
  // The raw key is signed, not its escaped form, so both URL styles yield the same signature for
  // the same request and expiry.
  url += "exp=" + std::to_string(expires) + "&sig=" + sign(st, method, key, upload_id, part_text, expires);
  return url;
}

// A root is a stored folder without a parent; an unknown id gives false.
bool is_root_folder(const Store& store, const std::string& id) {
  auto it = store.folders.find(id);
  return it != store.folders.end() && it->second.parent_id.empty();
}

// Folders and files at the top of the account show a null parent, as the page expects.
json folder_json(const Store& store, const FolderRec& f) {
  const bool at_top = f.parent_id.empty() || is_root_folder(store, f.parent_id);
  return json{{"id", f.id},
              {"name", f.name},
              {"parentId", at_top ? json(nullptr) : json(f.parent_id)},
              {"shared", f.share.has_value() || !f.members.empty()},
              {"createdAt", iso_time(f.created_at)},
              {"updatedAt", iso_time(f.updated_at)}};
}

// Unlike folder_json, "shared" here looks at the share alone. "scanStatus" is a fixed value.
json file_json(const State& st, const FileRec& f) {
  json j{{"id", f.id},
         {"name", f.name},
         {"size", f.size},
         {"mimeType", f.mime},
         {"folderId", is_root_folder(st.store, f.folder_id) ? json(nullptr) : json(f.folder_id)},
         {"createdAt", iso_time(f.created_at)},
         {"updatedAt", iso_time(f.updated_at)},
         {"starred", f.starred},
         {"shared", f.share.has_value()},
         {"scanStatus", "CLEAN"},
         {"version", f.version}};
  if (!f.thumb_key.empty()) {
    // Signed anew for each reply, so the link runs out url_lifetime after the reply that carried
    // it.
    j["thumbUrl"] = presigned_url(st, "GET", f.thumb_key, st.options.url_lifetime);
  }
  return j;
}

// Appends a snapshot, so call it after the record's fields are updated and before it is erased. An
// unknown id or a root folder adds nothing. A trashed item is reported as "delete", just like one
// removed for good.
void record_change(Store& store, const std::string& kind, const std::string& id, bool removed) {
  json entry;
  std::string owner;
  if (kind == "folder") {
    auto it = store.folders.find(id);
    if (it == store.folders.end() || it->second.parent_id.empty()) return;
    const auto& f = it->second;
    owner = f.owner;
    entry = json{{"type", "folder"},
                 {"op", removed || f.trashed ? "delete" : "upsert"},
                 {"id", f.id},
                 {"name", f.name},
                 {"parentId", is_root_folder(store, f.parent_id) ? json(nullptr) : json(f.parent_id)},
                 {"updatedAt", iso_time(f.updated_at)}};
  } else {
    auto it = store.files.find(id);
    if (it == store.files.end()) return;
    const auto& f = it->second;
    owner = f.owner;
    entry = json{{"type", "file"},
                 {"op", removed || f.trashed ? "delete" : "upsert"},
                 {"id", f.id},
                 {"name", f.name},
                 {"parentId", is_root_folder(store, f.folder_id) ? json(nullptr) : json(f.folder_id)},
                 {"updatedAt", iso_time(f.updated_at)},
                 {"size", f.size}};
  }
  store.changes.push_back(ChangeRec{++store.change_seq, owner, std::move(entry)});
}

// Appends everything below the folder, at any depth and trashed or not, but not the folder itself.
// A parent is listed before its children, so walking the list backwards meets children first.
// Parent links must form a tree, as visited folders are not remembered. Each folder visited costs
// a scan of both tables.
void descendants(const Store& store, const std::string& folder_id, std::vector<std::string>& folders,
                 std::vector<std::string>& files) {
  std::vector<std::string> todo{folder_id};
  while (!todo.empty()) {
    auto current = todo.back();
    todo.pop_back();
    for (const auto& [id, f] : store.files) {
      if (f.folder_id == current) files.push_back(id);
    }
    for (const auto& [id, f] : store.folders) {
      if (f.parent_id == current) {
        folders.push_back(id);
        todo.push_back(id);
      }
    }
  }
}

void erase_file(State& st, const std::string& file_id) {
  auto it = st.store.files.find(file_id);
  if (it == st.store.files.end()) return;
  // Has to come before the erase, because record_change finds the file by id.
  record_change(st.store, "file", file_id, true);
  std::error_code ec;
  std::filesystem::remove(object_file(st, it->second.key), ec);
  std::uint64_t freed = it->second.size;
  for (const auto& v : it->second.versions) {
    std::filesystem::remove(object_file(st, v.key), ec);
    freed += v.size;
  }
  // Gives back the current content and the old versions together: 100 bytes with versions of 40
  // and 30 frees 170.
  count_usage(st.store, it->second.owner, -static_cast<std::int64_t>(freed));
  st.store.file_by_key.erase(it->second.key);
  st.store.files_by_folder[it->second.folder_id].erase(file_id);
  // Comes last, since the lines above still read the key, owner and folder through the iterator.
  st.store.files.erase(it);
}

// Keeps the newest 200000 requests, dropping the oldest to make room, under the log's own mutex.
void append_log(State& st, RecordedRequest rec) {
  constexpr std::size_t max_logged_requests = 200000;
  std::lock_guard lock(st.log_mu);
  if (st.log.size() >= max_logged_requests) st.log.pop_front();
  st.log.push_back(std::move(rec));
}

// Accounts are keyed by token, so finding one by user id means scanning them.
AccountRec* account_by_user(Store& store, const std::string& user_id) {
  for (auto& [token, acc] : store.accounts) {
    if (acc.user_id == user_id) return &acc;
  }
  return nullptr;
}

// A missing folder and someone else's both give null, so a caller cannot tell them apart. Trashed
// folders are still returned; live_folder filters those.
FolderRec* owned_folder(Store& store, const AccountRec& acc, const std::string& id) {
  auto it = store.folders.find(id);
  if (it == store.folders.end() || it->second.owner != acc.user_id) return nullptr;
  return &it->second;
}

// Walks up the parents and gives null if the folder or an ancestor is trashed, so a folder inside
// a trashed one is not live even with its own flag unset. A parent missing from the store just
// ends the walk.
FolderRec* live_folder(Store& store, const AccountRec& acc, const std::string& id) {
  FolderRec* folder = owned_folder(store, acc, id);
  std::size_t steps = store.folders.size();  // ends even on a parent loop
  for (const FolderRec* at = folder; at != nullptr && steps-- > 0;) {
    if (at->trashed) return nullptr;
    if (at->parent_id.empty()) break;
    auto parent = store.folders.find(at->parent_id);
    at = parent == store.folders.end() ? nullptr : &parent->second;
  }
  return folder;
}

FileRec* owned_file(Store& store, const AccountRec& acc, const std::string& id) {
  auto it = store.files.find(id);
  if (it == store.files.end() || it->second.owner != acc.user_id) return nullptr;
  return &it->second;
}

// A null, a non-string or an empty string all mean the root. Other ids are returned unchecked, so
// ownership still has to be tested.
std::string folder_or_root(const AccountRec& acc, const json& value) {
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  return acc.root_folder_id;
}

FolderRec& create_folder(Store& store, const AccountRec& acc, const std::string& parent, const std::string& name) {
  FolderRec f;
  f.id = new_id(store, "fold");
  f.name = name;
  f.parent_id = parent.empty() ? acc.root_folder_id : parent;
  f.owner = acc.user_id;
  f.created_at = f.updated_at = now_millis();
  // Copied because f, with its id, is moved away on the next line.
  auto id = f.id;
  auto& stored = store.folders[id] = std::move(f);
  record_change(store, "folder", id);
  return stored;
}

// Registers content under a key without touching the disk. The record, usage, key index and folder
// set are updated together, and erase_file undoes the same four.
FileRec& create_file(Store& store, const AccountRec& acc, const std::string& folder, const std::string& name,
                     const std::string& mime, const std::string& key, std::uint64_t size) {
  FileRec f;
  f.id = new_id(store, "file");
  f.name = name;
  f.folder_id = folder.empty() ? acc.root_folder_id : folder;
  f.owner = acc.user_id;
  f.mime = mime;
  f.key = key;
  f.size = size;
  f.created_at = f.updated_at = now_millis();
  auto id = f.id;
  auto& stored = store.files[id] = std::move(f);
  count_usage(store, stored.owner, static_cast<std::int64_t>(size));
  index_content(store, stored);
  store.files_by_folder[stored.folder_id].insert(id);
  record_change(store, "file", id);
  return stored;
}

std::uint64_t used_bytes(const Store& store, const AccountRec& acc) {
  auto it = store.used_by_owner.find(acc.user_id);
  return it == store.used_by_owner.end() ? 0 : it->second;
}

// Subtraction stops at zero, where the unsigned total would otherwise wrap: 50 used with a delta
// of -80 leaves 0. An owner not seen before starts at 0.
void count_usage(Store& store, const std::string& owner, std::int64_t delta) {
  std::uint64_t& used = store.used_by_owner[owner];
  used =
      delta < 0 ? used - std::min(used, static_cast<std::uint64_t>(-delta)) : used + static_cast<std::uint64_t>(delta);
}

void index_content(Store& store, const FileRec& f) { store.file_by_key[f.key] = f.id; }

void file_into_folder(Store& store, FileRec& f, const std::string& folder_id) {
  // Must run before folder_id is overwritten, since the old value names the set to leave. The
  // update time and the change entry are left to the caller.
  store.files_by_folder[f.folder_id].erase(f.id);
  f.folder_id = folder_id;
  store.files_by_folder[folder_id].insert(f.id);
}

const FileRec* file_with_content(const Store& store, const std::string& key) {
  auto id = store.file_by_key.find(key);
  if (id == store.file_by_key.end()) return nullptr;
  auto it = store.files.find(id->second);
  // An index entry can outlive a change of the file's key, so a key that is no longer the current
  // one gives null.
  return it == store.files.end() || it->second.key != key ? nullptr : &it->second;
}

}  // namespace kwd_test_service::detail
