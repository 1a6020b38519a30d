// The server itself: start and stop, the one entry point of every request (log, faults, CORS,
// authorisation, routing) and the public seeding and inspection calls.
#include "internal.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kwd_test_service {

using namespace detail;

// Names are stored in lower case by record_of, so a name given with capitals finds nothing.
bool RecordedRequest::has_header(std::string_view lower_name) const {
  return headers.find(std::string(lower_name)) != headers.end();
}

// An absent header and an empty one both give an empty string; has_header tells them apart.
std::string RecordedRequest::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string{} : it->second;
}

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Copies what is known before the body is read; handle fills in body, body_size and body_kept
// later. The path is cut from the raw target and so stays percent-encoded.
RecordedRequest record_of(const httplib::Request& req) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  auto q = req.target.find('?');
  // Without a '?', q is npos and substr returns the whole target.
  rec.path = req.target.substr(0, q);
  if (q != std::string::npos) rec.query = req.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    rec.headers.emplace(lower(name), value);
  }
  return rec;
}

// Empty method and token fields match any request; a set token must equal the whole Authorization
// value after "Bearer ".
bool fault_matches(const ActiveFault& f, const std::string& method, const std::string& path,
                   const std::string& authorization) {
  if (!f.fault.method.empty() && f.fault.method != method) return false;
  if (!f.fault.token.empty() && authorization != "Bearer " + f.fault.token) return false;
  switch (f.fault.match) {
    case PathMatch::Exact:
      return path == f.fault.path;
    case PathMatch::Prefix:
      return starts_with(path, f.fault.path);
    case PathMatch::Regex:
      // regex_search accepts a hit anywhere in the path, so a pattern needs ^ and $ to cover the
      // whole of it. The regex was compiled by inject.
      return f.regex && std::regex_search(path, *f.regex);
  }
  return false;
}

// The first matching fault in order of injection wins, and one request takes at most one. The
// lookup and the countdown share one lock, so two workers cannot both use up the last count.
std::optional<FaultAction> take_fault(State& st, const std::string& method, const std::string& path,
                                      const std::string& authorization) {
  std::lock_guard lock(st.fault_mu);
  for (auto it = st.faults.begin(); it != st.faults.end(); ++it) {
    if (!fault_matches(*it, method, path, authorization)) continue;
    // Copied out first because the next line may erase the entry.
    FaultAction action = it->fault.action;
    // A count of 2 serves two requests and is then removed. A count that starts at 0 is not
    // counted down and stays until clear_faults.
    if (it->remaining > 0 && --it->remaining == 0) st.faults.erase(it);
    return action;
  }
  return std::nullopt;
}

