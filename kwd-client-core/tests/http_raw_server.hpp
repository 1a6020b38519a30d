#pragma once
// Test helper: a tiny HTTP server on 127.0.0.1 (port 0) that answers every connection with the
// same fixed bytes and closes it, for replies the test service does not make; it may take a
// request body slowly first, as a peer on a slow link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace kwd_test {

// How the reply bytes go out: all at once, or from `from` on `piece` bytes every `every` (a server
// that drips its reply); `think`: how long the server waits before its first byte.
struct Drip {
  std::size_t from = 0;
  std::chrono::milliseconds every{0};
  std::chrono::milliseconds think{0};
  std::size_t piece = 1;
};

// How a server takes a request body before it replies: not at all (0 bytes: the reply follows the
// head), or `length` bytes, `piece` bytes every `every`, through a receive buffer of
// `receive_buffer` bytes (the kernel's least when 0 is not asked), as a peer on a slow link does.
struct SlowRead {
  std::uint64_t length = 0;
  std::size_t piece = 1;
  std::chrono::milliseconds every{0};
  int receive_buffer = 0;

  // Sets the receive buffer of a listening socket, before listen(), so that its connections have it.
  void size_buffer(int listening) const {
    if (receive_buffer > 0) ::setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  // Takes the body through `read_some(buffer, up_to)` (answers bytes read, <= 0 at the end);
  // false when the client went away first.
  template <class ReadSome>
  bool take(ReadSome read_some, const std::atomic<bool>& stopping) const {
    std::string buf(piece, '\0');
    for (std::uint64_t left = length; left > 0 && !stopping;) {
      std::this_thread::sleep_for(every);
      for (std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, left)); want > 0;) {
        const long n = read_some(buf.data(), want);
        if (n <= 0) return false;
        want -= static_cast<std::size_t>(n);
        left -= static_cast<std::uint64_t>(n);
      }
    }
    return true;
  }
};

class RawServer {
 public:
  // `hold`: how long each connection stays open, silent, after the reply bytes (a stalled reply).
  explicit RawServer(std::string reply, int connections = 1, std::chrono::milliseconds hold = {}, Drip drip = {},
                     SlowRead slow_read = {})
      : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    slow_read.size_buffer(fd_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections, hold, drip, slow_read] {
      for (int i = 0; i < connections; ++i) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++accepted_;
        std::string head;
        char ch;
        while (!head.ends_with("\r\n\r\n") && ::read(c, &ch, 1) == 1) head += ch;
        slow_read.take([c](char* buf, std::size_t n) { return static_cast<long>(::read(c, buf, n)); }, stopping_);
        send_reply(c, drip);
        std::this_thread::sleep_for(hold);
        ::close(c);
      }
    });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/object"; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

 private:
  // MSG_NOSIGNAL: a client that has gone is a failed send, not a signal.
  void send_reply(int c, Drip drip) {
    std::this_thread::sleep_for(drip.think);
    const std::size_t burst = drip.every.count() > 0 ? std::min(drip.from, reply_.size()) : reply_.size();
    std::size_t off = 0;
    while (off < burst) {
      const ssize_t n = ::send(c, reply_.data() + off, burst - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
    while (off < reply_.size() && !stopping_) {
      std::this_thread::sleep_for(drip.every);
      const std::size_t n = std::min(drip.piece, reply_.size() - off);
      if (::send(c, reply_.data() + off, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
      off += n;
    }
  }

  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kwd_test
