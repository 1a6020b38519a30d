// Internal state and routing of the test service, shared by the route files.
#pragma once

#include "kwd_test_service/service.hpp"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kwd_test_service::detail {

using json = nlohmann::json;

inline constexpr std::uint64_t kib = 1024;
inline constexpr std::uint64_t mib = 1024 * kib;
inline constexpr std::uint64_t gib = 1024 * mib;
inline constexpr std::uint64_t single_upload_limit = 5 * gib;

struct ShareRec {
  std::string token;
  std::optional<std::int64_t> expires_at;  // unix seconds
  std::string password;
};

struct MemberRec {
  std::string id;
  std::string account_id;
  std::string email;
  std::string name;
  std::string role;  // "VIEWER", "EDITOR"
  bool pending = false;
};

struct AccountRec {
  std::string token;
  std::string user_id;
  std::string root_folder_id;
  std::string email;
  std::string name;
  std::string password;
  std::string second_factor;  // non-empty: sign-in asks for it
  bool verified = true;
  std::uint64_t limit = 1024 * gib;
  std::set<std::string> content_hashes;
  json memories_settings = json{{"notify", false}, {"hideBefore", nullptr}, {"excludedFolderIds", json::array()}};
  bool mfa_pending_setup = false;
  int recovery_codes = 0;
  std::string ingest_alias;
  bool ingest_enabled = true;
  // Signature sends: a free plan with three sends a month and no credits until a test says otherwise.
  json signature_plan =
      json{{"isPro", false}, {"freeRemaining", 3}, {"freeAllowance", 3}, {"balance", 0}, {"envelopeCost", 1}};
};

struct FolderRec {
  std::string id;
  std::string name;
  std::string parent_id;  // empty only for a root folder
  std::string owner;      // user id
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool trashed = false;
  std::optional<ShareRec> share;
  std::vector<MemberRec> members;
};

struct VersionRec {
  std::string id;
  std::string key;
  std::uint64_t size = 0;
  std::int64_t at = 0;
  std::string label;  // shown beside the size; empty when none
};

struct FileRec {
  std::string id;
  std::string name;
  std::string folder_id;
  std::string owner;
  std::string mime;
  std::string key;
  std::uint64_t size = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool starred = false;
  bool trashed = false;
  std::string dedup_key;
  std::string thumb_key;             // object key of a thumbnail, empty when none
  std::vector<VersionRec> versions;  // earlier contents, oldest first
  std::optional<ShareRec> share;
  int version = 1;
};

// An upload URL handed out and not yet confirmed.
struct PendingUpload {
  std::string owner;
  std::string file_id;  // set for a content replacement
  std::string mime;
  std::uint64_t size = 0;
};

struct MultipartRec {
  std::string upload_id;
  std::string key;
  std::string owner;
  std::string mime;
  std::uint64_t size = 0;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
};

// One entry of the change feed, as it was when the change happened.
struct ChangeRec {
  std::int64_t seq = 0;
  std::string owner;
  json entry;  // type, op, id, name, parentId, updatedAt[, size]
};

struct SignInCode {
  std::string token;
  std::string code_challenge;  // base64url(SHA-256(verifier)); empty: not checked
};

// Everything the API knows; guarded by State::mu.
struct Store {
  std::map<std::string, AccountRec> accounts;  // by token
  std::map<std::string, FolderRec> folders;
  std::map<std::string, FileRec> files;
  std::map<std::string, PendingUpload> pending;     // by object key
  std::map<std::string, MultipartRec> multiparts;   // by upload id
  std::map<std::string, SignInCode> sign_in_codes;  // browser sign-in code -> account
  std::map<std::string, json> file_requests;        // by id; "owner" member is internal
  std::map<std::string, json> signatures;           // by id; "owner" member is internal
  std::map<std::string, std::string> mfa_tokens;    // pending second-factor token -> account token
  std::string browser_sign_in_state;                // non-empty: /desktop-auth answers this state instead
  std::vector<ChangeRec> changes;
  std::int64_t change_seq = 0;
  std::uint64_t next_id = 1;
  // Kept as files change, so that no request has to go through every file: the bytes each owner
  // stores (current contents and earlier versions), and the file that an object key was last made
  // the content of (checked against the file's key when read).
  std::map<std::string, std::uint64_t> used_by_owner;
  std::map<std::string, std::string> file_by_key;
  std::map<std::string, std::set<std::string>> files_by_folder;  // folder id -> ids of its files
};

