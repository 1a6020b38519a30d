// The local test service: a real HTTP server on 127.0.0.1 that plays the storage service (its JSON
// API under /api) and its object storage (pre-signed URLs under /obj/...), for tests and benchmarks.
//
// Usage from a GoogleTest (link the CMake target kwd_test_service):
//
//   auto svc = kwd_test_service::TestService::start();          // port 0: the OS picks one
//   auto acc = svc->add_account("tok-1");                          // bearer token "tok-1"
//   std::string docs = svc->add_folder("tok-1", acc.root_folder_id, "Docs");
//   std::string id = svc->add_file("tok-1", docs, "a.txt", "hello");
//   ... point the code under test at svc->api_base() ("http://127.0.0.1:PORT/api") ...
//   EXPECT_EQ(svc->file_content(id), "hello");
//   auto log = svc->requests_for("POST", "/api/storage/upload-url");
//   EXPECT_EQ(log.at(0).body, R"({"folderId":null,"mimeType":"text/plain","name":"a.txt","size":5})");
//   svc->inject({.method = "PUT", .path = "/obj/", .match = kwd_test_service::PathMatch::Prefix,
//                .action = kwd_test_service::fault::CloseBeforeReply{}, .count = 2});
//
// Every request is recorded (method, path, query, lower-cased headers, byte-exact body) before any
// fault applies, so retries show up in requests(); a delayed request is in it from the start of its
// wait, so a try that its client gave up on is counted too. Bodies of object PUTs are not kept: only their
// size (body_size). Paths in the log and in faults are URL paths as sent, including "/api".
//
// Standalone: the program kwd-test-service [--port N] [--demo] [--data DIR] prints
// "listening http://127.0.0.1:PORT" and serves until SIGINT/SIGTERM. Its admin endpoints (no token):
//   POST /__admin/faults   body: {"method":"GET","path":"/api/storage/browse","match":"exact|prefix|regex",
//                                 "count":1, "status":500,"body":"..."}   or instead of status/body one of
//                          "close":true | "cutAfter":K | "delayMs":MS | "editFile":ID,"content":"..."
//   GET  /__admin/requests (JSON array of recorded requests)   POST /__admin/reset (log and faults)
//   GET  /__admin/stats    -> {"connections":C,"requests":R}: connections accepted and requests
//                             served (admin requests not counted) since the start
//   POST /__admin/accounts {"token":"...","verified":true[,"email","password","secondFactor"]}
//                                                               -> {"token","userId","rootFolderId"}
//   POST /__admin/revoke {"token":"..."}                        -> {"revoked":true|false}
//   GET  /__admin/signed-url?method=GET&key=K                   -> {"url":...}
//   POST /__admin/files {"token","folderId"?,"name","content","mimeType"?} -> {"id"}
//   POST /__admin/versions {"fileId","content","label"?}         -> {"id"}
//   POST /__admin/update {"available":false} | {"available":true,"version":"1.2.0","notes":"..."}
// Update host: GET /dl/drive/latest.json is the update manifest (see UpdateOffer).
// Browser sign-in: GET /desktop-auth?port=P&state=S&code_challenge=C (outside /api, as the web site
// would) redirects at once to http://127.0.0.1:P/?state=S&code=CODE for the demo account (or, without
// it, the first account added); POST /api/auth/desktop/exchange {code, codeVerifier} then checks the
// S256 proof key.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kwd_test_service {

// Test-only fixture of the demo account that --demo (or Options::demo) seeds.
inline constexpr std::string_view demo_token = "demo-token";
inline constexpr std::string_view demo_email = "demo@korvane.example";
inline constexpr std::string_view demo_password = "demo-password";
// Second-factor code accepted for accounts that require one (see set_sign_in).
inline constexpr std::string_view demo_second_factor = "123456";
// A second demo account whose sign-in asks for demo_second_factor (same password as the demo).
inline constexpr std::string_view demo_mfa_token = "demo-mfa-token";
inline constexpr std::string_view demo_mfa_email = "mfa@korvane.example";

struct RecordedRequest {
  std::string method;
  std::string path;                                 // URL path as sent, without the query ("/api/storage/browse")
  std::string query;                                // raw query without "?" ("folderId=abc"), empty when none
  std::string target;                               // path + ("?" + query when there is one)
  std::multimap<std::string, std::string> headers;  // names lower-cased, values as sent
  std::string body;                                 // byte-exact; empty for object PUTs (see body_size)
  std::uint64_t body_size = 0;                      // bytes received in the body
  bool body_kept = true;                            // false for object PUTs, whose bytes went to disk only

