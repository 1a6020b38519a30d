// The download job: a file of the account into a new unfinished-download file beside its
// destination, which takes the destination's place (or, guarded, a place beside it) when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kwd_client_core/save_body.hpp"
#include "shared.hpp"

namespace kwd_client_core::transfer {

// Fetches a file's content over HTTP and puts it at a local destination in stages: ask the service
// for a download URL, stream the object into a temporary file, then rename that file to its final
// name. download_file opens the parent folder by path, while download_file_in works in a folder
// its caller holds; both meet in fetch_into. Jobs for one destination wait for each other through
// a process-wide table of busy keys. Both ends of the final rename go through one folder
// descriptor, so it stays within a single directory. A Content-Length that yields no number counts
// as a total of 0, which only progress reports see.
std::uint64_t parse_content_length(std::optional<std::string_view> value) {
  return http::parse_length(value).value_or(0);
}

namespace detail {

namespace {

using api::call;
using api::call_for;
using api::with_retries;

// Downloads to one destination share its temporary file, so they take turns within the process.
class DestinationLocks {
 public:
  // One turn at a key, given back by the destructor on every way out of the holder's scope. A copy
  // would release the key twice and could end another job's turn, hence no copying.
  class Held {
   public:
    Held(DestinationLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { owner_.release(key_); }

   private:
    DestinationLocks& owner_;
    std::string key_;
  };

  // Blocks without a time limit until nobody holds `key`. The check and the insertion happen under
  // one lock, so two waiters cannot both take a freed key.
  std::unique_ptr<Held> acquire(std::string key) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !busy_.contains(key); });
    busy_.emplace(key, true);
    return std::make_unique<Held>(*this, std::move(key));
  }

 private:
  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    // Waiters for different keys share this condition variable: waking just one could pick a job
    // whose key is still busy and leave the right one asleep.
    freed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  // Only a key's presence counts; the bool is never read.
  std::map<std::string, bool> busy_;
};

DestinationLocks& destination_locks() {
  static DestinationLocks locks;
  return locks;
}

// Makes different spellings of a path share one key: in /home/u, both "a.txt" and "docs/../a.txt"
// become "/home/u/a.txt". The work is on the text alone, so symbolic links are not resolved.
std::string destination_key(const std::string& dest) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(dest, ec);
  if (ec) return dest;
  return abs.lexically_normal().string();
}

struct Fetched {
  std::string name;  // in the download's folder
  std::uint64_t size = 0;
};

// One GET of the object into a new unfinished-download file beside the destination `name` in the
// folder `dir`; answers its name and size. Network when the body breaks off (retried by the caller);
// each try writes a file of its own.
std::expected<Fetched, XferError> fetch_once(http::Client& client, const std::string& url, int dir,
                                             std::string_view name, ProgressFn on_progress) {
  http::Request get;
  get.url = url;
  // The request comes before the temporary file, so a failed one leaves nothing on disk.
  auto reply = call(client, get);
  if (!reply) return std::unexpected(reply.error());
  auto temp = fs_util::create_new_in(dir, name, "kxpart");
  if (!temp) return std::unexpected(XferError::Io);
  const std::uint64_t total = parse_content_length(reply->header("Content-Length"));
  auto saved = http::save_body(*reply, *temp, [&](std::uint64_t done) { on_progress(done, total); });
  if (!saved) {
    return std::unexpected(saved.error().kind == http::SaveFailure::Kind::Body ? XferError::Network : XferError::Io);
  }
  return Fetched{std::move(temp->path), *saved};
}

// The object at `url` into the folder `folder` as the destination `dest` (see download_file_in).
std::expected<DownloadPlacement, XferError> fetch_into(http::Client& client, const std::string& url,
                                                       const HeldFolder& folder, const std::string& dest,
                                                       const std::optional<DestinationExpectation>& expect,
                                                       ProgressFn on_progress, const api::Sleeper& sleep) {
  const std::string name(name_of(dest));
  // Held until return, so the turn covers the fetch, the look at the destination and the rename.
  auto turn = destination_locks().acquire(destination_key(dest));
  auto fetched = with_retries(sleep, [&] { return fetch_once(client, url, folder.fd, name, on_progress); });
  if (!fetched) return std::unexpected(fetched.error());
  const std::string& temp = fetched->name;
  // Asked after the fetch, which may have taken long: the descriptor follows a folder that was
  // moved meanwhile, and the rename would succeed there. An empty in_place skips the check.
  if (folder.in_place && !folder.in_place()) {
    ::unlinkat(folder.fd, temp.c_str(), 0);
    return std::unexpected(XferError::Io);
  }
  if (!expect) {
    // Read under the temporary name, before the rename: afterwards another program could have put
    // its own file at `name`, and the stamp would describe that one.
    const std::optional<fs_util::FileStamp> placed = placed_stamp(folder.fd, temp);
    // rename() replaces an existing destination in one step; it is never removed first.
    if (::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) != 0) {
      ::unlinkat(folder.fd, temp.c_str(), 0);
      return std::unexpected(XferError::Io);
    }
    return DownloadPlacement{dest, false, fetched->size, placed};
  }
  auto placed = place_guarded(folder.fd, temp, fetched->size, dest, *expect);
  if (!placed) ::unlinkat(folder.fd, temp.c_str(), 0);
  return placed;
}

// The token goes with this request only; the GET in fetch_once carries just the URL. That URL is
// obtained once and serves all tries of the GET.
std::expected<std::string, XferError> download_url(http::Client& client, const CoreConfig& cfg, std::string_view token,
                                                   std::string_view file_id, const api::Sleeper& sleep) {
  const http::Request url_request = api::api_request("GET", file_url(cfg, file_id, "/download-url"), token);
  auto source = with_retries(sleep, [&] { return call_for<api::DownloadUrl>(client, url_request); });
  if (!source) return std::unexpected(source.error());
  return std::move(source->url);
}

}  // namespace

std::expected<DownloadPlacement, XferError> download_file(const CoreConfig& cfg, std::string_view token,
                                                          std::string_view file_id, const std::string& dest,
                                                          const std::optional<DestinationExpectation>& expect,
                                                          ProgressFn on_progress, const api::Sleeper& sleep) {
  http::Client client;
  auto url = download_url(client, cfg, token, file_id, sleep);
  if (!url) return std::unexpected(url.error());

  const std::filesystem::path dest_path(dest);
  fs_util::UniqueFd parent;
  if (dest_path.has_parent_path()) {
    std::error_code ignored;
    // The result is ignored because the open below decides: it fails if the folder is still
    // missing or is not a directory.
    std::filesystem::create_directories(dest_path.parent_path(), ignored);
    parent.reset(::open(dest_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return std::unexpected(XferError::Io);
  }
  // A bare name such as "a.txt" has no parent and is resolved against the current directory. The
  // descriptor is borrowed from `parent`, which must outlive the fetch.
  const HeldFolder folder{parent ? parent.get() : AT_FDCWD, {}};
  return fetch_into(client, *url, folder, dest, expect, on_progress, sleep);
}

std::expected<DownloadPlacement, XferError> download_file_in(const CoreConfig& cfg, std::string_view token,
                                                             std::string_view file_id, const HeldFolder& folder,
                                                             const std::string& dest,
                                                             const std::optional<DestinationExpectation>& expect,
                                                             ProgressFn on_progress, const api::Sleeper& sleep) {
  http::Client client;
  auto url = download_url(client, cfg, token, file_id, sleep);
  if (!url) return std::unexpected(url.error());
  return fetch_into(client, *url, folder, dest, expect, on_progress, sleep);
}

}  // namespace detail

}  // namespace kwd_client_core::transfer