struct ActiveFault {
  Fault fault;
  std::optional<std::regex> regex;
  int remaining = 0;  // <= 0: unlimited
};

class Router;

}  // namespace kwd_test_service::detail

namespace kwd_test_service {

struct TestService::State {
  Options options;
  std::filesystem::path data_dir;
  bool own_data_dir = false;
  std::string secret;  // HMAC key of the pre-signed URLs
  std::uint16_t port = 0;

  httplib::Server server;
  std::thread thread;

  mutable std::mutex mu;  // store
  detail::Store store;

  mutable std::mutex log_mu;
  std::deque<RecordedRequest> log;  // the newest requests (see append_log)

  mutable std::mutex fault_mu;
  std::vector<detail::ActiveFault> faults;

  std::unique_ptr<detail::Router> router;
  UpdateOffer update_offer;  // guarded by mu

  // Connections accepted and requests served (admin requests not counted), for benchmarks.
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> requests_served{0};
};

}  // namespace kwd_test_service

namespace kwd_test_service::detail {

using State = TestService::State;

// One API request being answered. Handlers run with State::mu held.
struct Call {
  Call(State& state, const httplib::Request& request, httplib::Response& response, const std::string& request_body,
       std::vector<std::string> groups)
      : st(state), req(request), res(response), body(request_body), args(std::move(groups)) {}

  State& st;
  const httplib::Request& req;
  httplib::Response& res;
  const std::string& body;
  std::vector<std::string> args;  // regex groups of the route
  AccountRec* account = nullptr;  // set for routes that need a signed-in account

  // Body parsed as JSON; a discarded value when it is not JSON (see body_ok()).
  const json& json_body();
  bool body_ok();
  std::string param(const std::string& name) const;  // decoded query value, empty when absent

 private:
  std::optional<json> parsed_;
};

enum class Auth { None, Account };

using RouteFn = std::function<void(Call&)>;

struct Route {
  std::string method;
  std::regex pattern;
  Auth auth = Auth::Account;
  RouteFn fn;
};

class Router {
 public:
  void add(std::string method, const std::string& pattern, RouteFn fn, Auth auth = Auth::Account);
  // The route for method and path, with its regex groups; nullptr when none.
  const Route* find(const std::string& method, const std::string& path, std::vector<std::string>& args) const;
  bool has_path(const std::string& path) const;

