// xdg-open for the end-to-end tests: records every argument it is given, one per line, in the file
// named by KWD_TEST_OPENED, and plays the browser for the service's browser sign-in page: it loads
// the page, follows its redirect to the app's loopback listener and runs what the listener's page
// asks of a browser (a request back to the listener carrying the page's address).
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Url {
  std::string origin;  // scheme://host[:port]
  std::string target;  // path and query
};

Url split(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path_at = url.find('/', scheme_end + 3);
  if (path_at == std::string_view::npos) return {std::string(url), "/"};
  return {std::string(url.substr(0, path_at)), std::string(url.substr(path_at))};
}

struct Reply {
  int status = 0;  // 0: no answer
  std::string location;
  std::string body;
};

Reply get(const std::string& url, const httplib::Headers& headers = {}) {
  const Url parts = split(url);
  if (parts.origin.empty() || !parts.origin.starts_with("http://")) return {};
  httplib::Client client(parts.origin);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(10, 0);
  auto res = client.Get(parts.target, headers);
  if (!res) return {};
  return Reply{res->status, res->get_header_value("Location"), res->body};
}

// The one script of the listener's signed-in page: it sends the page's own address back.
void run_page_script(const std::string& page_url, const std::string& body) {
  const std::string_view opening = "fetch(\"";
  const auto at = body.find(opening);
  if (at == std::string::npos || body.find("\"Full-Url\":window.location.href", at) == std::string::npos) return;
  const auto start = at + opening.size();
  const auto end = body.find('"', start);
  if (end != std::string::npos) get(body.substr(start, end - start), {{"Full-Url", page_url}});
}

// GET url as a browser: the Location of a redirect, else empty (after running the page's script).
std::string visit(const std::string& url) {
  const Reply reply = get(url);
  if (reply.status >= 300 && reply.status < 400) return reply.location;
  if (reply.status == 200) run_page_script(url, reply.body);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xdg-open { file | URL }\n");
    return 1;
  }
  const std::string target = argv[1];
  if (const char* log = std::getenv("KWD_TEST_OPENED"); log != nullptr && *log != '\0') {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", target.c_str());
      std::fclose(f);
    }
  }
  // The browser sign-in page sends the browser on to the loopback listener; follow up to a few hops
  // while they stay plain http (the service and the listener both live on 127.0.0.1).
  if (target.find("/desktop-auth") != std::string::npos) {
    std::string next = visit(target);
    for (int hop = 0; hop < 4 && !next.empty(); ++hop) next = visit(next);
  }
  return 0;
}
