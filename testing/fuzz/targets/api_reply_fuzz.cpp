// A whole failing reply, judged the way every request to the service is: a loopback server in this
// process answers the HTTP client with a reply built from the input (status, header lines, body, and
// how the body is framed), and map_api_error reads it. So the reply head and body go through libcurl
// and Response::read as any real reply does: broken framing, early ends, a body past the read limit.
//
// Input: u16 status | flags | extra length | header lines ('\n'-separated) '\0' | body (the rest).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_input.hpp"
#include "kwd_client_core/api.hpp"
#include "kwd_client_core/http.hpp"

namespace {

namespace api = kwd_client_core::api;
namespace http = kwd_client_core::http;
using kwd_client_core::config::XferError;

// Serves every connection with the reply set last, for the life of the process.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    kwd_fuzz::expect(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                         ::listen(listener_, 16) == 0 &&
                         ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                     "a loopback listener");
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }

  void set_reply(std::string bytes) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(bytes);
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      read_request_head(connection);
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      std::string_view rest = reply;
      while (!rest.empty()) {
        const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
      // The end of the connection ends a reply without a declared length.
      ::shutdown(connection, SHUT_WR);
      char sink[4096];
      while (::recv(connection, sink, sizeof sink, 0) > 0) {
      }
      ::close(connection);
    }
  }

  // The client's GET has no body: its head ends the request.
  static void read_request_head(int connection) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t got = ::recv(connection, buf, sizeof buf, 0);
      if (got <= 0) return;
      head.append(buf, static_cast<std::size_t>(got));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "name: value" with a name of HTTP token characters. The client reads a head holding other lines
// in its own lenient ways (it may take them for the start of the body).
bool is_header_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

enum class Framing { ExactLength, UntilClose, LongerLength, ShorterLength };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ReplyServer server;
  kwd_fuzz::Input input(data, size);

  // Mostly the statuses a failing reply can have, sometimes any three-digit value (successes,
  // redirects and informational replies included).
  const std::uint16_t raw = input.u16();
  const long status = (raw & 0x8000) ? 100 + (raw & 0x7FFF) % 900 : 400 + raw % 200;
  const std::uint8_t flags = input.byte();
  const auto framing = static_cast<Framing>(flags & 0x03);
  // The body repeated to one byte past the 10 MiB read limit: rare, as each such reply is slow.
  const bool past_limit = (flags & 0xF0) == 0xA0;
  const std::uint8_t extra_length = input.byte();  // how much longer a too long declared length is

  // Header lines as given, except any that could send the client elsewhere (a redirect to a host
  // that is not this server); those that frame the body themselves turn the body checks off.
  std::string headers;
  bool framed_by_headers = false;  // or a head whose reading is the client's own business
  std::string_view lines = input.until('\0');
  while (!lines.empty()) {
    std::string_view line = lines.substr(0, lines.find('\n'));
    lines.remove_prefix(std::min(lines.size(), line.size() + 1));
    std::string clean;
    for (char c : line) {
      if (c != '\r' && c != '\n') clean += c;
    }
    if (clean.empty()) continue;  // an empty line would end the head here
    const std::string lowered = lower_ascii(clean);
    if (lowered.find("location") != std::string::npos) continue;
    // A line that begins with white space continues the header before it, whatever that is, and a
    // line that is no header at all may be read as anything.
    if (lowered.starts_with("content-length") || lowered.starts_with("transfer-encoding") ||
        lowered.starts_with("content-encoding") || !is_header_line(clean)) {
      framed_by_headers = true;
    }
    headers += clean + "\r\n";
  }

  std::string body(input.rest());
  if (past_limit && !body.empty()) {
    while (body.size() <= api::ERROR_BODY_LIMIT) body += std::string(body);
    body.resize(api::ERROR_BODY_LIMIT + 1);
  }

  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Fuzzed\r\n" + headers;
  switch (framing) {
    case Framing::ExactLength:
      reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      break;
    case Framing::UntilClose:
      break;
    case Framing::LongerLength:  // the connection ends before the declared body does
      reply += "Content-Length: " + std::to_string(body.size() + 1 + extra_length) + "\r\n";
      break;
    case Framing::ShorterLength:  // bytes past the declared body are not part of it
      reply += "Content-Length: " + std::to_string(body.size() / 2) + "\r\n";
      break;
  }
  reply += "Connection: close\r\n\r\n" + body;
  server.set_reply(std::move(reply));

  http::Settings settings = http::default_settings();
  settings.connect_timeout = std::chrono::seconds(5);
  settings.stall_timeout = std::chrono::seconds(5);
  settings.max_redirects = 0;
  http::Client client(settings);
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/storage/browse";
  auto exchanged = client.exchange(request);
  if (exchanged) {
    // A success is not an error to map; its body is still read to the end.
    std::array<char, 65536> buf{};
    for (;;) {
      auto got = exchanged->read(buf);
      if (!got || *got == 0) break;
    }
    return 0;
  }

  const bool transport = std::holds_alternative<http::TransportError>(exchanged.error());
  const long reply_status = transport ? 0 : std::get<http::Response>(exchanged.error()).status();
  const XferError kind = api::map_api_error(std::move(exchanged.error()));
  if (transport) {
    kwd_fuzz::expect(kind == XferError::Network, "a transport failure is a network error");
    return 0;
  }
  // After an informational status the client reads the body bytes as the next reply's head.
  if (status < 200) return 0;
  kwd_fuzz::expect(reply_status == status, "the reply's own status is judged");
  kwd_fuzz::expect(kind != XferError::Network && kind != XferError::Io, "a reply is never a network or disk error");
  if (status == 401) kwd_fuzz::expect(kind == XferError::Unauthorized, "401 is unauthorized");
  if (status == 403) kwd_fuzz::expect(kind == XferError::VerifyEmail, "403 asks to verify the e-mail address");
  if (!framed_by_headers && framing == Framing::ExactLength) {
    // A whole body is judged as it is; one past the limit is judged as no body at all.
    const std::string_view judged = body.size() > api::ERROR_BODY_LIMIT ? std::string_view() : body;
    kwd_fuzz::expect(kind == api::error_kind_for(status, judged), "a whole body is judged as sent");
  }
  if (!framed_by_headers && framing == Framing::LongerLength) {
    kwd_fuzz::expect(kind == api::error_kind_for(status, ""), "a body cut short is judged as no body");
  }
  return 0;
}
