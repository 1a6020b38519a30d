#include "lib/auth_loopback.hpp"

#include <arpa/inet.h>
#include <poll.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "kwd_client_core/fs_util.hpp"
#include "platform/atomic_file.hpp"

namespace korvane_drive_lib {
namespace {

using platform::errno_text;
using Clock = std::chrono::steady_clock;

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

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The call-back host for a Host value that names this listener ("127.0.0.1:<port>", or
// "localhost:<port>" in any letter case); nothing for any other authority. A browser always names
// the port, since the listener's is never the default one.
std::optional<std::string_view> listener_host(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return std::nullopt;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  if (name == "127.0.0.1") return "127.0.0.1";
  if (ascii_iequals(name, "localhost")) return "localhost";
  return std::nullopt;
}

// A complete answer that refuses the request and says why.
std::string refusal(std::string_view status, std::string_view why) {
  const std::string body = std::string(why) + "\n";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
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

// One connection waiting for its request.
struct Waiting {
  int fd = -1;
  Clock::time_point deadline;
};

// The listener's state: its socket and the connections that have not sent their request yet. All
// of them are polled together, so no connection waits for another.
class Listener {
 public:
  Listener(int listen_fd, std::uint16_t port, std::function<void(std::string)> deliver, LoopbackOptions options)
      : listen_fd_(listen_fd), port_(port), deliver_(std::move(deliver)), options_(options) {}

  void run() {
    std::vector<pollfd> polled;
    while (!finished_) {
      polled.clear();
      polled.push_back({listen_fd_, POLLIN, 0});
      for (const Waiting& w : waiting_) polled.push_back({w.fd, POLLIN, 0});
      int ready = ::poll(polled.data(), polled.size(), poll_timeout_ms());
      if (ready < 0) {
        if (errno == EINTR) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // never spin on a failing poll
        continue;
      }
      serve_ready(polled);
      if (finished_) break;
      drop_expired();
      if (polled[0].revents & POLLIN) accept_new();
    }
    for (const Waiting& w : waiting_) ::close(w.fd);
    ::close(listen_fd_);
  }

 private:
  // Until the earliest deadline of a waiting connection; forever when none waits.
  int poll_timeout_ms() const {
    if (waiting_.empty()) return -1;
    auto earliest = waiting_.front().deadline;
    for (const Waiting& w : waiting_) earliest = std::min(earliest, w.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  // Reads once from every connection that has something (or has closed), and answers it.
  void serve_ready(const std::vector<pollfd>& polled) {
    std::vector<Waiting> still;
    still.reserve(waiting_.size());
    // polled[1..] lines up with waiting_ as it was when the poll set was built.
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      const Waiting& w = waiting_[i];
      if (finished_ || polled[i + 1].revents == 0) {
        still.push_back(w);
        continue;
      }
      serve(w.fd);
      ::close(w.fd);
    }
    waiting_ = std::move(still);
  }

  void serve(int fd) {
    char buffer[LOOPBACK_READ_LIMIT];
    ssize_t got = -1;
    do {
      got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;
    LoopbackVerdict verdict = judge_loopback_request(std::string_view(buffer, static_cast<std::size_t>(got)), port_);
    switch (verdict.kind) {
      case LoopbackVerdict::Kind::Drop:
        return;
      case LoopbackVerdict::Kind::Finish:
        if (!verdict.text.empty()) deliver_(std::move(verdict.text));
        finished_ = true;
        return;
      case LoopbackVerdict::Kind::Page: {
        const std::string page = page_with_callback(verdict.text, port_);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
        send_reply(fd, reply);
        return;
      }
      case LoopbackVerdict::Kind::Refuse:
        send_reply(fd, verdict.text);
        return;
    }
  }

  // The page is a few kilobytes and fits a fresh connection's send buffer at once; the socket never
  // blocks, so a client that takes nothing loses only its own answer and delays no one.
  static void send_reply(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void drop_expired() {
    const auto now = Clock::now();
    std::erase_if(waiting_, [&](const Waiting& w) {
      if (w.deadline > now) return false;
      ::close(w.fd);
      return true;
    });
  }

  void accept_new() {
    while (true) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: give others a moment instead of spinning.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return;  // EAGAIN: nothing more to take now
      }
      if (waiting_.size() >= std::max<std::size_t>(options_.max_waiting, 1)) {
        ::close(waiting_.front().fd);  // the one that has waited longest
        waiting_.erase(waiting_.begin());
      }
      waiting_.push_back({fd, Clock::now() + options_.read_timeout});
    }
  }

  int listen_fd_;
  std::uint16_t port_;
  std::function<void(std::string)> deliver_;
  LoopbackOptions options_;
  std::vector<Waiting> waiting_;  // in the order they were accepted
  bool finished_ = false;
};

void run_listener(int listen_fd, std::uint16_t port, std::function<void(std::string)> deliver,
                  LoopbackOptions options) {
  Listener(listen_fd, port, std::move(deliver), options).run();
}

}  // namespace

LoopbackVerdict judge_loopback_request(std::string_view bytes, std::uint16_t port) {
  auto request = parse_request(bytes);
  if (!request) return {};
  std::vector<std::string_view> hosts;
  const Header* full_url = nullptr;
  for (const Header& header : request->headers) {
    if (ascii_iequals(header.name, "Host")) hosts.push_back(header.value);
    if (header.name == "Full-Url" && full_url == nullptr) full_url = &header;
  }
  if (hosts.size() != 1) {
    return {LoopbackVerdict::Kind::Refuse,
            refusal("400 Bad Request", "The request must name this listener in exactly one Host header.")};
  }
  auto callback_host = listener_host(hosts.front(), port);
  if (!callback_host) {
    return {LoopbackVerdict::Kind::Refuse,
            refusal("421 Misdirected Request",
                    "This sign-in listener answers only requests addressed to 127.0.0.1:" + std::to_string(port) +
                        " or localhost:" + std::to_string(port) + ".")};
  }
  if (full_url != nullptr) {
    return {LoopbackVerdict::Kind::Finish, kwd_client_core::fs_util::utf8_lossy(full_url->value)};
  }
  return {LoopbackVerdict::Kind::Page, std::string(*callback_host)};
}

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
  // Non-blocking: the listener takes every pending connection in one go and never waits in accept.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
