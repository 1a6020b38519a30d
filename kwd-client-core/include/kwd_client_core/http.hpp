#pragma once
// A small blocking HTTP/1.1 client over libcurl, shared by the storage client and the commands that
// fetch URLs. One `Client` per operation: its requests reuse connections with each other and with
// nothing else. Reply bodies are pulled through `Response::read`, so no body is ever held whole.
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
  // An exchange that moves no byte either way for this long has stalled: a transport failure (so
  // the retry rules apply) instead of a transfer that waits for ever. 0: never.
  std::chrono::seconds stall_timeout{60};
};

// A connect time-out of 30 s, redirects followed up to five, a stall after the process's stall
// time (60 s unless set_stall_timeout changed it) without a byte.
Settings default_settings();
// Sets the stall time of every later default_settings() (from the program's settings at start).
void set_stall_timeout(std::chrono::seconds timeout);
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
// which then counts as a transport failure. A body is sent at most once per exchange.
struct StreamBody {
  std::uint64_t length = 0;
  std::function<ReadResult(std::span<char>)> read;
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

// Reads a reply body as a std::istream (for stream parsers). A broken body ends the stream early
// and sets `failed()`.
class BodyStreambuf : public std::streambuf {
 public:
  explicit BodyStreambuf(Response& response) : response_(response) {}
  bool failed() const { return failed_; }

 protected:
  int_type underflow() override;

 private:
  Response& response_;
  bool failed_ = false;
  char buf_[16 * 1024];
};

}  // namespace kwd_client_core::http
