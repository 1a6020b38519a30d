#pragma once
// Test helper: a tiny HTTP server on 127.0.0.1 (port 0) that answers every connection with the
// same fixed bytes and closes it, for replies the test service does not make.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace kwd_test {

class RawServer {
 public:
  // `hold`: how long each connection stays open, silent, after the reply bytes (a stalled reply).
  explicit RawServer(std::string reply, int connections = 1, std::chrono::milliseconds hold = {})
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
    thread_ = std::thread([this, connections, hold] {
      for (int i = 0; i < connections; ++i) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char ch;
        while (!head.ends_with("\r\n\r\n") && ::read(c, &ch, 1) == 1) head += ch;
        std::size_t off = 0;
        while (off < reply_.size()) {
          const ssize_t n = ::write(c, reply_.data() + off, reply_.size() - off);
          if (n <= 0) break;
          off += static_cast<std::size_t>(n);
        }
        std::this_thread::sleep_for(hold);
        ::close(c);
      }
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/object"; }

 private:
  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace kwd_test
