// The store kept in the data folder between runs (Options::keep_store): read once at start, written
// after every request that may change it and before that request is answered. The file is replaced
// whole: written and flushed to disk under a fresh name beside it, then renamed over it, so a run
// killed at any point leaves either the old store or the new one, never a torn one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal.hpp"

namespace kwd_test_service::detail {

void to_json(json& j, const ShareRec& r) {
  j = json{{"token", r.token}, {"password", r.password}};
  if (r.expires_at) j["expires_at"] = *r.expires_at;
}
void from_json(const json& j, ShareRec& r) {
  r.token = j.value("token", "");
  r.password = j.value("password", "");
  if (auto it = j.find("expires_at"); it != j.end() && it->is_number_integer()) r.expires_at = it->get<std::int64_t>();
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MemberRec, id, account_id, email, name, role, pending)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AccountRec, token, user_id, root_folder_id, email, name, password,
                                                second_factor, verified, limit, content_hashes, memories_settings,
                                                mfa_pending_setup, recovery_codes, ingest_alias, ingest_enabled,
                                                signature_plan)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(VersionRec, id, key, size, at, label)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PendingUpload, owner, file_id, mime, size)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MultipartRec, upload_id, key, owner, mime, size, part_size, part_count)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ChangeRec, seq, owner, entry)

namespace {

void read_share(const json& j, std::optional<ShareRec>& share) {
  if (auto it = j.find("share"); it != j.end() && it->is_object()) share = it->get<ShareRec>();
}

}  // namespace

void to_json(json& j, const FolderRec& r) {
  j = json{{"id", r.id},
           {"name", r.name},
           {"parent_id", r.parent_id},
           {"owner", r.owner},
           {"created_at", r.created_at},
           {"updated_at", r.updated_at},
           {"trashed", r.trashed},
           {"members", r.members}};
  if (r.share) j["share"] = *r.share;
}
void from_json(const json& j, FolderRec& r) {
  const FolderRec d;
  r.id = j.value("id", d.id);
  r.name = j.value("name", d.name);
  r.parent_id = j.value("parent_id", d.parent_id);
  r.owner = j.value("owner", d.owner);
  r.created_at = j.value("created_at", d.created_at);
  r.updated_at = j.value("updated_at", d.updated_at);
  r.trashed = j.value("trashed", d.trashed);
  r.members = j.value("members", d.members);
  read_share(j, r.share);
}

void to_json(json& j, const FileRec& r) {
  j = json{{"id", r.id},
           {"name", r.name},
           {"folder_id", r.folder_id},
           {"owner", r.owner},
           {"mime", r.mime},
           {"key", r.key},
           {"size", r.size},
           {"created_at", r.created_at},
           {"updated_at", r.updated_at},
           {"starred", r.starred},
           {"trashed", r.trashed},
           {"dedup_key", r.dedup_key},
           {"thumb_key", r.thumb_key},
           {"versions", r.versions},
           {"version", r.version}};
  if (r.share) j["share"] = *r.share;
}
void from_json(const json& j, FileRec& r) {
  const FileRec d;
  r.id = j.value("id", d.id);
  r.name = j.value("name", d.name);
  r.folder_id = j.value("folder_id", d.folder_id);
  r.owner = j.value("owner", d.owner);
  r.mime = j.value("mime", d.mime);
  r.key = j.value("key", d.key);
  r.size = j.value("size", d.size);
  r.created_at = j.value("created_at", d.created_at);
  r.updated_at = j.value("updated_at", d.updated_at);
  r.starred = j.value("starred", d.starred);
  r.trashed = j.value("trashed", d.trashed);
  r.dedup_key = j.value("dedup_key", d.dedup_key);
  r.thumb_key = j.value("thumb_key", d.thumb_key);
  r.versions = j.value("versions", d.versions);
  r.version = j.value("version", d.version);
  read_share(j, r.share);
}

