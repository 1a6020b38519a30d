/*
 * Splits a descriptor's bytes into lines: fill() appends one read to the buffer and take() cuts
 * lines from it, so a caller alternates them until take() gives nothing and ended() is true.
 */
#include "line_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace kwd_invoke {

std::optional<std::string> LineReader::take() {
  const std::size_t newline = buffer_.find('\n', start_ + scanned_);
  if (newline != std::string::npos) {
    std::string line = buffer_.substr(start_, newline - start_);
    start_ = newline + 1;
    scanned_ = 0;
    return line;
  }
  // The tail holds no newline, so after the next fill() only the new bytes are searched, however
  // long the line grows.
  scanned_ = buffer_.size() - start_;
  if (!ended_ || start_ == buffer_.size()) return std::nullopt;
  std::string line = buffer_.substr(start_);
  buffer_.clear();
  start_ = scanned_ = 0;
  return line;
}

bool LineReader::holds_line() const {
  if (buffer_.find('\n', start_ + scanned_) != std::string::npos) return true;
  return ended_ && start_ < buffer_.size();
}

void LineReader::fill() {
  if (ended_) return;
  // Drop what was taken before reading more: the buffer holds at most one line and a block.
  buffer_.erase(0, start_);
  // scanned_ stays valid, as it counts from start_.
  start_ = 0;
  ssize_t got = 0;
  do {
    got = ::read(fd_, block_.get(), BLOCK);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    buffer_.append(block_.get(), static_cast<std::size_t>(got));
  } else {
    ended_ = true;
  }
}

}  // namespace kwd_invoke
