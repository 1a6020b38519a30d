// Unicode lower-casing of reply texts for the error-kind rules.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "kwd_client_core/api.hpp"

namespace kwd_client_core::api {

namespace {

// Code points from first to last, in steps of stride, that lower-case by adding delta. A run
// {0x100, 0x12E, 1, 2} would turn U+0102 into U+0103 and leave U+0103 alone, being off the stride.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::int32_t stride;
};

// Must stay sorted by first, without overlaps: to_lower does a binary search and looks at one run
// only.
constexpr LowerRun LOWER_RUNS[] = {
#include "api_lower_table.inc"
};

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  // The last run starting at or before c.
  auto it = std::upper_bound(std::begin(LOWER_RUNS), std::end(LOWER_RUNS), c,
                             [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(LOWER_RUNS)) return c;
  const LowerRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % static_cast<char32_t>(run.stride) != 0) return c;
  // Widened to signed 64 bits because delta may be negative.
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. An ill-formed
// sequence gives U+FFFD and advances over its maximal well-formed prefix (at least one byte).
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // Bounds for the second byte only. The lead bytes below narrow them to reject overlong forms
  // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return 0xFFFD;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not consumed and starts the next sequence: E2 82 41 gives U+FFFD,
      // then "A".
      i = j;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 89 gives 0x03, then 0xC9.
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

}  // namespace

// The result can be longer than the input, as one bad byte becomes the three bytes of U+FFFD; the
// reservation is only a first estimate.
std::string lower_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) append_utf8(out, to_lower(decode(utf8, i)));
  return out;
}

}  // namespace kwd_client_core::api
