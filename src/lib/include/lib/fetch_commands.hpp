#pragma once
// The two generic fetch commands: fetch one HTTP resource and save its body as a local file, written
// beside the destination as a new "<dest>.<random>.part" and renamed into place when complete. One attempt, no
// progress events; failures are plain texts (the HTTP client's or the operating system's).
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kwd_client_core/config.hpp"
#include "lib/router.hpp"

namespace korvane_drive_lib {

struct FetchRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is (POST only)
};

// The request of download_authed_to: an "http://" or "https://" path is fetched as is without the
// token, any other path is appended to the API base (no "/" added) with "Authorization: Bearer".
// A method equal to "post" in any letter case is a POST of body (or "{}") as application/json;
// anything else is a GET without a body.
FetchRequest authed_fetch_request(const kwd_client_core::config::CoreConfig& config, const std::string& token,
                                  const std::string& path, const std::string& method,
                                  const std::optional<std::string>& body);

// A GET of url with exactly the given headers. Fails when a header could not be sent as given: a
// name that is not an HTTP token, or a name or value holding CR, LF or NUL (which would smuggle in
// further header lines).
std::expected<FetchRequest, std::string> headers_fetch_request(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers);

// Sends the request once through a fresh client with default settings and streams a successful
// reply body to a new "<dest>.<random>.part" (created exclusively, never through a link), then
// renames that over dest_path. A failed request writes nothing; a failure after the ".part" file
// was created removes it.
std::expected<void, std::string> fetch_to_file(const FetchRequest& request, const std::string& dest_path);

std::expected<void, std::string> download_authed_to(const kwd_client_core::config::CoreConfig& config,
                                                    const std::string& token, const std::string& path,
                                                    const std::string& method, const std::optional<std::string>& body,
                                                    const std::string& dest_path);

std::expected<void, std::string> download_with_headers_to(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    const std::string& dest_path);

// download_authed_to, download_with_headers_to (async).
void register_fetch_commands(Router& router);

}  // namespace korvane_drive_lib