  bool has_header(std::string_view lower_name) const;
  // First value of the header, or the empty text.
  std::string header(std::string_view lower_name) const;
};

enum class PathMatch { Exact, Prefix, Regex };

namespace fault {
// Answer this status and body instead of the route's reply.
struct Status {
  int status = 500;
  std::string body = R"({"message":"injected failure"})";
  std::string content_type = "application/json";
};
// Close the connection without sending any reply byte (a transport failure for the client).
struct CloseBeforeReply {};
// Send the route's real reply head (with its full Content-Length) but only the first `bytes` body
// bytes, then close the connection.
struct CutBodyAfter {
  std::uint64_t bytes = 0;
};
// Wait, then serve the request normally. The request is logged before the wait (an object PUT
// with body_size 0: its body is read only after the wait).
struct Delay {
  std::chrono::milliseconds duration{0};
};
// Another device changes a file's content (TestService::edit_file) as the request arrives, then the
// request is served normally: the account changes between two steps of the client's work.
struct EditFile {
  std::string file_id;
  std::string content;
};
// Answer 200 with a JSON body that goes on and on: `start`, then the byte 'a' again and again, up
// to `length` bytes in all (0: for ever), sent in chunks without a Content-Length. The body bytes the
// server got to send before the client stopped reading are added to *sent (when given).
struct EndlessBody {
  std::string start = R"({"url":")";
  std::uint64_t length = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
};
}  // namespace fault

using FaultAction = std::variant<fault::Status, fault::CloseBeforeReply, fault::CutBodyAfter, fault::Delay,
                                 fault::EditFile, fault::EndlessBody>;

struct Fault {
  std::string method;  // "GET", "PUT", ...; empty matches every method
  std::string path;    // matched against the URL path (no query), e.g. "/api/storage/confirm", "/obj/"
  PathMatch match = PathMatch::Exact;
  FaultAction action = fault::Status{};
  int count = 1;  // applies to the next `count` matching requests; 0 or less: until clear_faults()
  // Non-empty: only requests sent with "Authorization: Bearer <token>" match, so tests that share
  // one service and inject faults on the same path never see each other's faults.
  std::string token;
};

struct Options {
  std::uint16_t port = 0;          // 0: any free port
  bool demo = false;               // seed the demo account (demo_token, demo_email, ...)
  std::filesystem::path data_dir;  // empty: a fresh temporary folder, removed on destruction
  // With data_dir: the accounts, folders, files and requests are read from data_dir/store.json at
  // start and written there after every request that may change them, before it is answered, so
  // the next start finds them again, even after a kill (the demo account is then seeded only when
  // it is not there yet).
  bool keep_store = false;
  std::chrono::seconds url_lifetime{3600};       // lifetime of the pre-signed URLs it hands out
  std::uint64_t part_size = 8ull * 1024 * 1024;  // partSize of multipart uploads
  std::size_t threads = 32;                      // worker threads (one per open connection)
  // Non-empty (e.g. "http://127.0.0.1:8081"): pre-signed URLs point at a plain file server there
  // that serves and stores the data folder (objects as "/objects/<name>", parts as
  // "/parts/<name>/<n>"), so that transfers can be timed against a faster object store.
  std::string object_base;
};

// What the update manifest at /dl/drive/latest.json offers. Unavailable, it names the app's own
// version (no update). Its signatures are well formed but verify against no key.
struct UpdateOffer {
  bool available = true;
  std::string version = "1.2.0";
  std::string notes = "Faster uploads and a new transfers dock.";
  std::string date = "2026-12-01T09:00:00Z";
};

struct Account {
  std::string token;
  std::string user_id;
  std::string root_folder_id;
};

struct StoredFolder {
  std::string id;
  std::string name;
  std::string parent_id;  // empty for the root folder
};

struct StoredFile {
  std::string id;
  std::string name;
  std::string folder_id;
  std::string mime_type;
  std::uint64_t size = 0;
  std::string key;        // object key of the current content
  std::string dedup_key;  // content hash recorded through dedup-key, empty when none
  int version = 1;        // 1 + number of content replacements
};