// Calls visit(fd, local port, peer port) for every connected IPv4 socket of this process until it
// answers true. httplib does not hand out its sockets, so they are found through /proc/self/fd.
template <class Visit>
void for_each_connected_socket(Visit visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this directory scan
    // itself holds open.
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat sb {};
    if (fstat(static_cast<int>(fd), &sb) != 0 || !S_ISSOCK(sb.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    // A listening socket has no peer, so it drops out here and callers cannot shut it by accident.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;  // not connected
    // IPv4 is enough because start binds the server to 127.0.0.1.
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    const auto lp = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    const auto pp = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    if (visit(static_cast<int>(fd), lp, pp)) break;
  }
  closedir(dir);
}

// Shuts down the server side of the request's connection, so that the client gets no reply at all:
// the one socket whose local and peer ports are those of the request.
void close_connection(const httplib::Request& req) {
  for_each_connected_socket([&](int fd, std::uint16_t local_port, std::uint16_t peer_port) {
    // Both ports are compared in this direction because a client in the same process holds a
    // socket with the same two ports swapped; that end must be left alone.
    if (local_port != req.local_port || peer_port != req.remote_port) return false;
    // Reset rather than a clean close, so nothing looks like an (empty) reply.
    linger lin{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    // The descriptor is shut down but not closed: httplib owns it and closes it itself, and a
    // number freed here could be reused by another thread meanwhile.
    shutdown(fd, SHUT_RDWR);
    return true;
  });
}

// Shuts every connection the server holds, so that its workers, waiting for the next request of a
// client that keeps its connections, end now rather than after the keep-alive time.
void shut_server_connections(std::uint16_t port) {
  for_each_connected_socket([&](int fd, std::uint16_t local_port, std::uint16_t) {
    // Returning false keeps the scan going, so every connection on the port is reached, not just
    // the first.
    if (local_port == port) shutdown(fd, SHUT_RDWR);
    return false;
  });
}

bool allowed_origin(const std::string& origin) {
  return origin == "kwd://app" || starts_with(origin, "http://localhost:") || origin == "http://localhost" ||
         starts_with(origin, "http://127.0.0.1:");
}

// For other origins the reply is still sent, just without these headers, and it is the browser
// that withholds it from the page.
void add_cors(const httplib::Request& req, httplib::Response& res) {
  auto origin = req.get_header_value("Origin");
  if (!allowed_origin(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  // The reply differs by origin, so a cache must not hand one origin's copy to another.
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Expose-Headers", "Content-Length, Content-Disposition");
}

// A refused origin also gets 204, but without the Allow headers, which the browser takes as a
// refusal.
void answer_preflight(const httplib::Request& req, httplib::Response& res) {
  res.status = 204;
  if (!allowed_origin(req.get_header_value("Origin"))) return;
  add_cors(req, res);
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  res.set_header("Access-Control-Max-Age", "600");
}

// Sends the reply head with the full Content-Length but only `bytes` of the body, then closes.
void cut_reply_body(httplib::Response& res, std::uint64_t bytes) {
  // The provider runs after the handler has returned, so the body moves into shared storage that
  // the lambda keeps alive.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  auto type = res.get_header_value("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  res.set_content_provider(body->size(), type, [body, bytes](size_t offset, size_t, httplib::DataSink& sink) {
    if (offset >= bytes) return false;
    // With a 100-byte body and bytes = 10, the head announces 100, the first call writes 10, and
    // the false returned below makes httplib give up the connection.
    auto n = std::min<std::uint64_t>(bytes, body->size()) - offset;
    if (n > 0) sink.write(body->data() + offset, n);
    return false;
  });
}

// The body of an EndlessBody fault, chunk after chunk while the client takes it.
void send_endless_body(httplib::Response& res, const fault::EndlessBody& endless) {
  // Holds its own copy of everything the provider needs, since the fault action is a local of
  // handle and is gone by the time the body is sent.
  struct Source {
    std::string start;
    // Total bytes including start; 0 means no end.
    std::uint64_t length;
    std::shared_ptr<std::atomic<std::uint64_t>> sent;
    std::string filler = std::string(64 * 1024, 'a');
  };
  auto src = std::make_shared<Source>(Source{endless.start, endless.length, endless.sent});
  res.set_chunked_content_provider("application/json", [src](size_t offset, httplib::DataSink& sink) {
    // The offset is the number of bytes sent so far. With start of 10 bytes and length 100, the
    // first piece is start, the second is filler cut to 90, and the third call ends the body.
    std::string_view piece = offset < src->start.size() ? std::string_view(src->start).substr(offset) : src->filler;
    if (src->length > 0) {
      if (offset >= src->length) {
        sink.done();
        return true;
      }
      piece = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), src->length - offset)));
    }
    // A failed write means the client has gone; returning false ends a body that might otherwise
    // have no end.
    if (!sink.write(piece.data(), piece.size())) return false;
    // Counted after the write succeeds, so the shared counter leaves out a piece that failed. The
    // pointer may be null when nobody is counting.
    if (src->sent) *src->sent += piece.size();
    return true;
  });
}

// Without a reader, as for GET and OPTIONS, httplib has already put any body in req.body. With
// one, the chunks are appended to out, and the body can be read just once.
bool read_whole_body(const httplib::Request& req, const httplib::ContentReader* reader, std::string& out) {
  if (!reader) {
    out = req.body;
    return true;
  }
  return (*reader)([&](const char* data, size_t len) {
    out.append(data, len);
    return true;
  });
}

// The Authorization header's bearer token; nullopt when absent or not a bearer.
std::optional<std::string> bearer_token(const httplib::Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  auto value = req.get_header_value("Authorization");
  if (!starts_with(value, "Bearer ")) return std::nullopt;
  // Drops the seven characters of "Bearer ", so "Bearer abc" gives "abc". The scheme is matched
  // with this exact case.
  return value.substr(7);
}

// Expects the path without "/api". The checks run in order: route, token, verified account, then
// the handler.
void route_api(State& st, const httplib::Request& req, httplib::Response& res, const std::string& path,
               const std::string& body) {
  // HEAD runs the GET handler, so routes need not be registered twice.
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  // Held until the handler returns, so handlers work on the store without locking, and API calls
  // run one at a time.
  std::lock_guard lock(st.mu);
  std::vector<std::string> args;
  const Route* route = st.router->find(method, path, args);
  if (!route) {
    // A path known under another method gives 405; an unknown path gives 404.
    if (st.router->has_path(path)) return reply_error(res, 405, "Method not allowed");
    return reply_error(res, 404, "Not found");
  }
  Call call{st, req, res, body, std::move(args)};
  if (route->auth == Auth::Account) {
    auto token = bearer_token(req);
    auto it = token ? st.store.accounts.find(*token) : st.store.accounts.end();
    if (it == st.store.accounts.end()) return reply_error(res, 401, "Unauthorized");
    if (!it->second.verified) return reply_error(res, 403, "Please verify your email address");
    // Points into the accounts map and is meant for use during this call, while the lock is held.
    call.account = &it->second;
  }
  route->fn(call);
}

