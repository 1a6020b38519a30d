#pragma once
// Remote folders by name: find one under a parent (creating it when missing), and walk a local
// relative directory into nested remote folders with a caller-owned cache.
#include <cstdint>
#include <expected>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kwd_client_core/api.hpp"
#include "kwd_client_core/config.hpp"

namespace kwd_client_core::folders {

using config::CoreConfig;
using config::XferError;

struct FolderRec {
  std::string id;
  std::string name;
};

struct BrowseResp {
  std::vector<FolderRec> folders;  // absent key: empty
};

// A file as a folder's listing names it.
struct FileItem {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
};

// The files of a folder's listing (its folders are not kept).
struct FilesResp {
  std::vector<FileItem> files;  // absent key: empty
};

// Path key -> folder id. Key: the root id (empty without one), then "/" + text for every component
// taken ("/Photos", "/Photos/2024"; "R/Photos" under root R). Only ever added to.
using FolderCache = std::unordered_map<std::string, std::string>;

// The id of the first folder named exactly `name` under `parent` (none: the account's root), or of
// a folder created there when the listing has none. One attempt per request. FolderGone when the
// service refuses `parent` as unknown (404: deleted, or in the Trash); nothing was created then.
std::expected<std::string, XferError> find_or_create_folder(const CoreConfig& cfg, std::string_view token,
                                                            const std::optional<std::string>& parent,
                                                            std::string_view name);

// The folder named by `rel_dir` below `root`, found or created component by component through the
// cache. Empty components and "." are skipped; "/" (a leading separator) and ".." are looked up as
// folders of that very name. No component: `root` unchanged. With `along`, it also receives the ids
// of every folder along `rel_dir`, one per component taken, in order (none when none is taken).
std::expected<std::optional<std::string>, XferError> ensure_path(const CoreConfig& cfg, std::string_view token,
                                                                 const std::optional<std::string>& root,
                                                                 std::string_view rel_dir, FolderCache& folder_cache,
                                                                 std::vector<std::string>* along = nullptr);

// The files of the folder `folder` (none: the account's root), from one listing. One attempt.
std::expected<std::vector<FileItem>, XferError> list_files(const CoreConfig& cfg, std::string_view token,
                                                           const std::optional<std::string>& folder);

// Whether the service still holds the folder: false when a listing of it is refused as unknown
// (404: deleted, or in the Trash). One attempt; the listing itself is not read.
std::expected<bool, XferError> folder_exists(const CoreConfig& cfg, std::string_view token, std::string_view folder_id);

// The components of a relative directory as ensure_path takes them (texts before skipping).
std::vector<std::string> path_components(std::string_view rel_dir);

}  // namespace kwd_client_core::folders

namespace kwd_client_core::api {
template <>
std::optional<folders::FolderRec> read_record<folders::FolderRec>(std::istream& body);
template <>
std::optional<folders::BrowseResp> read_record<folders::BrowseResp>(std::istream& body);
template <>
std::optional<folders::FilesResp> read_record<folders::FilesResp>(std::istream& body);
}  // namespace kwd_client_core::api