namespace {

constexpr const char* STORE_FILE = "store.json";
constexpr int STORE_FORMAT = 1;

json store_json(const State& st) {
  const Store& s = st.store;
  return json{{"format", STORE_FORMAT},     {"secret", st.secret},
              {"accounts", s.accounts},     {"folders", s.folders},
              {"files", s.files},           {"pending", s.pending},
              {"multiparts", s.multiparts}, {"file_requests", s.file_requests},
              {"signatures", s.signatures}, {"changes", s.changes},
              {"change_seq", s.change_seq}, {"next_id", s.next_id}};
}

// What the store keeps beside the records, so that no request walks every file: made again from the
// records, as the requests that changed them made it (a file's bytes count its earlier versions).
void index_files(Store& s) {
  s.used_by_owner.clear();
  s.file_by_key.clear();
  s.files_by_folder.clear();
  for (const auto& [id, f] : s.files) {
    std::uint64_t bytes = f.size;
    for (const VersionRec& v : f.versions) bytes += v.size;
    count_usage(s, f.owner, static_cast<std::int64_t>(bytes));
    index_content(s, f);
    s.files_by_folder[f.folder_id].insert(id);
  }
}

// Temporary files of a run that was killed while it saved: never renamed, so never the store.
void remove_unfinished_saves(const std::filesystem::path& dir) {
  const std::string prefix = std::string(STORE_FILE) + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".tmp")) std::filesystem::remove(entry.path(), ec);
  }
}

// The rename itself is kept once the folder's entry is on disk.
void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path store_path(const State& st) { return st.data_dir / STORE_FILE; }

bool load_store(State& st, std::string& error) {
  remove_unfinished_saves(st.data_dir);
  std::ifstream in(store_path(st), std::ios::binary);
  if (!in) return true;  // nothing kept yet
  std::ostringstream text;
  text << in.rdbuf();
  json j = json::parse(text.str(), nullptr, false);
  if (!j.is_object() || j.value("format", 0) != STORE_FORMAT) {
    error = "the kept store " + store_path(st).string() + " is not readable";
    return false;
  }
  try {
    Store s;
    s.accounts = j.at("accounts").get<decltype(s.accounts)>();
    s.folders = j.at("folders").get<decltype(s.folders)>();
    s.files = j.at("files").get<decltype(s.files)>();
    s.pending = j.value("pending", decltype(s.pending){});
    s.multiparts = j.value("multiparts", decltype(s.multiparts){});
    s.file_requests = j.value("file_requests", decltype(s.file_requests){});
    s.signatures = j.value("signatures", decltype(s.signatures){});
    s.changes = j.value("changes", decltype(s.changes){});
    s.change_seq = j.value("change_seq", std::int64_t{0});
    s.next_id = j.value("next_id", std::uint64_t{1});
    index_files(s);
    st.store = std::move(s);
    if (auto secret = j.value("secret", std::string()); !secret.empty()) st.secret = secret;
  } catch (const std::exception& e) {
    error = "the kept store " + store_path(st).string() + " is not readable: " + e.what();
    return false;
  }
  return true;
}

void save_store(State& st) {
  // One save at a time, the copy taken inside it: saves land in the order their copies were taken, so
  // an older copy never replaces a newer one that a request was already answered on.
  static std::mutex write_mu;
  std::lock_guard write_lock(write_mu);
  std::string text;
  {
    std::lock_guard lock(st.mu);
    text = store_json(st).dump();
  }
  const std::filesystem::path target = store_path(st);
  const std::filesystem::path temp = st.data_dir / (std::string(STORE_FILE) + "." + random_hex(8) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "kwd-test-service: cannot keep the store: %s\n", std::strerror(errno));
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  std::error_code ec;
  if (!written) {
    std::fprintf(stderr, "kwd-test-service: cannot keep the store: the write failed\n");
    std::filesystem::remove(temp, ec);
    return;
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::fprintf(stderr, "kwd-test-service: cannot keep the store: %s\n", ec.message().c_str());
    std::filesystem::remove(temp, ec);
    return;
  }
  sync_folder(st.data_dir);
}

}  // namespace kwd_test_service::detail
