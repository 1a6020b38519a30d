/*
 * Downloads the answer to one HTTP request into a local file, for two router commands. One command
 * builds its request from the app's API base, a token, a path and a method; the other from a full
 * address and its own headers. Both builders produce a FetchRequest without touching the network;
 * fetch_to_file then sends it and hands the reply to save_body. Failures travel back as text
 * through std::expected, and a finished download answers JSON null.
 */
#include "lib/fetch_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kwd_client_core/api.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_client_core/save_body.hpp"

namespace korvane_drive_lib {

namespace {

namespace http = kwd_client_core::http;

std::string os_error_text(int err) { return std::strerror(err); }

bool starts_with_scheme(std::string_view path) { return path.starts_with("http://") || path.starts_with("https://"); }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// RFC 9110 token characters.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // The ranges are spelled out because the isalnum family depends on the locale. "X-Key" passes;
    // "X Key" fails at the space and "Key:" at the colon.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A CR or LF inside a value would end the header line and let the rest be read as another header.
bool has_line_break(std::string_view value) {
  // The length 3 is given because the literal holds a NUL: without it the view would end after
  // "\r\n" and a NUL in a value would go unnoticed.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Streams the body into a new "<dest>.<random>.part" beside dest, then renames that over dest.
std::expected<void, std::string> save_body(http::Response& reply, const std::string& dest_path) {
  // Being in dest's folder keeps both names on one file system, which rename needs, and dest keeps
  // its old content until the whole body is stored.
  auto part = kwd_client_core::fs_util::create_new_beside(dest_path, "part");
  if (!part) return std::unexpected(os_error_text(part.error()));
  auto saved = http::save_body(reply, *part);
  if (!saved) {
    if (saved.error().kind == http::SaveFailure::Kind::Body) return std::unexpected(saved.error().body.text);
    return std::unexpected(os_error_text(saved.error().os_error));
  }
  if (std::rename(part->path.c_str(), dest_path.c_str()) != 0) {
    // Kept before unlink, which may overwrite errno, so the caller gets the reason the rename
    // failed.
    const int error_number = errno;
    ::unlink(part->path.c_str());
    return std::unexpected(os_error_text(error_number));
  }
  return {};
}

}  // namespace

FetchRequest authed_fetch_request(const kwd_client_core::config::CoreConfig& config, const std::string& token,
                                  const std::string& path, const std::string& method,
                                  const std::optional<std::string>& body) {
  FetchRequest request;
  // A full address is used as given and gets no Authorization header; the token goes only with
  // requests built on api_base.
  if (starts_with_scheme(path)) {
    request.url = path;
  } else {
    request.url = config.api_base + path;
    request.headers.emplace_back("Authorization", kwd_client_core::api::bearer(token));
  }
  // Everything but POST, in any letter case, becomes a GET: "Post" sends "POST", while "put" sends
  // "GET" and its body is dropped.
  if (equals_ascii_nocase(method, "post")) {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    // A missing body becomes an empty JSON object; an empty string stays empty.
    request.body = body.value_or("{}");
  } else {
    request.method = "GET";
  }
  return request;
}

std::expected<FetchRequest, std::string> headers_fetch_request(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  FetchRequest request{"GET", url, {}, std::nullopt};
  // The first bad pair ends the whole request before anything is sent. The error names the header
  // but leaves out its value.
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return std::unexpected("invalid header name: " + name);
    if (has_line_break(value)) return std::unexpected("invalid value for header " + name);
    request.headers.emplace_back(name, value);
  }
  return request;
}

std::expected<void, std::string> fetch_to_file(const FetchRequest& request, const std::string& dest_path) {
  http::Client client(http::default_settings());
  http::Request req;
  req.method = request.method;
  req.url = request.url;
  req.headers = request.headers;
  if (request.body) req.body = std::string_view(*request.body);
  auto reply = client.exchange(req);
  if (!reply) return std::unexpected(http::describe(reply.error()));
  return save_body(*reply, dest_path);
}

std::expected<void, std::string> download_authed_to(const kwd_client_core::config::CoreConfig& config,
                                                    const std::string& token, const std::string& path,
                                                    const std::string& method, const std::optional<std::string>& body,
                                                    const std::string& dest_path) {
  return fetch_to_file(authed_fetch_request(config, token, path, method, body), dest_path);
}

std::expected<void, std::string> download_with_headers_to(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    const std::string& dest_path) {
  auto request = headers_fetch_request(url, headers);
  if (!request) return std::unexpected(request.error());
  return fetch_to_file(*request, dest_path);
}

void register_fetch_commands(Router& router) {
  router.add({"download_authed_to", Mode::Async, [](App& app, const Args& args) -> Answer {
                auto read = args.texts<3>({"token", "path", "method"});
                if (!read) return std::unexpected(read.error());
                const auto& [token, path, method] = *read;
                // Two layers: the outer one carries an argument error, the inner optional is empty
                // when no body was given.
                auto body = args.text_or_null("body");
                if (!body) return std::unexpected(body.error());
                auto dest = args.text("destPath");
                if (!dest) return std::unexpected(dest.error());
                auto done = download_authed_to(core_config(app), token, path, method, *body, *dest);
                if (!done) return std::unexpected(done.error());
                return Json(nullptr);
              }});

  router.add({"download_with_headers_to", Mode::Async, [](App&, const Args& args) -> Answer {
                auto url = args.text("url");
                if (!url) return std::unexpected(url.error());
                auto headers = args.text_map("headers");
                if (!headers) return std::unexpected(headers.error());
                auto dest = args.text("destPath");
                if (!dest) return std::unexpected(dest.error());
                auto done = download_with_headers_to(*url, *headers, *dest);
                if (!done) return std::unexpected(done.error());
                return Json(nullptr);
              }});
}

}  // namespace korvane_drive_lib
