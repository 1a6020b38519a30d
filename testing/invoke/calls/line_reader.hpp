#pragma once
// Lines of a descriptor, read in large blocks: one system call per block rather than a stream's
// character-by-character reads. Not locked: its owner serialises the calls.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace kwd_invoke {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), block_(std::make_unique<char[]>(BLOCK)) {}

  // The next whole line of what has been read, without its "\n"; once the input has ended also a
  // last line without one. None: nothing more until fill().
  std::optional<std::string> take();
  // One read of what the descriptor holds (waiting when it holds nothing yet); at the end of the
  // input, or on a read error, ended() turns true.
  void fill();
  bool ended() const { return ended_; }
  // Whether take() would answer a line now (without a fill()).
  bool holds_line() const;

 private:
  static constexpr std::size_t BLOCK = 64 * 1024;
  int fd_;
  std::unique_ptr<char[]> block_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the untaken part of buffer_ begins
  std::size_t scanned_ = 0;  // bytes of the untaken part already searched for "\n"
  bool ended_ = false;
};

}  // namespace kwd_invoke
