#pragma once
// A small blocking HTTP/1.1 client over libcurl, shared by the storage client and the commands that
// fetch URLs. One `Client` per operation; connections outlive it: the process keeps idle ones per
// host (see Client) for the next operation. Reply bodies are pulled through `Response::read`, so no
// body is ever held whole.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace kwd_client_core::http {

struct Settings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{0};  // 0: the whole exchange may take any time
  long max_redirects = 5;
  // An exchange that moves no byte either way for this long, or, once its reply has begun, fewer than
  // LOW_SPEED_FLOOR bytes a second on average over this long, has stalled: a transport failure (so
  // the retry rules apply) instead of a transfer that waits for ever. Only time spent waiting for
  // the network counts. 0: never.
  std::chrono::seconds stall_timeout{60};
  // A PEM file of the certificates that TLS servers are checked against instead of the system's
  // (tests of TLS servers of their own); empty: the system's.
  std::string trusted_certificates;
};

// The least average speed, in bytes a second over the stall time, of an exchange that is not
// stalled: a server that drips a byte every few seconds holds nothing for ever. The slowest real
// links (a poor mobile signal) still move several KiB a second.
inline constexpr std::uint64_t LOW_SPEED_FLOOR = 1024;

// The most of a reply body that is ever read into memory (a reply record, an error text, a listing):
// a longer body is refused, never held. Bodies saved to files (save_body) have no such limit.
inline constexpr std::uint64_t BODY_READ_LIMIT = 10'485'760;

// How long a kept connection may stay idle before it is closed rather than used again: below the
// shortest keep-alive time of common servers (5 s in Apache httpd, Node.js and the local test
// service), so that a kept connection is almost never one the server has just closed.
inline constexpr std::chrono::seconds IDLE_CONNECTION_LIMIT{4};

// A connect time-out of 30 s, redirects followed up to five, a stall after the process's stall
// time (60 s unless set_stall_timeout changed it) without a byte.
Settings default_settings();
// Sets the stall time of every later default_settings() (from the program's settings at start).
void set_stall_timeout(std::chrono::seconds timeout);
// Closes every kept idle connection: the next request to any host opens a new one.
void close_idle_connections();
// The usage ping: as the default, plus an overall time-out of 6 s for the whole request.
inline Settings ping_settings() {
  Settings s = default_settings();
  s.total_timeout = std::chrono::milliseconds{6'000};
  return s;
}

using Header = std::pair<std::string, std::string>;

// Result of filling a request-body buffer: bytes written (0 only at the end) or the reader's error.
using ReadResult = std::expected<std::size_t, std::error_code>;

// A request body produced on demand with a declared length, sent with "Content-Length" (never
// chunked). Only `length` bytes are sent; a reader that ends early or fails aborts the exchange,
// which then counts as a transport failure. `rewind` starts the body again from its first byte
// (false: it cannot); without it the body is sent at most once per exchange.
struct StreamBody {
  std::uint64_t length = 0;
  std::function<ReadResult(std::span<char>)> read;
  std::function<bool()> rewind;
};

struct Request {
  std::string method = "GET";  // "GET", "POST", "PUT"; other texts are sent as the method as given
  std::string url;
  std::vector<Header> headers;
  // No body, bytes in memory (kept alive by the caller until the reply is dropped), or a stream.
  std::variant<std::monostate, std::string_view, StreamBody> body;
};

// A failure without a reply status: name resolution, connection, TLS, a broken reply head, an
// unusable URL, a failure while the request body is sent, a time-out.
struct TransportError {
  int curl_code = 0;
  std::string text;  // libcurl's description, for the commands that show it
};

// The body of a reply broke off (connection lost, shorter than its Content-Length, time-out).
struct BodyError {
  int curl_code = 0;
  std::string text;
};

class Client;

// One reply with its status and headers; the body is read with `read`. Dropping a reply whose body
// has not been read to the end abandons the exchange (its connection is closed, not reused). The
// client must outlive its replies; a client has at most one reply open at a time.
class Response {
 public:
  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  long status() const { return status_; }
  // The first header of the final reply with this name (ASCII case ignored), value trimmed.
  std::optional<std::string_view> header(std::string_view name) const;
  // Up to buf.size() body bytes; 0 at the end of the body.
  std::expected<std::size_t, BodyError> read(std::span<char> buf);

 private:
  friend class Client;
  Response(Client* client, long status, std::uint64_t generation)
      : client_(client), status_(status), generation_(generation) {}
  bool current() const;
  Client* client_ = nullptr;
  long status_ = 0;
  std::uint64_t generation_ = 0;  // which exchange of the client this reply belongs to
};

// A failed exchange: a transport failure, or a reply with status 400 or above whose body is unread.
using Failure = std::variant<TransportError, Response>;

// Sends requests one at a time. Each request runs on a connection handle leased, for the request's
// host, from the process's pool of idle ones; the handle goes back to the pool, with its connection
// kept open and every setting of the last request cleared, when the client moves on to another host
// or ends. A request sent over a kept connection that fails before any byte of its reply arrived
// (the server had closed the connection meanwhile) is sent again at once on a new connection, its
// body from the first byte: outside the retry rules, which never see it. Kept connections are closed
// after IDLE_CONNECTION_LIMIT unused.
class Client {
 public:
  Client() : Client(default_settings()) {}
  explicit Client(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the reply head. Any status comes back as a Response.
  std::expected<Response, TransportError> send(const Request& request);
  // As send, but a status of 400 or above is a Failure too (statuses 200-399 are successes).
  std::expected<Response, Failure> exchange(const Request& request);

  struct State;  // internal

 private:
  friend class Response;
  std::unique_ptr<State> state_;
};

// The description of a failure for the commands that answer with text: libcurl's text of a
// transport failure, or "HTTP status N" for a failing reply.
std::string describe(const Failure& failure);

// libcurl's own text of one of its error codes (as a TransportError or BodyError carries).
std::string code_text(int curl_code);

// Reads a reply body as a std::istream (for stream parsers). A broken body, or one longer than
// `limit`, ends the stream early and sets `failed()` (and `too_long()` for the second).
class BodyStreambuf : public std::streambuf {
 public:
  explicit BodyStreambuf(Response& response, std::uint64_t limit = BODY_READ_LIMIT)
      : response_(response), left_(limit) {}
  bool failed() const { return failed_; }
  bool too_long() const { return too_long_; }

 protected:
  int_type underflow() override;

 private:
  Response& response_;
  std::uint64_t left_;
  bool failed_ = false;
  bool too_long_ = false;
  char buf_[16 * 1024];
};

}  // namespace kwd_client_core::http
