#pragma once
// Test helper: a tiny HTTP server on 127.0.0.1 (port 0) that answers every connection with the
// same fixed bytes and closes it, for replies the test service does not make.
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

class RawServer {
 public:
  // `hold`: how long each connection stays open, silent, after the reply bytes (a stalled reply).
  explicit RawServer(std::string reply, int connections = 1, std::chrono::milliseconds hold = {}, Drip drip = {})
      : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections, hold, drip] {
      for (int i = 0; i < connections; ++i) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++accepted_;
        std::string head;
        char ch;
        while (!head.ends_with("\r\n\r\n") && ::read(c, &ch, 1) == 1) head += ch;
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
