#pragma once
// The page's file transfers: four async commands that answer when the transfer is over
// (upload_sync, upload_to_folder, replace_sync, download_sync) and two that only start work
// (upload_paths, download_to). Every transfer reports through "xfer-progress" events.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kwd_client_core/config.hpp"
#include "kwd_client_core/transfer.hpp"
#include "lib/router.hpp"

namespace korvane_drive_lib {

// Files of one upload_paths call (and of all calls together) that upload at the same time; the rest
// wait their turn. Every file's first "running" event still goes out when the command is called.
inline constexpr std::size_t UPLOAD_PATHS_PARALLEL = 4;

// The transfers as functions: each sends the transfer's events through app and, when the storage
// work returns, its final event. Errors are the code texts ("network", ...).
// An upload of upload_sync or upload_to_folder, as its detailed answer tells it.
struct SyncUpload {
  kwd_client_core::transfer::UploadedFile file;
  std::optional<std::string> folder_id;  // the folder the file went into (none: the account's top)
  std::vector<std::string> folders;      // upload_sync: the folders along relDir, in order
};

// Finds or creates the folders of rel_dir below root (none: the account's top), each looked up at
// most once, then uploads into the last of them. Fails with "folder_gone" only when the service
// refused a folder it no longer holds (root, or one along the way), so that no file was made.
std::expected<SyncUpload, std::string> upload_sync(App& app, const std::string& token, const std::string& abs_path,
                                                   const std::optional<std::string>& root, const std::string& rel_dir,
                                                   const std::string& name);
// Uploads into folder_id. Fails with "folder_gone" only when the upload was refused and folder_id
// is gone (unknown, or in the Trash, as a listing of it then tells).
std::expected<SyncUpload, std::string> upload_to_folder(App& app, const std::string& token, const std::string& abs_path,
                                                        const std::string& name,
                                                        const std::optional<std::string>& folder_id);
std::expected<void, std::string> replace_sync(App& app, const std::string& token, const std::string& file_id,
                                              const std::string& abs_path, const std::string& name);
// replace_sync that replaces only the version `guard` names (the one this computer last had); a
// refusal is no failure: the outcome names the version the account holds, and nothing was replaced.
std::expected<kwd_client_core::transfer::ReplaceOutcome, std::string> replace_sync_guarded(
    App& app, const std::string& token, const std::string& file_id, const std::string& abs_path,
    const std::string& name, const kwd_client_core::transfer::ReplaceGuard& guard);
// With `expect`, the destination is replaced only while it is still as `expect` says; otherwise the
// download is kept beside it under a free conflict-copy name (the answer says where). With
// `folder`, the download writes into that held folder (see transfer::download_file_in).
std::expected<kwd_client_core::transfer::DownloadPlacement, std::string> download_sync(
    App& app, const std::string& token, const std::string& file_id, const std::string& dest_path,
    const std::optional<kwd_client_core::transfer::DestinationExpectation>& expect,
    const kwd_client_core::transfer::HeldFolder* folder);

// Sends every file's first event, queues the uploads on the shared bounded pool and returns.
void upload_paths(App& app, const std::string& token, const std::vector<std::string>& paths,
                  const std::optional<std::string>& folder_id);
// Starts the download on the command pool (as background work) and returns.
void download_to(App& app, const std::string& token, const std::string& file_id, const std::string& dest_path);

// upload_sync, upload_to_folder, replace_sync, download_sync, upload_paths, download_to.
void register_transfer_commands(Router& router);

}  // namespace korvane_drive_lib
