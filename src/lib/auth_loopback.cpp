#include "lib/auth_loopback.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kwd_client_core/fs_util.hpp"
#include "platform/atomic_file.hpp"

namespace korvane_drive_lib {
namespace {

using platform::errno_text;

// One read of at most this many bytes per connection: the whole request as the listener sees it.
constexpr std::size_t READ_LIMIT = 4048;

struct Header {
  std::string_view name;
  std::string_view value;
};

struct Request {
  std::vector<Header> headers;
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Parses the request line and every complete header line of what one read brought. A head cut off
// by the read limit keeps the complete lines before the cut. Nothing when the request line is
// missing or malformed, or a header line is malformed.
std::optional<Request> parse_request(std::string_view data) {
  auto line_end = data.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view request_line = data.substr(0, line_end);
  auto first_space = request_line.find(' ');
  auto last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == 0 || last_space == first_space) return std::nullopt;
  for (char c : request_line.substr(0, first_space)) {
    if (!is_token_char(c)) return std::nullopt;
  }
  if (request_line.substr(first_space + 1, last_space - first_space - 1).find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!request_line.substr(last_space + 1).starts_with("HTTP/1.")) return std::nullopt;

  Request request;
  std::string_view rest = data.substr(line_end + 2);
  while (true) {
    line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) break;  // cut off by the read: use what is complete
    std::string_view line = rest.substr(0, line_end);
    rest.remove_prefix(line_end + 2);
    if (line.empty()) break;  // end of the head
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!is_token_char(c)) return std::nullopt;
    }
    request.headers.push_back({name, trim_blanks(line.substr(colon + 1))});
  }
  return request;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

enum class Outcome { KeepListening, Stop };

// Serves one connection: the call-back request stops the listener (delivering a non-empty
// address), any other parsable request gets the page.
Outcome serve_connection(int fd, std::uint16_t port, const std::function<void(std::string)>& deliver) {
  char buffer[READ_LIMIT];
  ssize_t got = -1;
  do {
    got = ::recv(fd, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return Outcome::KeepListening;
  auto request = parse_request(std::string_view(buffer, static_cast<std::size_t>(got)));
  if (!request) return Outcome::KeepListening;

  bool from_localhost = false;
  for (const Header& header : request->headers) {
    if (header.name == "Full-Url") {
      std::string address = kwd_client_core::fs_util::utf8_lossy(header.value);
      if (!address.empty()) deliver(std::move(address));
      return Outcome::Stop;
    }
    if (header.name == "Host") from_localhost = header.value.starts_with("localhost");
  }
  std::string page = page_with_callback(from_localhost ? "localhost" : "127.0.0.1", port);
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
  send_all(fd, reply);  // a failed write only loses this connection
  return Outcome::KeepListening;
}

void run_listener(int listen_fd, std::uint16_t port, std::function<void(std::string)> deliver,
                  LoopbackOptions options) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(options.read_timeout).count();
  const timeval timeout{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
  while (true) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: give others a moment instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Outcome outcome = serve_connection(fd, port, deliver);
    ::close(fd);
    if (outcome == Outcome::Stop) break;
  }
  ::close(listen_fd);
}

}  // namespace

std::string page_with_callback(std::string_view host, std::uint16_t port) {
  const std::string script = "<script>fetch(\"http://" + std::string(host) + ":" + std::to_string(port) +
                             "/cb\",{headers:{\"Full-Url\":window.location.href}})</script>";
  std::string page(signed_in_page());
  const std::string_view head = "<head>";
  auto at = page.find(head);
  if (at != std::string::npos) page.insert(at + head.size(), script);
  return page;
}

std::expected<std::uint16_t, std::string> start_loopback_listener(std::function<void(std::string)> deliver,
                                                                  LoopbackOptions options) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int error_number = errno;
    ::close(fd);
    return std::unexpected(errno_text(error_number));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int error_number = errno;
    ::close(fd);
    return std::unexpected(errno_text(error_number));
  }
  const std::uint16_t port = ntohs(address.sin_port);
  try {
    std::thread(run_listener, fd, port, std::move(deliver), options).detach();
  } catch (const std::system_error& error) {
    ::close(fd);
    return std::unexpected(std::string("could not start the sign-in listener: ") + error.what());
  }
  return port;
}

std::expected<std::uint16_t, std::string> start_auth_loopback(App& app) {
  EventSink& events = app.events;
  return start_loopback_listener([&events](std::string address) { events.emit(AUTH_CALLBACK_EVENT, Json(address)); });
}

}  // namespace korvane_drive_lib