// Declared ahead because handle calls it and its definition comes after handle.
void handle_admin(State& st, TestService& svc, const httplib::Request& req, httplib::Response& res,
                  const std::string& path, const std::string& body);

// Keeps letters, digits and - _ . ~ and writes other bytes as two hex digits: "a/b" becomes
// "a%2Fb". Reading bytes as unsigned keeps both digit indexes within 0 to 15.
std::string percent_encode(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(digits[ch >> 4]);
      out.push_back(digits[ch & 15]);
    }
  }
  return out;
}

// Plays the web site's browser sign-in: straight back to the app's loopback listener with a code.
void browser_sign_in(State& st, const httplib::Request& req, httplib::Response& res) {
  auto port = req.get_param_value("port");
  // Digits only, because the text goes unescaped into the Location header below and must not
  // change its host or path.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
    return reply_error(res, 400, "port is required");
  std::lock_guard lock(st.mu);
  const AccountRec* chosen = nullptr;
  auto demo = st.store.accounts.find(std::string(demo_token));
  if (demo != st.store.accounts.end()) {
    chosen = &demo->second;
  } else {
    for (const auto& [token, acc] : st.store.accounts) {
      // Without the demo account, the lowest user number wins. It is compared as a number, so 9
      // comes before 12, and every user_id needs digits after its first five characters.
      if (!chosen || std::stoull(acc.user_id.substr(5)) < std::stoull(chosen->user_id.substr(5))) chosen = &acc;
    }
  }
  if (!chosen) return reply_error(res, 404, "No account to sign in");
  auto code = "code-" + random_hex(16);
  // The challenge is kept with the code, tying the code to the sign-in that asked for it.
  st.store.sign_in_codes[code] = SignInCode{chosen->token, req.get_param_value("code_challenge")};
  res.status = 302;
  // A non-empty browser_sign_in_state in the store replaces the request's own state, which lets a
  // test send the app a state it did not issue.
  const std::string state =
      st.store.browser_sign_in_state.empty() ? req.get_param_value("state") : st.store.browser_sign_in_state;
  res.set_header("Location", "http://127.0.0.1:" + port + "/?state=" + percent_encode(state) + "&code=" + code);
}

