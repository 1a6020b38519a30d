#include "lib/credentials.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "lib/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"

namespace korvane_drive_lib {

std::string credentials_json(std::string_view api_base, std::string_view token) {
  Json object = Json::object();
  object["api_base"] = std::string(api_base);
  object["token"] = std::string(token);
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, std::string> share_credentials(std::string_view api_base, std::string_view token) {
  auto container = fileprovider::group_container();
  if (!container) return std::unexpected(container.error());
  std::error_code error;
  std::filesystem::create_directories(*container, error);
  if (error) return std::unexpected(error.message());
  const auto target = *container / "credentials.json";
  auto written =
      platform::write_file_via(target, *container / "credentials.json.tmp", credentials_json(api_base, token), 0600);
  if (!written) return written;
  (void)::chmod(target.c_str(), 0600);  // best effort; the file was made owner-only already
  return {};
}

std::expected<void, std::string> clear_shared_credentials() {
  auto container = fileprovider::group_container();
  if (!container) return std::unexpected(container.error());
  const auto target = *container / "credentials.json";
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(platform::errno_text(errno));
  return {};
}

}  // namespace korvane_drive_lib
