// The store kept in the data folder between runs (Options::keep_store): read once at start, written
// after every request that may change it. The file is replaced whole: written under a fresh name
// beside it, then renamed over it.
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

}  // namespace

std::filesystem::path store_path(const State& st) { return st.data_dir / STORE_FILE; }

bool load_store(State& st, std::string& error) {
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
    st.store = std::move(s);
    if (auto secret = j.value("secret", std::string()); !secret.empty()) st.secret = secret;
  } catch (const std::exception& e) {
    error = "the kept store " + store_path(st).string() + " is not readable: " + e.what();
    return false;
  }
  return true;
}

void save_store(State& st) {
  std::string text;
  {
    std::lock_guard lock(st.mu);
    text = store_json(st).dump();
  }
  // One writer at a time, so that two requests finishing together never rename each other's file.
  static std::mutex write_mu;
  std::lock_guard write_lock(write_mu);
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
  }
}

}  // namespace kwd_test_service::detail