// Takes a request through fixed stages: admin calls, download host, browser sign-in, then faults,
// and last the preflight, object or API reply. The first three return before take_fault, so they
// cannot use up an injected fault.
void handle(State& st, TestService& svc, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader* reader) {
  RecordedRequest rec = record_of(req);
  const std::string path = rec.path;

  // Admin calls leave before the counter and the log, so a test's own control traffic does not
  // show up in what it inspects.
  if (starts_with(path, "/__admin/")) {
    std::string body;
    read_whole_body(req, reader, body);
    handle_admin(st, svc, req, res, path, body);
    return;
  }
  st.requests_served.fetch_add(1, std::memory_order_relaxed);

  // OPTIONS falls through so that it reaches answer_preflight. These requests are logged without
  // reading a body.
  if (starts_with(path, "/dl/") && req.method != "OPTIONS") {
    append_log(st, std::move(rec));
    if (!serve_download_host(st, req, res)) reply_error(res, 404, "Not found");
    return;
  }

  if (path == "/desktop-auth" && req.method == "GET") {
    append_log(st, std::move(rec));
    return browser_sign_in(st, req, res);
  }

  const bool is_object = starts_with(path, "/obj/");
  // The body of an object PUT is not collected in memory; the branch that answers the request has
  // to read it or leave it.
  const bool streamed_body = is_object && req.method == "PUT";
  // Taken once and used for all the stages below. An OPTIONS request can take a fault too if the
  // fault names no method.
  auto action = take_fault(st, req.method, path, req.get_header_value("Authorization"));

  if (action && std::holds_alternative<fault::CloseBeforeReply>(*action)) {
    if (!streamed_body) {
      read_whole_body(req, reader, rec.body);
      rec.body_size = rec.body.size();
    } else {
      rec.body_kept = false;
    }
    // Logged before the connection drops, so a client that sees the failure finds its request in
    // the log.
    append_log(st, std::move(rec));
    close_connection(req);
    // httplib still builds a reply after this returns; the socket is already shut, so the status
    // does not reach the client.
    res.status = 500;
    res.set_header("Connection", "close");
    return;
  }

  if (!streamed_body) {
    read_whole_body(req, reader, rec.body);
    rec.body_size = rec.body.size();
  }

  // A delayed request is logged before its wait, as every request is logged before its fault
  // applies: a client that gives up meanwhile (a stalled reply) finds its try in the log at once.
  // A streamed object body arrives only after the wait, so that entry's body_size stays 0.
  bool logged = false;
  if (action) {
    if (auto* edit = std::get_if<fault::EditFile>(&*action)) {
      // The lock ends with this block, before the request is served; route_api takes the same
      // mutex again. The request then goes on normally and meets the edited file.
      std::lock_guard lock(st.mu);
      edit_file_content(st, edit->file_id, edit->content);
    }
    if (auto* delay = std::get_if<fault::Delay>(&*action)) {
      if (streamed_body) rec.body_kept = false;
      // Passes a copy, not a move, because the rest of the function still needs rec and its body.
      append_log(st, rec);
      logged = true;
      // No lock is held during the sleep, so other requests go on; this one does occupy its worker
      // thread.
      std::this_thread::sleep_for(delay->duration);
    }
  }

  if (action) {
    if (auto* status = std::get_if<fault::Status>(&*action)) {
      if (streamed_body) {
        // Take the whole body first so that the client, still sending, sees the reply.
        rec.body_kept = false;
        if (reader) {
          (*reader)([&](const char*, size_t len) {
            rec.body_size += len;
            return true;
          });
        }
      }
      append_log(st, std::move(rec));
      res.status = status->status;
      res.set_content(status->body, status->content_type);
      // Without these headers a browser client would see a network error instead of the injected
      // status.
      add_cors(req, res);
      return;
    }
  }

  if (action) {
    if (auto* endless = std::get_if<fault::EndlessBody>(&*action)) {
      if (streamed_body) {
        rec.body_kept = false;
        if (reader) {
          (*reader)([&](const char*, size_t len) {
            rec.body_size += len;
            return true;
          });
        }
      }
      // The logged flag keeps a request to one log entry, whichever branch ends it.
      if (!logged) append_log(st, std::move(rec));
      res.status = 200;
      send_endless_body(res, *endless);
      return;
    }
  }

  // Just noted here: the request is carried out in full and its reply is cut afterwards, so its
  // changes to the store stand even though the client sees a broken reply.
  std::optional<std::uint64_t> cut;
  if (action) {
    if (auto* c = std::get_if<fault::CutBodyAfter>(&*action)) cut = c->bytes;
  }

  if (req.method == "OPTIONS") {
    if (!logged) append_log(st, std::move(rec));
    answer_preflight(req, res);
    return;
  }

  if (is_object) {
    // The object code receives the reader, the record, the cut and the logged flag because the
    // body of a PUT is still unread at this point.
    serve_object(st, req, res, reader, rec, cut, logged);
    add_cors(req, res);
    return;
  }

  // Copied before rec is moved into the log, since route_api still needs the text.
  const std::string body = rec.body;
  if (!logged) append_log(st, std::move(rec));
  if (starts_with(path, "/api/")) {
    // Drops "/api" and keeps the slash: "/api/storage/confirm" becomes "/storage/confirm", the
    // form the routes are registered in.
    route_api(st, req, res, path.substr(4), body);
  } else {
    reply_error(res, 404, "Not found");
  }
  add_cors(req, res);
  // Must come last, because it takes the finished body out of res and replaces it with a provider.
  if (cut) cut_reply_body(res, *cut);
}

// A body that was not kept becomes null, which a test can tell from an empty one. Headers are
// written as pairs in an array, so no name has to be unique.
json record_json(const RecordedRequest& r) {
  json headers = json::array();
  for (const auto& [k, v] : r.headers) headers.push_back(json::array({k, v}));
  return json{{"method", r.method},     {"path", r.path},     {"query", r.query},
              {"target", r.target},     {"headers", headers}, {"body", r.body_kept ? json(r.body) : json(nullptr)},
              {"bodySize", r.body_size}};
}

// Requires just a text path; the other fields have defaults. Returns nullopt when the value is no
// object, which includes text that failed to parse.
std::optional<Fault> fault_from_json(const json& j) {
  if (!j.is_object() || !j.contains("path") || !j["path"].is_string()) return std::nullopt;
  Fault f;
  f.method = j.value("method", "");
  f.path = j["path"].get<std::string>();
  auto match = j.value("match", "exact");
  // An unknown match word falls back to an exact comparison.
  f.match = match == "prefix" ? PathMatch::Prefix : match == "regex" ? PathMatch::Regex : PathMatch::Exact;
  f.count = j.value("count", 1);
  f.token = j.value("token", "");
  // One action per fault, and the first key found in this order decides. {"path": "/api/x",
  // "delayMs": 200, "status": 503} gives a 200 ms delay and then the normal reply; the status is
  // ignored.
  if (j.value("close", false)) {
    f.action = fault::CloseBeforeReply{};
  } else if (j.contains("cutAfter")) {
    f.action = fault::CutBodyAfter{j["cutAfter"].get<std::uint64_t>()};
  } else if (j.contains("editFile") && j["editFile"].is_string()) {
    f.action = fault::EditFile{j["editFile"].get<std::string>(), j.value("content", std::string{})};
  } else if (j.contains("delayMs")) {
    f.action = fault::Delay{std::chrono::milliseconds(j["delayMs"].get<std::int64_t>())};
  } else {
    fault::Status s;
    s.status = j.value("status", 500);
    if (j.contains("body")) {
      // Text is sent as it stands; any other JSON value is sent in its serialised form.
      s.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    }
    s.content_type = j.value("contentType", s.content_type);
    f.action = s;
  }
  return f;
}