struct StoredObject {
  std::string key;
  std::uint64_t size = 0;
};

class TestService {
 public:
  // Binds 127.0.0.1 and starts serving on background threads. Never returns null: it aborts the
  // test with a message on stderr when the port cannot be bound.
  static std::unique_ptr<TestService> start(Options options = {});
  ~TestService();  // stops serving, joins its threads, removes its temporary data folder
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  std::string api_base() const;  // base_url() + "/api"

  // Accounts. A missing or unknown bearer token gets 401, an unverified account 403.
  Account add_account(const std::string& token, bool verified = true);
  void set_verified(const std::string& token, bool verified);
  // E-mail and password sign-in for the account; a non-empty second_factor makes sign-in ask for it.
  void set_sign_in(const std::string& token, const std::string& email, const std::string& password,
                   const std::string& second_factor = {});

  // Revokes the bearer token: the account stays (files, sign-in) under a fresh token, and the old
  // one gets 401 from then on. False when no account has the token.
  bool revoke_token(const std::string& token);
  // Browser sign-in: non-empty, the /desktop-auth page sends the app this state instead of the one it
  // was given (a forged or mixed-up redirect). Empty restores the honest page.
  void set_browser_sign_in_state(const std::string& state);

  // Storage limit of the account (default 1 TiB): an upload-url or multipart create that would
  // pass it is answered 413 {"message":"Storage quota exceeded"}.
  void set_storage_limit(const std::string& token, std::uint64_t bytes);

  // A one-use browser sign-in code for the account, for POST /api/auth/desktop/exchange. With a
  // code_challenge (base64url of SHA-256 of the verifier) the exchange must bring the verifier.
  std::string add_sign_in_code(const std::string& token, const std::string& code_challenge = {});

  // Seeding. An empty parent/folder id means the account's root folder. Return the new id.
  std::string add_folder(const std::string& token, const std::string& parent_id, const std::string& name);
  std::string add_file(const std::string& token, const std::string& folder_id, const std::string& name,
                       std::string_view content, const std::string& mime_type = "application/octet-stream");
  // Replaces the file's content as another device would: the old content becomes its newest earlier
  // version, updatedAt moves on (always past the previous one) and the change feed lists it.
  // False when the file is unknown or trashed.
  bool edit_file(const std::string& file_id, std::string_view content);
  // Keeps `content` as the newest earlier version of the file (listed first under /versions), with
  // an optional label, made `age` before now. Returns the version id, empty when the file is unknown.
  std::string add_version(const std::string& file_id, std::string_view content, const std::string& label = {},
                          std::chrono::milliseconds age = {});
  // Makes "backup/have" answer that the account holds content with this hash.
  void add_content_hash(const std::string& token, const std::string& hash);

  // Inspection.
  std::optional<std::string> file_content(const std::string& file_id) const;  // reads from disk
  std::optional<StoredFile> file(const std::string& file_id) const;
  std::vector<StoredFile> files(const std::string& token) const;  // not trashed, any folder
  std::vector<StoredFolder> folders(const std::string& token) const;
  std::vector<StoredObject> objects() const;  // every stored object (parts excluded)
  std::filesystem::path object_path(const std::string& key) const;

  // A pre-signed URL for the object `key` (any key; PUT creates it) valid for `lifetime`,
  // e.g. for curl in benchmarks. method: "GET" or "PUT". A GET URL given the extra query parameter
  // response-content-disposition=<value> is answered with that Content-Disposition, as object stores
  // do for links that save rather than show.
  std::string signed_url(const std::string& method, const std::string& key,
                         std::chrono::seconds lifetime = std::chrono::seconds{3600}) const;

  void set_update_offer(UpdateOffer offer);

  // Connections accepted since the start (every client connection, admin ones included).
  std::uint64_t connections_accepted() const;
  // Closes every connection the server holds, as a server closes idle ones after its keep-alive
  // time (a request under way is cut too: call it between requests).
  void close_connections();

  // Request log.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view method, std::string_view path) const;
  void clear_requests();

  // Fault injection (see Fault). Faults are tried in the order added; the first match applies.
  void inject(Fault fault);
  void clear_faults();

  struct State;  // internal

 private:
  TestService() = default;
  std::unique_ptr<State> state_;
};

}  // namespace kwd_test_service