 private:
  std::vector<Route> routes_;
};

// Replies.
void reply_json(httplib::Response& res, int status, const json& value);
void reply_error(httplib::Response& res, int status, const std::string& message);

// Ids, time, stored objects.
std::string new_id(Store& store, std::string_view prefix);
// Stores an account (its token and user id set) with a fresh "My Drive" root folder of its own.
AccountRec& insert_account(Store& store, AccountRec acc);
std::string random_hex(std::size_t bytes);

// The store kept in the data folder (Options::keep_store). load_store leaves the store as it is when
// nothing is kept yet and answers false (with `error`) when the kept file cannot be read.
std::filesystem::path store_path(const State& st);
bool load_store(State& st, std::string& error);
void save_store(State& st);
std::int64_t now_seconds();
// Milliseconds since 1970, strictly increasing from call to call, so that every change has its
// own time stamp (the sync engine compares them for equality).
std::int64_t now_millis();
std::string iso_time(std::int64_t unix_millis);
std::filesystem::path object_file(const State& st, const std::string& key);
std::filesystem::path part_file(const State& st, const std::string& upload_id, std::uint32_t part);
// Removes what writes of objects and parts cut off by the death of an earlier run left in the data
// folder ("<object or part>.tmp-<hex>"): never renamed into place, so never part of the store.
void remove_unfinished_objects(const std::filesystem::path& data_dir);
std::optional<std::uint64_t> object_size(const State& st, const std::string& key);
bool write_object(const State& st, const std::string& key, std::string_view content);
std::optional<std::string> read_object(const State& st, const std::string& key);
std::string new_object_key(Store& store, const std::string& owner);

// Pre-signed URLs.
std::string sign(const State& st, const std::string& method, const std::string& key, const std::string& upload_id,
                 const std::string& part, std::int64_t expires);
std::string presigned_url(const State& st, const std::string& method, const std::string& key,
                          std::chrono::seconds lifetime, const std::string& upload_id = {}, std::uint32_t part = 0);

// Records as the API shows them.
json folder_json(const Store& store, const FolderRec& f);
bool is_root_folder(const Store& store, const std::string& id);
json file_json(const State& st, const FileRec& f);
// Appends the current state of a file or folder to the change feed; `removed` marks it deleted.
void record_change(Store& store, const std::string& kind, const std::string& id, bool removed = false);
// Folders and files below a folder (not the folder itself), at any depth.
void descendants(const Store& store, const std::string& folder_id, std::vector<std::string>& folders,
                 std::vector<std::string>& files);
// Removes a file and its stored objects for good.
void erase_file(State& st, const std::string& file_id);
AccountRec* account_by_user(Store& store, const std::string& user_id);

// Adds a request to the log, dropping the oldest beyond 200,000 (at a constant cost).
void append_log(State& st, RecordedRequest rec);

// Model helpers (State::mu held).
FolderRec* owned_folder(Store& store, const AccountRec& acc, const std::string& id);
// The caller's folder of that id when neither it nor a folder above it is in the Trash: one that
// new content may go into. Costs the folder's depth, never its size.
FolderRec* live_folder(Store& store, const AccountRec& acc, const std::string& id);
FileRec* owned_file(Store& store, const AccountRec& acc, const std::string& id);
// The folder id a request names: empty or null means the account's root.
std::string folder_or_root(const AccountRec& acc, const json& value);
FolderRec& create_folder(Store& store, const AccountRec& acc, const std::string& parent, const std::string& name);
FileRec& create_file(Store& store, const AccountRec& acc, const std::string& folder, const std::string& name,
                     const std::string& mime, const std::string& key, std::uint64_t size);
std::uint64_t used_bytes(const Store& store, const AccountRec& acc);
// The bytes an owner stores grow (or, negative, shrink) by delta.
void count_usage(Store& store, const std::string& owner, std::int64_t delta);
// The file's current content is now the object of its key.
void index_content(Store& store, const FileRec& f);
// Puts the file into the folder (its folder_id and the folder's index of files).
void file_into_folder(Store& store, FileRec& f, const std::string& folder_id);
// The file whose current content is the object `key`; null when none.
const FileRec* file_with_content(const Store& store, const std::string& key);

// Route groups.
void add_storage_routes(Router& r);
void add_multipart_routes(Router& r);
void add_folder_routes(Router& r);
void add_backup_routes(Router& r);
void add_telemetry_routes(Router& r);
void add_fetch_routes(Router& r);
void add_auth_routes(Router& r);
void add_memories_routes(Router& r);
void add_sharing_routes(Router& r);
void add_file_routes(Router& r);
void add_list_routes(Router& r);
void add_change_routes(Router& r);
void add_extra_routes(Router& r);
void add_signature_routes(Router& r);
// The test-only signature controls under /__admin/signatures/; false when the path is not one.
bool handle_signature_admin(State& st, const std::string& method, const std::string& path, const std::string& body,
                            httplib::Response& res);

// The download host (routes_updates.cpp; no store lock held by the caller): true when it answered.
bool serve_download_host(State& st, const httplib::Request& req, httplib::Response& res);
bool set_update_offer_from_json(State& st, const json& body);

// Object storage (no store lock held by the caller). `logged`: the request is in the log already
// (a delayed one is logged before its wait), so it is not logged again.
void serve_object(State& st, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                  RecordedRequest& rec, std::optional<std::uint64_t> cut_after, bool logged);
// Streams a stored object file as the reply body, cut after `cut_after` bytes when set.
bool stream_file_reply(httplib::Response& res, const std::filesystem::path& file, const std::string& content_type,
                       std::optional<std::uint64_t> cut_after);

// Checksums and archives.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t len);  // start at 0
struct ArchiveEntry {
  std::string name;  // path inside the archive, "/"-separated
  std::string key;   // object key of the content
};
// Writes a ZIP archive (stored entries) of the objects to `out`; false on an I/O failure.
bool write_zip(const State& st, const std::vector<ArchiveEntry>& entries, const std::filesystem::path& out);

// Seeding through the admin endpoints (files and earlier versions); true when the path was one of them.
bool handle_seeding_admin(State& st, const httplib::Request& req, httplib::Response& res, const std::string& path,
                          const std::string& body);
// Adds an earlier version with this content to a file (State::mu held); empty when the file is unknown.
std::string add_file_version(State& st, const std::string& file_id, std::string_view content, const std::string& label,
                             std::int64_t age_ms = 0);
// Another device's content change: the old content becomes the newest earlier version, updatedAt
// moves on and the feed lists the change. False for an unknown or trashed file. Holds no lock itself.
bool edit_file_content(State& st, const std::string& file_id, std::string_view content);

// Demo data.
void seed_demo(State& st);
std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

}  // namespace kwd_test_service::detail