// Tries each admin route in turn and ends in 404. It takes no lock itself, because the TestService
// methods it calls do their own locking.
void handle_admin(State& st, TestService& svc, const httplib::Request& req, httplib::Response& res,
                  const std::string& path, const std::string& body) {
  if (req.method == "GET" && path == "/__admin/requests") {
    json all = json::array();
    for (const auto& r : svc.requests()) all.push_back(record_json(r));
    return reply_json(res, 200, all);
  }
  if (req.method == "GET" && path == "/__admin/stats") {
    return reply_json(res, 200, json{{"connections", st.connections.load()}, {"requests", st.requests_served.load()}});
  }
  // Clears the log and the faults; accounts, files and the two counters of the stats call stay as
  // they are.
  if (req.method == "POST" && path == "/__admin/reset") {
    svc.clear_requests();
    svc.clear_faults();
    return reply_json(res, 200, json{{"ok", true}});
  }
  if (req.method == "POST" && path == "/__admin/faults") {
    // With exceptions off, bad JSON yields a discarded value. It is no array, so it becomes the
    // single item and fault_from_json refuses it.
    auto j = json::parse(body, nullptr, false);
    std::vector<json> items;
    if (j.is_array()) {
      for (auto& item : j) items.push_back(item);
    } else {
      items.push_back(j);
    }
    // All items are converted before the first is injected, so an item without a path leaves none
    // of the list in force.
    std::vector<Fault> faults;
    for (const auto& item : items) {
      auto f = fault_from_json(item);
      if (!f) return reply_error(res, 400, "A fault needs at least a text \"path\"");
      faults.push_back(std::move(*f));
    }
    for (auto& f : faults) svc.inject(std::move(f));
    return reply_json(res, 200, json{{"ok", true}});
  }
  if (req.method == "POST" && path == "/__admin/accounts") {
    auto j = json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("token") || !j["token"].is_string())
      return reply_error(res, 400, "An account needs a text \"token\"");
    // For a token that already exists, this changes just the verified flag and returns the
    // existing ids.
    auto acc = svc.add_account(j["token"].get<std::string>(), j.value("verified", true));
    if (j.contains("email") && j["email"].is_string())
      svc.set_sign_in(acc.token, j["email"].get<std::string>(), j.value("password", std::string{}),
                      j.value("secondFactor", std::string{}));
    return reply_json(res, 200,
                      json{{"token", acc.token}, {"userId", acc.user_id}, {"rootFolderId", acc.root_folder_id}});
  }
  if (req.method == "POST" && path == "/__admin/revoke") {
    auto j = json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("token") || !j["token"].is_string())
      return reply_error(res, 400, "A revocation needs a text \"token\"");
    return reply_json(res, 200, json{{"revoked", svc.revoke_token(j["token"].get<std::string>())}});
  }
  if (req.method == "GET" && path == "/__admin/signed-url") {
    auto key = req.get_param_value("key");
    auto method = req.has_param("method") ? req.get_param_value("method") : "GET";
    if (key.empty()) return reply_error(res, 400, "key is required");
    return reply_json(res, 200, json{{"url", svc.signed_url(method, key)}});
  }
  // True means the helper recognised the request and has filled in the reply, so nothing more may
  // be written to res.
  if (handle_seeding_admin(st, req, res, path, body)) return;
  if (req.method == "POST" && path == "/__admin/update") {
    if (!set_update_offer_from_json(st, json::parse(body, nullptr, false)))
      return reply_error(res, 400, "An update offer is an object of available, version, notes and date");
    return reply_json(res, 200, json{{"ok", true}});
  }
  if (handle_signature_admin(st, req.method, path, body, res)) return;
  reply_error(res, 404, "Not found");
}

// The server hands each connection it accepts to its task queue as one job: count them there.
class CountingThreadPool final : public httplib::ThreadPool {
 public:
  CountingThreadPool(std::size_t threads, std::atomic<std::uint64_t>& accepted)
      : httplib::ThreadPool(threads), accepted_(accepted) {}
  // httplib enqueues one job per connection, so several requests on a kept-alive connection count
  // once. Relaxed order is enough, as no other data depends on the counter.
  void enqueue(std::function<void()> fn) override {
    accepted_.fetch_add(1, std::memory_order_relaxed);
    httplib::ThreadPool::enqueue(std::move(fn));
  }

