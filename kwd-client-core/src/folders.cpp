/*
 * Finds, creates and lists storage folders through the HTTP API, and maps a relative directory
 * path to a folder id. Replies are parsed against the schemas below, which the read_record
 * specializations turn into plain records. ensure_path walks the path one component at a time,
 * asking find_or_create_folder for each level that the caller's FolderCache does not hold. Each
 * public function that talks to the server opens its own client, and failures come back as
 * XferError values.
 */
#include "kwd_client_core/folders.hpp"

#include <array>

#include "json_reader.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/http.hpp"

namespace kwd_client_core {

namespace {

using json::Field;
using json::Kind;
using json::Schema;

// The read_record functions fetch fields by their position here (0 id, 1 name, and 2 size for
// files), so a reordering has to be repeated there.
constexpr std::array FOLDER_FIELDS{Field{"id", Kind::Text, true}, Field{"name", Kind::Text, true}};
constexpr Schema FOLDER{FOLDER_FIELDS};
constexpr std::array BROWSE_FIELDS{Field{"folders", Kind::ListRecord, false, &FOLDER}};
constexpr Schema BROWSE{BROWSE_FIELDS};
constexpr std::array FILE_FIELDS{Field{"id", Kind::Text, true}, Field{"name", Kind::Text, true},
                                 Field{"size", Kind::U64, true}};
constexpr Schema FILE_ITEM{FILE_FIELDS};
constexpr std::array FILES_FIELDS{Field{"files", Kind::ListRecord, false, &FILE_ITEM}};
constexpr Schema FILES{FILES_FIELDS};

}  // namespace

// Gives nullopt when the body cannot be read as this schema; read_reply reports that as a Server
// error.
template <>
std::optional<folders::FolderRec> api::read_record<folders::FolderRec>(std::istream& body) {
  auto r = json::read(body, FOLDER);
  if (!r) return std::nullopt;
  return folders::FolderRec{r->take_text(0), r->take_text(1)};
}

template <>
std::optional<folders::BrowseResp> api::read_record<folders::BrowseResp>(std::istream& body) {
  auto r = json::read(body, BROWSE);
  if (!r) return std::nullopt;
  folders::BrowseResp out;
  for (json::Record& item : r->take_records(0)) out.folders.push_back({item.take_text(0), item.take_text(1)});
  return out;
}

template <>
std::optional<folders::FilesResp> api::read_record<folders::FilesResp>(std::istream& body) {
  auto r = json::read(body, FILES);
  if (!r) return std::nullopt;
  folders::FilesResp out;
  for (json::Record& item : r->take_records(0))
    out.files.push_back({item.take_text(0), item.take_text(1), item.number(2)});
  return out;
}

namespace folders {

namespace {
// A listing also holds every file of the folder (a few hundred bytes each), which is streamed past
// and never kept when folders are looked for: this lets a folder of some 200,000 files be listed,
// and still ends a reply that never does.
constexpr std::uint64_t LISTING_READ_LIMIT = 64ull << 20;

// GET of the folder's listing (none: the account's root).
http::Request listing_request(const CoreConfig& cfg, std::string_view token, const std::optional<std::string>& folder) {
  std::string url = cfg.api_base + "/storage/browse";
  // The id is escaped because it becomes part of a query string, where a character such as & would
  // end the value.
  if (folder) url += "?folderId=" + api::escape_url_value(*folder);
  return api::api_request("GET", std::move(url), token);
}

// Sends a request about a folder the caller names: a refusal with 404 means that folder is gone.
std::expected<http::Response, XferError> call_about(http::Client& client, const http::Request& request,
                                                    bool names_folder) {
  auto reply = client.exchange(request);
  if (reply) return std::move(*reply);
  // The error may hold the server's response or some other failure; get_if gives null for the
  // latter, which goes to map_api_error like any other refusal.
  const auto* refused = std::get_if<http::Response>(&reply.error());
  if (names_folder && refused != nullptr && refused->status() == 404) return std::unexpected(XferError::FolderGone);
  return std::unexpected(api::map_api_error(std::move(reply.error())));
}

// A reply read as record R, as api::call_for reads it.
template <class R>
std::expected<R, XferError> read_reply(http::Response& reply, std::uint64_t limit = http::BODY_READ_LIMIT) {
  http::BodyStreambuf buf(reply, limit);
  std::istream in(&buf);
  std::optional<R> record = api::read_record<R>(in);
  // Checked before the record: a reply cut off at the limit usually fails to parse too, and would
  // otherwise be reported as Server instead of Network.
  if (buf.too_long()) return std::unexpected(XferError::Network);
  if (!record || buf.failed()) return std::unexpected(XferError::Server);
  return std::move(*record);
}

}  // namespace

std::expected<std::vector<FileItem>, XferError> list_files(const CoreConfig& cfg, std::string_view token,
                                                           const std::optional<std::string>& folder) {
  http::Client client;
  // Goes through call_for rather than call_about, so the FolderGone mapping for a 404 made there
  // is not applied here.
  auto listing = api::call_for<FilesResp>(client, listing_request(cfg, token, folder), LISTING_READ_LIMIT);
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->files);
}

// Lists the parent's folders first and posts a new one only when no name matches. A listing that
// fails ends the call, so a folder is not created without knowing what is already there.
std::expected<std::string, XferError> find_or_create_folder(const CoreConfig& cfg, std::string_view token,
                                                            const std::optional<std::string>& parent,
                                                            std::string_view name) {
  http::Client client;
  auto listed = call_about(client, listing_request(cfg, token, parent), parent.has_value());
  if (!listed) return std::unexpected(listed.error());
  auto listing = read_reply<BrowseResp>(*listed, LISTING_READ_LIMIT);
  if (!listing) return std::unexpected(listing.error());
  // Names are compared byte for byte, so "Docs" and "docs" differ; with duplicates, the first one
  // listed wins.
  for (FolderRec& folder : listing->folders)
    if (folder.name == name) return std::move(folder.id);

  nlohmann::json body = nlohmann::json::object();
  body["name"] = name;
  body["parentId"] = api::id_or_null(parent);
  // Kept in a named variable because the request is given its address.
  const std::string text = api::body_text(body);
  // A 404 here also becomes FolderGone if a parent was named: it may have vanished after the
  // listing.
  auto made =
      call_about(client, api::api_request("POST", cfg.api_base + "/storage/folders", token, &text), parent.has_value());
  if (!made) return std::unexpected(made.error());
  auto created = read_reply<FolderRec>(*made);
  if (!created) return std::unexpected(created.error());
  return std::move(created->id);
}

// The status alone decides, so the listing's body is not parsed. Errors other than FolderGone are
// passed on rather than reported as false, since they do not show that the folder is missing.
std::expected<bool, XferError> folder_exists(const CoreConfig& cfg, std::string_view token,
                                             std::string_view folder_id) {
  http::Client client;
  auto listed = call_about(client, listing_request(cfg, token, std::string(folder_id)), true);
  if (listed) return true;
  if (listed.error() == XferError::FolderGone) return false;
  return std::unexpected(listed.error());
}

// Splits on "/", dropping empty and inner "." pieces but keeping ".." as it is: "./a//b/./c" gives
// ".", "a", "b", "c", and "/a" gives "/", "a".
std::vector<std::string> path_components(std::string_view rel_dir) {
  std::vector<std::string> out;
  std::string_view rest = rel_dir;
  if (rest.starts_with('/')) {
    out.emplace_back("/");
    while (rest.starts_with('/')) rest.remove_prefix(1);
  } else if (rest == "." || rest.starts_with("./")) {
    out.emplace_back(".");  // a current-directory component only at the very start
    // What is left is empty or starts with "/"; the loop skips the empty piece this makes.
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    const auto cut = rest.find('/');
    const std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (piece.empty() || piece == ".") continue;
    // Invalid UTF-8 is replaced here, so the name sent to the server and the one in the cache key
    // are the same text.
    out.push_back(fs_util::utf8_lossy(piece));
  }
  return out;
}

// Returns the id of the deepest folder, or root itself (possibly none) when rel_dir has no usable
// component. `along`, if given, gets one id appended per level, cached or not, and keeps those
// already reached if a later level fails.
std::expected<std::optional<std::string>, XferError> ensure_path(const CoreConfig& cfg, std::string_view token,
                                                                 const std::optional<std::string>& root,
                                                                 std::string_view rel_dir, FolderCache& folder_cache,
                                                                 std::vector<std::string>* along) {
  std::optional<std::string> folder = root;
  // Keys start with the root's id, so one cache can serve several roots: root "r1" with "a/b" uses
  // "r1/a" and then "r1/a/b".
  std::string key = root.value_or(std::string{});
  for (const std::string& text : path_components(rel_dir)) {
    // Skips the leading "." that path_components keeps, so "./a" and "a" share one key and one
    // folder.
    if (text.empty() || text == ".") continue;
    key += "/";
    key += text;
    // A hit is used without asking the server, so an entry for a folder deleted since then stays
    // in use until the cache's owner removes it.
    if (auto hit = folder_cache.find(key); hit != folder_cache.end()) {
      folder = hit->second;
    } else {
      auto id = find_or_create_folder(cfg, token, folder, text);
      if (!id) return std::unexpected(id.error());
      // Stored as soon as the level succeeds, so a retry after a deeper failure resumes from here.
      // The id is copied before the next line moves it away.
      folder_cache.emplace(key, *id);
      folder = std::move(*id);
    }
    if (along != nullptr) along->push_back(*folder);
  }
  return folder;
}

}  // namespace folders

}  // namespace kwd_client_core
