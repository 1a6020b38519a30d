#pragma once
// What every fuzz target shares: the libFuzzer entry point's signature, a small splitter of the
// input bytes, and a check that stops the run loudly (the fuzzer and the corpus replay both see an
// abort as a failure).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kwd_fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, 0 once the input is used up.
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }

  // Bytes up to the next `separator` (which is consumed), or all that is left.
  std::string_view until(char separator) {
    auto at = bytes_.find(separator);
    std::string_view piece = bytes_.substr(0, at);
    bytes_.remove_prefix(at == std::string_view::npos ? bytes_.size() : at + 1);
    return piece;
  }

  std::string_view rest() const { return bytes_; }

 private:
  std::string_view bytes_;
};

// Stops with a message when an expectation about the code under test does not hold.
inline void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
  std::abort();
}

}  // namespace kwd_fuzz