 private:
  // Refers to the counter in State, which must outlive the pool.
  std::atomic<std::uint64_t>& accepted_;
};

// Replaces just the default action, so a handler installed by the host program stays. Passing null
// as the new action makes sigaction a pure query.
void ignore_sigpipe() {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  if (current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

// Prepares the folder, the routes, the port and the store before the server thread exists, so none
// of these steps needs a lock. Returns once the server accepts requests; a failed setup ends the
// process.
std::unique_ptr<TestService> TestService::start(Options options) {
  // A peer that goes away while we write must not end the process.
  ignore_sigpipe();

  std::unique_ptr<TestService> svc(new TestService());
  svc->state_ = std::make_unique<State>();
  State& st = *svc->state_;
  st.options = options;

  if (options.data_dir.empty()) {
    auto pattern = (std::filesystem::temp_directory_path() / "kwd-test-service-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "kwd-test-service: cannot create a temporary folder: %s\n", std::strerror(errno));
      std::abort();
    }
    st.data_dir = pattern;
    // Tells the destructor to delete the folder; one given by the caller is left in place.
    st.own_data_dir = true;
  } else {
    st.data_dir = options.data_dir;
  }
  std::error_code ec;
  std::filesystem::create_directories(st.data_dir / "objects", ec);
  std::filesystem::create_directories(st.data_dir / "parts", ec);
  remove_unfinished_objects(st.data_dir);
  st.secret = random_hex(32);

  // The table is filled before the thread starts, and route_api looks up each request in it.
  st.router = std::make_unique<Router>();
  add_storage_routes(*st.router);
  add_multipart_routes(*st.router);
  add_folder_routes(*st.router);
  add_backup_routes(*st.router);
  add_telemetry_routes(*st.router);
  add_fetch_routes(*st.router);
  add_auth_routes(*st.router);
  add_memories_routes(*st.router);
  add_signature_routes(*st.router);
  add_sharing_routes(*st.router);
  add_file_routes(*st.router);
  add_list_routes(*st.router);
  add_change_routes(*st.router);
  add_extra_routes(*st.router);

  // At least two, because a kept-alive connection occupies a worker while it waits for its next
  // request.
  auto threads = std::max<std::size_t>(options.threads, 2);
  st.server.new_task_queue = [threads, &st] { return new CountingThreadPool(threads, st.connections); };
  st.server.set_keep_alive_max_count(100000);
  st.server.set_keep_alive_timeout(5);
  st.server.set_read_timeout(60);
  st.server.set_write_timeout(60);
  st.server.set_tcp_nodelay(true);
  // Lifts httplib's own body limit, so that large uploads reach the handlers.
  st.server.set_payload_max_length(std::numeric_limits<size_t>::max());

  // The lambdas keep this raw pointer and the reference to State. Both objects live on the heap,
  // so their addresses hold when the unique_ptr is returned.
  TestService* self = svc.get();
  // Serves HEAD as well, which httplib passes to the Get handlers.
  auto plain = [&st, self](const httplib::Request& req, httplib::Response& res) {
    handle(st, *self, req, res, nullptr);
  };
  auto with_body = [&st, self](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
    handle(st, *self, req, res, &reader);
    // Saves after each non-GET, non-OPTIONS request, admin calls included, except for object
    // transfers.
    if (st.options.keep_store && !starts_with(req.path, "/obj/")) save_store(st);
  };
  st.server.Get(".*", plain);
  st.server.Options(".*", plain);
  st.server.Post(".*", with_body);
  st.server.Put(".*", with_body);
  st.server.Patch(".*", with_body);
  st.server.Delete(".*", with_body);
  // A handler that throws, for example on a JSON field of the wrong type, ends as a 500 with the
  // exception's text.
  st.server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    reply_error(res, 500, what);
  });

  int port = 0;
  if (options.port == 0) {
    port = st.server.bind_to_any_port("127.0.0.1");
  } else {
    // Mapped to -1 on failure so that one check below covers both ways of binding.
    port = st.server.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "kwd-test-service: cannot listen on 127.0.0.1:%u\n", options.port);
    std::abort();
  }
  // Set before the server thread starts, because the update manifest and base_url build their
  // addresses from it.
  st.port = static_cast<std::uint16_t>(port);

  if (options.keep_store && !options.data_dir.empty()) {
    std::string error;
    // Stops here rather than going on with an empty store, which the save below would write over
    // the file that could not be read.
    if (!load_store(st, error)) {
      std::fprintf(stderr, "kwd-test-service: %s (move it away to start afresh)\n", error.c_str());
      std::exit(1);
    }
  }
  // Runs after the load, so a demo account brought back from disk is not seeded a second time.
  if (options.demo && !st.store.accounts.contains(std::string(demo_token))) seed_demo(st);
  if (options.keep_store && !options.data_dir.empty()) save_store(st);

  // Started last, once everything it reads is in place. The loop after it waits until the server
  // runs, so the caller can connect as soon as start returns.
  st.thread = std::thread([&st] { st.server.listen_after_bind(); });
  while (!st.server.is_running()) std::this_thread::yield();
  return svc;
}

