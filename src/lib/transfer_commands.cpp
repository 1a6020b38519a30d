#include "lib/transfer_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "kwd_client_core/folders.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/transfer.hpp"
#include "lib/executor.hpp"
#include "lib/xfer.hpp"

namespace korvane_drive_lib {

namespace {

namespace transfer = kwd_client_core::transfer;
namespace folders = kwd_client_core::folders;
namespace fs_util = kwd_client_core::fs_util;
using kwd_client_core::config::XferError;

constexpr const char* UPLOAD = "upload";
constexpr const char* DOWNLOAD = "download";
// The answer of a download below the sync folder's root that would be written outside it.
constexpr const char* OUTSIDE_ROOT = "outside_root";

// The one pool behind every upload_paths call: a drop of thousands of files opens at most
// UPLOAD_PATHS_PARALLEL connections. Never destroyed, since its workers may outlive main.
WorkPool& upload_pool() {
  static WorkPool* pool = new WorkPool(UPLOAD_PATHS_PARALLEL);
  return *pool;
}

// Ends an upload that failed: its final event; the error is the code text.
std::unexpected<std::string> fail_upload(App& app, const std::string& id, const std::string& name, XferError error) {
  emit(app, failed_event(id, name, UPLOAD, error));
  return std::unexpected(error_code(error));
}

// Ends an upload: its final event from the storage result; the answer is the new file's id.
std::expected<std::string, std::string> finish_upload(App& app, const std::string& id, const std::string& name,
                                                      const std::expected<transfer::UploadedFile, XferError>& result) {
  if (!result) return fail_upload(app, id, name, result.error());
  emit(app, done_event(id, name, UPLOAD, result->size, result->size));
  return result->id;
}

std::expected<void, std::string> finish_fixed(App& app, const std::string& id, const std::string& name,
                                              const char* kind, const std::expected<void, XferError>& result) {
  if (!result) {
    emit(app, failed_event(id, name, kind, result.error()));
    return std::unexpected(error_code(result.error()));
  }
  emit(app, done_event(id, name, kind, 1, 1));
  return {};
}

// The file a path the user chose names: a link they picked stands for its target, which is then
// read as any file is (never through a link). Files the app finds itself never follow links.
std::string chosen_file(const std::string& path) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

// One file of upload_paths, after its first event went out.
void upload_one_path(App& app, const std::string& token, const std::string& path,
                     const std::optional<std::string>& folder_id) {
  const std::string id = upload_id(path);
  const std::string name = display_name(path);
  UploadProgress progress(app, id, name);
  auto result = transfer::upload_auto(core_config(app), token, chosen_file(path), name, folder_id, progress);
  (void)finish_upload(app, id, name, result);
}

void download_one(App& app, const std::string& token, const std::string& file_id, const std::string& dest_path) {
  const std::string id = download_id(file_id);
  const std::string name = display_name(dest_path);
  DownloadProgress progress(app, id, name);
  auto result = transfer::download_file(core_config(app), token, file_id, dest_path, progress);
  (void)finish_fixed(app, id, name, DOWNLOAD, result);
}

// Puts a file's identity into an answer under the three keys given (nothing when it has none).
void put_identity(Json& answer, const std::optional<fs_util::FileIdentity>& identity, const char* ns_key,
                  const char* dev_key, const char* ino_key) {
  if (!identity) return;
  answer[ns_key] = identity->mtime_ns;
  answer[dev_key] = identity->dev;
  answer[ino_key] = identity->ino;
}

// upload_sync's and upload_to_folder's answer: the new file's id, or with `detail` what was sent
// and where (the folders along relDir only for upload_sync).
Answer upload_answer(const std::expected<SyncUpload, std::string>& r, bool detail, bool with_folders) {
  if (!r) return std::unexpected(r.error());
  if (!detail) return Json(r->file.id);
  Json answer{{"id", r->file.id},
              {"size", r->file.size},
              {"mtime", r->file.mtime},
              {"folderId", r->folder_id ? Json(*r->folder_id) : Json(nullptr)}};
  put_identity(answer, r->file.identity, "mtimeNs", "dev", "ino");
  if (with_folders) answer["folders"] = r->folders;
  return answer;
}

// The optional `detail` flag of the two upload commands: absent or null is false.
std::expected<bool, std::string> read_detail(const Args& args) {
  auto detail = args.boolean_or_null("detail");
  if (!detail) return std::unexpected(detail.error());
  return detail->value_or(false);
}

Answer to_answer(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Folders held only as anchors of *at calls are opened as paths (O_PATH): that needs no right to list
// them, so a folder that may be written and searched but not listed (mode 0333) still takes a
// download. A link is never followed (ENOTDIR, with O_DIRECTORY).
constexpr int ANCHOR_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The folder a download below the sync folder's root writes into, held open from the check that it
// lies inside the root to the download's rename, with the root and the names that lead to it.
struct FolderInside {
  fs_util::UniqueFd root;
  fs_util::UniqueFd folder;
  std::vector<std::string> names;  // from the root down to the folder

  // Whether the root still leads to the held folder by the same names, no link on the way: a folder
  // moved elsewhere while the download ran receives nothing.
  bool in_place() const {
    fs_util::UniqueFd at(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : names) {
      if (!at) return false;
      at.reset(::openat(at.get(), name.c_str(), ANCHOR_FLAGS | O_NOFOLLOW));
    }
    struct stat found {};
    struct stat held {};
    return at && ::fstat(at.get(), &found) == 0 && ::fstat(folder.get(), &held) == 0 && found.st_dev == held.st_dev &&
           found.st_ino == held.st_ino;
  }
};

// Makes sure dest lies below root without passing through a link or a file, creating the folders it
// needs: every part of the relative path must be a plain name (no "", "." or ".."; checked for the
// whole path before anything is created), and every folder on the way is opened without following a
// link, then made where it is missing. Nothing, with nothing created, when the path would leave root;
// otherwise dest's folder, held open.
std::optional<FolderInside> hold_inside(const std::string& root, const std::string& dest) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string prefix = base == "/" ? "/" : base + "/";
  if (base.empty() || !dest.starts_with(prefix) || dest.size() == prefix.size()) return std::nullopt;
  FolderInside inside;
  for (std::size_t start = prefix.size();;) {
    const std::size_t slash = dest.find('/', start);
    std::string part = dest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    inside.names.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  inside.names.pop_back();  // the file itself is the guard's matter
  // The root itself is the user's folder, opened as it is named.
  inside.root.reset(::open(base.c_str(), ANCHOR_FLAGS));
  if (!inside.root) return std::nullopt;
  inside.folder.reset(::fcntl(inside.root.get(), F_DUPFD_CLOEXEC, 0));
  for (const std::string& part : inside.names) {
    if (!inside.folder) return std::nullopt;
    const int at = inside.folder.get();
    int next = ::openat(at, part.c_str(), ANCHOR_FLAGS | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && (::mkdirat(at, part.c_str(), 0777) == 0 || errno == EEXIST)) {
      next = ::openat(at, part.c_str(), ANCHOR_FLAGS | O_NOFOLLOW);
    }
    inside.folder.reset(next);  // below zero: a link, a file, or a folder that cannot be made
  }
  if (!inside.folder) return std::nullopt;
  return inside;
}

// download_sync's optional guard: "expect" absent or null (replace whatever is there), "absent"
// (only where no file is), or "file" with expectSize and expectMtime (only that file), and
// optionally expectMtimeNs, expectDev and expectIno together (only that file, at that time).
std::expected<std::optional<transfer::DestinationExpectation>, std::string> read_expectation(const Args& args) {
  auto kind = args.text_or_null("expect");
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return std::optional<transfer::DestinationExpectation>{};
  if (**kind == "absent") return std::optional<transfer::DestinationExpectation>{{.absent = true}};
  if (**kind != "file") {
    return std::unexpected("invalid args `expect` for command `download_sync`: expected \"absent\", \"file\" or null");
  }
  auto size = args.u64_or_null("expectSize");
  if (!size) return std::unexpected(size.error());
  auto mtime = args.u64_or_null("expectMtime");
  if (!mtime) return std::unexpected(mtime.error());
  if (!*size || !*mtime) {
    return std::unexpected(
        "invalid args `expectSize` for command `download_sync`: \"file\" needs expectSize and expectMtime");
  }
  transfer::DestinationExpectation expect{.absent = false, .size = **size, .mtime = **mtime, .identity = {}};
  auto ns = args.u64_or_null("expectMtimeNs");
  if (!ns) return std::unexpected(ns.error());
  auto dev = args.u64_or_null("expectDev");
  if (!dev) return std::unexpected(dev.error());
  auto ino = args.u64_or_null("expectIno");
  if (!ino) return std::unexpected(ino.error());
  const int given = (*ns ? 1 : 0) + (*dev ? 1 : 0) + (*ino ? 1 : 0);
  if (given != 0 && given != 3) {
    return std::unexpected(
        "invalid args `expectIno` for command `download_sync`: expectMtimeNs, expectDev and expectIno go together");
  }
  if (given == 3) {
    if (**ns >= 1'000'000'000) {
      return std::unexpected("invalid args `expectMtimeNs` for command `download_sync`: not below 1000000000");
    }
    expect.identity = fs_util::FileIdentity{static_cast<std::uint32_t>(**ns), **dev, **ino};
  }
  return std::optional<transfer::DestinationExpectation>{expect};
}

}  // namespace

std::expected<SyncUpload, std::string> upload_sync(App& app, const std::string& token, const std::string& abs_path,
                                                   const std::optional<std::string>& root, const std::string& rel_dir,
                                                   const std::string& name) {
  const std::string id = upload_id(abs_path);
  // A cache of the call's own: each folder along relDir is listed once. What a run has found already,
  // its caller passes as root (the page's engine keeps the ids the answers name, for the run).
  folders::FolderCache cache;
  std::vector<std::string> along;
  auto folder = folders::ensure_path(core_config(app), token, root, rel_dir, cache, &along);
  if (!folder) return fail_upload(app, id, name, folder.error());
  auto sent = upload_to_folder(app, token, abs_path, name, *folder);
  if (!sent) return sent;
  sent->folders = std::move(along);
  return sent;
}

std::expected<SyncUpload, std::string> upload_to_folder(App& app, const std::string& token, const std::string& abs_path,
                                                        const std::string& name,
                                                        const std::optional<std::string>& folder_id) {
  const std::string id = upload_id(abs_path);
  UploadProgress progress(app, id, name);
  auto result = transfer::upload_auto(core_config(app), token, abs_path, name, folder_id, progress);
  // A refusal (the service's 404 reads as "server") may mean that the folder went to the Trash
  // meanwhile: only then may a caller send the file again by its path, never after another failure
  // (the file may have been made, its reply lost).
  if (!result && folder_id && result.error() == XferError::Server) {
    auto exists = folders::folder_exists(core_config(app), token, *folder_id);
    if (exists && !*exists) result = std::unexpected(XferError::FolderGone);
  }
  auto done = finish_upload(app, id, name, result);
  if (!done) return std::unexpected(done.error());
  return SyncUpload{*result, folder_id, {}};
}

std::expected<void, std::string> replace_sync(App& app, const std::string& token, const std::string& file_id,
                                              const std::string& abs_path, const std::string& name) {
  const std::string id = upload_id(abs_path);
  UploadProgress progress(app, id, name);
  auto result = transfer::replace_file(core_config(app), token, file_id, abs_path, name, progress);
  return finish_fixed(app, id, name, UPLOAD, result);
}

std::expected<transfer::ReplaceOutcome, std::string> replace_sync_guarded(App& app, const std::string& token,
                                                                          const std::string& file_id,
                                                                          const std::string& abs_path,
                                                                          const std::string& name,
                                                                          const transfer::ReplaceGuard& guard) {
  const std::string id = upload_id(abs_path);
  UploadProgress progress(app, id, name);
  bool reported = false;
  auto on_progress = [&](std::uint64_t done, std::uint64_t total) {
    reported = true;
    progress(done, total);
  };
  auto result = transfer::replace_file_guarded(core_config(app), token, file_id, abs_path, name, guard, on_progress);
  if (!result) {
    emit(app, failed_event(id, name, UPLOAD, result.error()));
    return std::unexpected(error_code(result.error()));
  }
  if (result->replaced) {
    emit(app, done_event(id, name, UPLOAD, 1, 1));
  } else if (reported) {
    // Bytes went up but were not made the file's content: the row ends, the caller decides what next.
    emit(app, failed_event(id, name, UPLOAD, XferError::Server));
  }
  return *result;
}

std::expected<transfer::DownloadPlacement, std::string> download_sync(
    App& app, const std::string& token, const std::string& file_id, const std::string& dest_path,
    const std::optional<transfer::DestinationExpectation>& expect, const transfer::HeldFolder* folder) {
  const std::string id = download_id(file_id);
  const std::string name = display_name(dest_path);
  DownloadProgress progress(app, id, name);
  const auto cfg = core_config(app);
  std::expected<transfer::DownloadPlacement, XferError> result;
  if (folder != nullptr) {
    result = transfer::download_file_in(cfg, token, file_id, *folder, dest_path, expect, progress);
  } else if (expect) {
    result = transfer::download_file_guarded(cfg, token, file_id, dest_path, *expect, progress);
  } else if (auto done = transfer::download_file(cfg, token, file_id, dest_path, progress); done) {
    result = transfer::DownloadPlacement{dest_path, false, 0};
  } else {
    result = std::unexpected(done.error());
  }
  if (!result) {
    emit(app, failed_event(id, name, DOWNLOAD, result.error()));
    return std::unexpected(error_code(result.error()));
  }
  emit(app, done_event(id, name, DOWNLOAD, 1, 1));
  return *result;
}

void upload_paths(App& app, const std::string& token, const std::vector<std::string>& paths,
                  const std::optional<std::string>& folder_id) {
  for (const std::string& path : paths) {
    const std::string id = upload_id(path);
    const std::string name = display_name(path);
    // The page shows every file at once, also those that wait for a free worker.
    emit(app, running_event(id, name, UPLOAD, 0, 0));
    const bool queued = upload_pool().submit(
        app.executor, [&app, token, path, folder_id] { upload_one_path(app, token, path, folder_id); });
    // No thread could be started for it: end the row instead of leaving it running forever.
    if (!queued) emit(app, failed_event(id, name, UPLOAD, XferError::Io));
  }
}

void download_to(App& app, const std::string& token, const std::string& file_id, const std::string& dest_path) {
  const bool started =
      app.executor.run_background([&app, token, file_id, dest_path] { download_one(app, token, file_id, dest_path); });
  if (!started) {
    emit(app, failed_event(download_id(file_id), display_name(dest_path), DOWNLOAD, XferError::Io));
  }
}

void register_transfer_commands(Router& router) {
  router.add({"upload_sync", Mode::Async, [](App& app, const Args& args) -> Answer {
                auto read = args.texts<4>({"token", "absPath", "relDir", "name"});
                if (!read) return std::unexpected(read.error());
                const auto& [token, abs_path, rel_dir, name] = *read;
                auto root = args.text_or_null("folderId");
                if (!root) return std::unexpected(root.error());
                auto detail = read_detail(args);
                if (!detail) return std::unexpected(detail.error());
                return upload_answer(upload_sync(app, token, abs_path, *root, rel_dir, name), *detail, true);
              }});

  router.add({"upload_to_folder", Mode::Async, [](App& app, const Args& args) -> Answer {
                auto read = args.texts<3>({"token", "absPath", "name"});
                if (!read) return std::unexpected(read.error());
                const auto& [token, abs_path, name] = *read;
                auto folder_id = args.text_or_null("folderId");
                if (!folder_id) return std::unexpected(folder_id.error());
                auto detail = read_detail(args);
                if (!detail) return std::unexpected(detail.error());
                return upload_answer(upload_to_folder(app, token, abs_path, name, *folder_id), *detail, false);
              }});

  router.add({"replace_sync", Mode::Async, [](App& app, const Args& args) -> Answer {
                auto read = args.texts<4>({"token", "fileId", "absPath", "name"});
                if (!read) return std::unexpected(read.error());
                const auto& [token, file_id, abs_path, name] = *read;
                // With "expectUpdatedAt" (and optionally "expectSize"): only that version is replaced.
                auto expected_at = args.text_or_null("expectUpdatedAt");
                if (!expected_at) return std::unexpected(expected_at.error());
                auto expected_size = args.u64_or_null("expectSize");
                if (!expected_size) return std::unexpected(expected_size.error());
                if (!*expected_at) return to_answer(replace_sync(app, token, file_id, abs_path, name));
                const transfer::ReplaceGuard guard{**expected_at, *expected_size};
                auto outcome = replace_sync_guarded(app, token, file_id, abs_path, name, guard);
                if (!outcome) return std::unexpected(outcome.error());
                Json answer{{"replaced", outcome->replaced}};
                if (outcome->current) {
                  answer["updatedAt"] = outcome->current->updated_at;
                  answer["size"] = outcome->current->size;
                }
                // What went up, as read: the caller records these rather than its scan's.
                if (outcome->replaced) {
                  answer["sentSize"] = outcome->sent_size;
                  answer["sentMtime"] = outcome->sent_mtime;
                  put_identity(answer, outcome->sent_identity, "sentMtimeNs", "sentDev", "sentIno");
                }
                return answer;
              }});

  router.add({"download_sync", Mode::Async, [](App& app, const Args& args) -> Answer {
                auto read = args.texts<3>({"token", "fileId", "destPath"});
                if (!read) return std::unexpected(read.error());
                const auto& [token, file_id, dest] = *read;
                auto expect = read_expectation(args);
                if (!expect) return std::unexpected(expect.error());
                auto root = args.text_or_null("root");
                if (!root) return std::unexpected(root.error());
                // The sync folder's downloads never follow a link (or a "..") out of the folder, and
                // write into the folder they checked, whatever becomes of its path meanwhile.
                std::optional<FolderInside> inside;
                if (*root) {
                  inside = hold_inside(**root, dest);
                  if (!inside) return std::unexpected(std::string(OUTSIDE_ROOT));
                }
                std::optional<transfer::HeldFolder> held;
                if (inside) held = transfer::HeldFolder{inside->folder.get(), [&] { return inside->in_place(); }};
                auto placed = download_sync(app, token, file_id, dest, *expect, held ? &*held : nullptr);
                if (!placed) {
                  // A folder that left the root while the download ran is not written into.
                  if (inside && !inside->in_place()) return std::unexpected(std::string(OUTSIDE_ROOT));
                  return std::unexpected(placed.error());
                }
                if (!*expect) return Json(nullptr);
                Json answer{{"path", placed->path}, {"keptBeside", placed->kept_beside}, {"size", placed->size}};
                // The file it put in place, where its file system tells it apart from a later one.
                if (placed->placed && placed->placed->identity) {
                  answer["mtime"] = placed->placed->mtime_seconds();
                  put_identity(answer, placed->placed->identity, "mtimeNs", "dev", "ino");
                }
                return answer;
              }});

  router.add({"upload_paths", Mode::Thread, [](App& app, const Args& args) -> Answer {
                auto token = args.text("token");
                if (!token) return std::unexpected(token.error());
                auto paths = args.text_array("paths");
                if (!paths) return std::unexpected(paths.error());
                auto folder_id = args.text_or_null("folderId");
                if (!folder_id) return std::unexpected(folder_id.error());
                upload_paths(app, *token, *paths, *folder_id);
                return Json(nullptr);
              }});

  router.add({"download_to", Mode::Thread, [](App& app, const Args& args) -> Answer {
                auto read = args.texts<3>({"token", "fileId", "destPath"});
                if (!read) return std::unexpected(read.error());
                const auto& [token, file_id, dest] = *read;
                download_to(app, token, file_id, dest);
                return Json(nullptr);
              }});
}

}  // namespace korvane_drive_lib
