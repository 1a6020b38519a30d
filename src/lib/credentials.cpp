#include "lib/credentials.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "lib/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"

namespace korvane_drive_lib {

namespace {

namespace fs = std::filesystem;

// The fixed temporary name earlier versions wrote the file under; what a failed save of theirs left
// there may hold a token.
constexpr const char* EARLIER_TEMP_NAME = "credentials.json.tmp";

// The container folder, made owner-only: a folder others could write into would let them swap the
// file. Missing parents are made as usual.
std::expected<void, std::string> make_private_folder(const fs::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (error) return std::unexpected(error.message());
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(platform::errno_text(errno));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(platform::errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(platform::errno_text(ENOTDIR));
  // One made open by an earlier version (under the umask) is closed now.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::chmod(folder.c_str(), 0700);
  return {};
}

// Removes what saves that died left beside credentials.json.
void remove_leftovers(const fs::path& container, const fs::path& target) {
  platform::remove_dead_temporaries(target);
  (void)::unlink((container / EARLIER_TEMP_NAME).c_str());  // never follows a link
}

}  // namespace

std::string credentials_json(std::string_view api_base, std::string_view token) {
  Json object = Json::object();
  object["api_base"] = std::string(api_base);
  object["token"] = std::string(token);
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, std::string> share_credentials(std::string_view api_base, std::string_view token) {
  auto container = fileprovider::group_container();
  if (!container) return std::unexpected(container.error());
  if (auto made = make_private_folder(*container); !made) return made;
  const auto target = *container / "credentials.json";
  // A new file of its own, owner-only before its first byte, renamed over the old one: a link or
  // file planted beside it is never written through.
  auto written = platform::write_private_file_atomic(target, credentials_json(api_base, token));
  if (!written) return written;
  remove_leftovers(*container, target);
  return {};
}

std::expected<void, std::string> clear_shared_credentials() {
  auto container = fileprovider::group_container();
  if (!container) return std::unexpected(container.error());
  const auto target = *container / "credentials.json";
  remove_leftovers(*container, target);
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(platform::errno_text(errno));
  return {};
}

}  // namespace korvane_drive_lib