// The order matters: stop accepting, shut the open connections so that waiting workers end, join
// the thread, and delete the folder when nobody uses it any more.
TestService::~TestService() {
  if (!state_) return;
  state_->server.stop();
  shut_server_connections(state_->port);
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->own_data_dir) {
    std::error_code ec;
    std::filesystem::remove_all(state_->data_dir, ec);
  }
}

std::uint16_t TestService::port() const { return state_->port; }

std::string TestService::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string TestService::api_base() const { return base_url() + "/api"; }

// Calling it again with the same token keeps the ids and updates just the verified flag, so a test
// may repeat it freely.
Account TestService::add_account(const std::string& token, bool verified) {
  std::lock_guard lock(state_->mu);
  Store& store = state_->store;
  auto existing = store.accounts.find(token);
  if (existing != store.accounts.end()) {
    existing->second.verified = verified;
    return {token, existing->second.user_id, existing->second.root_folder_id};
  }
  AccountRec acc;
  acc.token = token;
  acc.user_id = new_id(store, "user");
  acc.verified = verified;
  acc.email = acc.user_id + "@accounts.korvane.test";
  acc.name = "Test User " + acc.user_id.substr(5);
  acc.ingest_alias = "in-" + random_hex(4) + "@in.korvane.example";
  // acc is moved from here, so the ids returned come from the stored record.
  const AccountRec& stored = insert_account(store, std::move(acc));
  return {token, stored.user_id, stored.root_folder_id};
}

void TestService::set_verified(const std::string& token, bool verified) {
  std::lock_guard lock(state_->mu);
  auto it = state_->store.accounts.find(token);
  if (it != state_->store.accounts.end()) it->second.verified = verified;
}

// Overwrites all three values at once, so an empty password or second factor replaces an earlier
// one. An unknown token changes nothing.
void TestService::set_sign_in(const std::string& token, const std::string& email, const std::string& password,
                              const std::string& second_factor) {
  std::lock_guard lock(state_->mu);
  auto it = state_->store.accounts.find(token);
  if (it == state_->store.accounts.end()) return;
  it->second.email = email;
  it->second.password = password;
  it->second.second_factor = second_factor;
}

// Returns the new folder's id, or an empty string for an unknown token.
std::string TestService::add_folder(const std::string& token, const std::string& parent_id, const std::string& name) {
  std::lock_guard lock(state_->mu);
  auto it = state_->store.accounts.find(token);
  if (it == state_->store.accounts.end()) return {};
  return create_folder(state_->store, it->second, parent_id, name).id;
}

std::string TestService::add_file(const std::string& token, const std::string& folder_id, const std::string& name,
                                  std::string_view content, const std::string& mime_type) {
  std::lock_guard lock(state_->mu);
  auto it = state_->store.accounts.find(token);
  if (it == state_->store.accounts.end()) return {};
  auto key = new_object_key(state_->store, it->second.user_id);
  // The content is written before the record is made, so a failed write leaves no file entry
  // pointing at a missing object.
  if (!write_object(*state_, key, content)) return {};
  return create_file(state_->store, it->second, folder_id, name, mime_type, key, content.size()).id;
}

bool TestService::edit_file(const std::string& file_id, std::string_view content) {
  std::lock_guard lock(state_->mu);
  return edit_file_content(*state_, file_id, content);
}

// The age is passed on as a count of milliseconds.
std::string TestService::add_version(const std::string& file_id, std::string_view content, const std::string& label,
                                     std::chrono::milliseconds age) {
  std::lock_guard lock(state_->mu);
  return add_file_version(*state_, file_id, content, label, age.count());
}

// A limit below the current use removes nothing; it makes upload_url refuse further uploads.
void TestService::set_storage_limit(const std::string& token, std::uint64_t bytes) {
  std::lock_guard lock(state_->mu);
  auto it = state_->store.accounts.find(token);
  if (it != state_->store.accounts.end()) it->second.limit = bytes;
}

// Makes the same kind of code as the browser sign-in, without the redirect. The token is not
// checked here.
std::string TestService::add_sign_in_code(const std::string& token, const std::string& code_challenge) {
  std::lock_guard lock(state_->mu);
  auto code = "code-" + random_hex(16);
  state_->store.sign_in_codes[code] = SignInCode{token, code_challenge};
  return code;
}

