/*
 * Decides which URLs a frame may load by matching them against the source list of a content
 * security policy. A caller takes the list out of the policy text with policy_directive and hands
 * it to navigation_allowed, which lets through the program's own pages, two about: pages and the
 * PDF viewer before it consults the list. The URL is split once, and each source is then tried
 * until one admits it. The pieces are views into the caller's strings, so those must outlive them.
 */
#include "shell/core/web_policy.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "shell/core/bridge.hpp"

namespace korvane_drive_lib::shell {
namespace {

// Folds ASCII letters only, so comparisons do not depend on the locale and other bytes must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view default_port(std::string_view scheme) {
  if (iequals(scheme, "https")) return "443";
  if (iequals(scheme, "http")) return "80";
  return {};
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

struct Url {
  std::string_view scheme;
  std::string_view host;
  std::string_view port;  // the default port of the scheme when none is written
  std::string_view path;  // "/" when none is written
};

// Splits an http(s) URL; nothing for any other kind, or one whose authority is malformed.
std::optional<Url> split_url(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Url out;
  out.scheme = url.substr(0, colon);
  if (!iequals(out.scheme, "http") && !iequals(out.scheme, "https")) return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  out.path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  out.path = out.path.substr(0, out.path.find_first_of("?#"));
  if (out.path.empty()) out.path = "/";
  // A normalised URL's authority holds nothing else; anything more could be read two ways.
  const auto authority_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@[]%").find(c) != std::string_view::npos;
  };
  if (!std::ranges::all_of(authority, authority_char)) return std::nullopt;
  // User information ends at the last "@", so "a@b@c" has the host "c".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {  // an IPv6 literal keeps its brackets as its host
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && !authority.starts_with(':')) return std::nullopt;
    out.port = authority.empty() ? std::string_view() : authority.substr(1);
  } else {
    // The first colon ends the host. In "a:1:2" the port becomes "1:2", which then fails the digit
    // check, so the URL is refused.
    const auto port_at = authority.find(':');
    out.host = authority.substr(0, port_at);
    out.port = port_at == std::string_view::npos ? std::string_view() : authority.substr(port_at + 1);
  }
  if (out.host.empty()) return std::nullopt;
  if (out.port.empty()) {
    out.port = default_port(out.scheme);
  } else if (!all_digits(out.port)) {
    return std::nullopt;
  }
  return out;
}

bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern == "*") return true;
  if (pattern.starts_with("*.")) {
    // The dot stays in the suffix and the host must be longer than it: "a.example.com" and
    // "a.b.example.com" match "*.example.com", but "example.com" and "badexample.com" do not.
    const std::string_view suffix = pattern.substr(1);  // ".example.com"
    return host.size() > suffix.size() && iequals(host.substr(host.size() - suffix.size()), suffix);
  }
  return iequals(pattern, host);
}

bool source_admits(std::string_view source, const Url& url) {
  if (source.empty() || source.starts_with('\'')) return false;  // keywords, hashes and nonces
  // A scheme source: "https:".
  if (source.ends_with(':') && source.find('/') == std::string_view::npos) {
    return iequals(source.substr(0, source.size() - 1), url.scheme);
  }
  std::string_view scheme = "https";
  if (const auto colon = source.find("://"); colon != std::string_view::npos) {
    scheme = source.substr(0, colon);
    source.remove_prefix(colon + 3);
  }
  if (!iequals(scheme, url.scheme)) return false;
  const auto path_at = source.find('/');
  const std::string_view path = path_at == std::string_view::npos ? std::string_view() : source.substr(path_at);
  std::string_view host_port = source.substr(0, path_at);
  std::string_view port = default_port(scheme);
  if (!host_port.starts_with('[')) {
    if (const auto port_at = host_port.rfind(':'); port_at != std::string_view::npos) {
      port = host_port.substr(port_at + 1);
      host_port = host_port.substr(0, port_at);
    }
  } else if (const auto close = host_port.find("]:"); close != std::string_view::npos) {
    port = host_port.substr(close + 2);
    host_port = host_port.substr(0, close + 1);
  }
  if (!host_matches(host_port, url.host)) return false;
  if (port != "*" && port != url.port) return false;
  if (path.empty() || path == "/") return true;
  // A path with a final slash admits everything below it, any other only itself: "/app/" admits
  // "/app/x", "/app" does not. Case counts here, unlike in scheme and host.
  return path.ends_with('/') ? url.path.starts_with(path) : url.path == path;
}

}  // namespace

std::string_view policy_directive(std::string_view policy, std::string_view name) {
  while (!policy.empty()) {
    const auto end = policy.find(';');
    std::string_view directive = trim(policy.substr(0, end));
    policy.remove_prefix(end == std::string_view::npos ? policy.size() : end + 1);
    const auto space = directive.find_first_of(" \t");
    // The first directive of that name wins and later duplicates are not looked at. An empty
    // result means either that the directive is absent or that it lists nothing; both admit no
    // URL.
    if (iequals(directive.substr(0, space), name)) {
      return space == std::string_view::npos ? std::string_view() : trim(directive.substr(space));
    }
  }
  return {};
}

bool sources_admit(std::string_view sources, std::string_view url) {
  const auto parsed = split_url(url);
  if (!parsed) return false;
  while (!sources.empty()) {
    sources = trim(sources);
    // Trailing blanks leave an empty source after the trim, which admits nothing and ends the
    // loop.
    const auto end = sources.find_first_of(" \t\n\r\f");
    if (source_admits(sources.substr(0, end), *parsed)) return true;
    sources.remove_prefix(end == std::string_view::npos ? sources.size() : end);
  }
  return false;
}

bool frame_may_show(std::string_view url, std::string_view mime_type) {
  // The type must be the bare name; one followed by parameters does not match.
  return url.starts_with(PDF_VIEWER_PREFIX) || iequals(trim(mime_type), "application/pdf");
}

bool navigation_allowed(std::string_view url, std::string_view frame_sources) {
  if (is_own_page_uri(url)) return true;
  if (url == "about:blank" || url == "about:srcdoc" || url.starts_with(PDF_VIEWER_PREFIX)) return true;
  return sources_admit(frame_sources, url);
}

}  // namespace korvane_drive_lib::shell