void TestService::add_content_hash(const std::string& token, const std::string& hash) {
  std::lock_guard lock(state_->mu);
  auto it = state_->store.accounts.find(token);
  if (it != state_->store.accounts.end()) it->second.content_hashes.insert(hash);
}

// Copies the key under the lock and reads the object after releasing it, so a large read does not
// hold up API requests.
std::optional<std::string> TestService::file_content(const std::string& file_id) const {
  std::string key;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->store.files.find(file_id);
    if (it == state_->store.files.end()) return std::nullopt;
    key = it->second.key;
  }
  return read_object(*state_, key);
}

// Makes a copy, so the caller's value stays valid and unchanged when the store changes later.
static StoredFile stored_file_of(const FileRec& f) {
  return StoredFile{f.id, f.name, f.folder_id, f.mime, f.size, f.key, f.dedup_key, f.version};
}

std::optional<StoredFile> TestService::file(const std::string& file_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->store.files.find(file_id);
  if (it == state_->store.files.end()) return std::nullopt;
  return stored_file_of(it->second);
}

// Leaves out files in the Trash, whereas the lookup by id above returns them too. An unknown token
// gives an empty list.
std::vector<StoredFile> TestService::files(const std::string& token) const {
  std::lock_guard lock(state_->mu);
  std::vector<StoredFile> out;
  auto acc = state_->store.accounts.find(token);
  if (acc == state_->store.accounts.end()) return out;
  for (const auto& [id, f] : state_->store.files) {
    if (f.owner == acc->second.user_id && !f.trashed) out.push_back(stored_file_of(f));
  }
  return out;
}

std::vector<StoredFolder> TestService::folders(const std::string& token) const {
  std::lock_guard lock(state_->mu);
  std::vector<StoredFolder> out;
  auto acc = state_->store.accounts.find(token);
  if (acc == state_->store.accounts.end()) return out;
  for (const auto& [id, f] : state_->store.folders) {
    // Looks at the folder's own trashed flag, not at those of the folders above it.
    if (f.owner == acc->second.user_id && !f.trashed) out.push_back({f.id, f.name, f.parent_id});
  }
  return out;
}

// Lists what is on disk rather than what the store knows, so objects that no file refers to appear
// as well. A folder that cannot be opened gives an empty list.
std::vector<StoredObject> TestService::objects() const {
  std::vector<StoredObject> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(state_->data_dir / "objects", ec)) {
    auto name = entry.path().filename().string();
    // Skips names without the object prefix and temporary files of writes still under way.
    if (!starts_with(name, "o_") || name.find(".tmp-") != std::string::npos) continue;
    std::string key;
    // Starts after the two prefix characters and turns %XX back into bytes: "o_u%2Fa" gives "u/a".
    // The extra step of 2 below skips the hex digits.
    for (std::size_t i = 2; i < name.size(); ++i) {
      if (name[i] == '%' && i + 2 < name.size()) {
        key.push_back(static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        key.push_back(name[i]);
      }
    }
    std::error_code size_ec;
    out.push_back({key, entry.file_size(size_ec)});
  }
  // Directory order is unspecified, so sorting gives tests a stable result.
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.key < b.key; });
  return out;
}

std::filesystem::path TestService::object_path(const std::string& key) const { return object_file(*state_, key); }

std::string TestService::signed_url(const std::string& method, const std::string& key,
                                    std::chrono::seconds lifetime) const {
  return presigned_url(*state_, method, key, lifetime);
}

std::uint64_t TestService::connections_accepted() const { return state_->connections.load(); }

// Drops the present connections, busy ones included; the listening socket stays open, so clients
// can connect again.
void TestService::close_connections() { shut_server_connections(state_->port); }

// Returns a copy made under the log's own mutex, which is separate from the store's, so the log
// can be read while an API handler runs.
std::vector<RecordedRequest> TestService::requests() const {
  std::lock_guard lock(state_->log_mu);
  return {state_->log.begin(), state_->log.end()};
}

// Compares the path without its query, and the method as it was sent, so HEAD is not found under
// GET.
std::vector<RecordedRequest> TestService::requests_for(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->log_mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->log) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void TestService::clear_requests() {
  std::lock_guard lock(state_->log_mu);
  state_->log.clear();
}

void TestService::inject(Fault fault) {
  ActiveFault active;
  // Compiled before the lock is taken and before fault is moved from; an invalid pattern throws
  // here and leaves the list of faults unchanged.
  if (fault.match == PathMatch::Regex) active.regex.emplace(fault.path);
  active.remaining = fault.count;
  active.fault = std::move(fault);
  std::lock_guard lock(state_->fault_mu);
  state_->faults.push_back(std::move(active));
}

void TestService::clear_faults() {
  std::lock_guard lock(state_->fault_mu);
  state_->faults.clear();
}

}  // namespace kwd_test_service
