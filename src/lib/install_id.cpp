#include "lib/install_id.hpp"

#include <array>
#include <random>

#include "kwd_client_core/fs_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/file_read.hpp"

namespace korvane_drive_lib {
namespace {

namespace fs = std::filesystem;

// Only a small file is ever ours; anything longer is not an id we wrote.
constexpr std::size_t MAX_ID_FILE_BYTES = 64 * 1024;

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point that starts at `at` (valid UTF-8 assumed) and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return {code, length};
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    auto [code, length] = decode_at(text, 0);
    if (!is_unicode_space(code)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [code, length] = decode_at(text, start);
    if (!is_unicode_space(code)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string new_uuid_v4() {
  std::random_device source;  // the kernel's random source on Linux
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto word = source();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

fs::path install_id_dir() {
  if (auto folder = app_data_dir()) return *folder;
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : temp;
}

std::expected<std::string, std::string> install_id() {
  const fs::path folder = install_id_dir();
  const fs::path file = folder / "install-id";
  // Anything but a regular file of a few bytes is set aside (a FIFO never holds up the ping); a file
  // that cannot be read for the moment is kept, never replaced by a new id.
  auto content = platform::read_stored_file(file, "install-id", MAX_ID_FILE_BYTES);
  if (!content && !content.error().damaged) return std::unexpected(std::move(content.error().text));
  if (content && *content && kwd_client_core::fs_util::is_valid_utf8(**content)) {
    std::string_view id = trim_unicode_space(**content);
    if (!id.empty()) return std::string(id);
  }
  std::string id = new_uuid_v4();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // Replaced whole, so a crash mid-write cannot leave a torn id; a failure only means the next
  // call makes another id.
  (void)platform::write_file_atomic(file, id);
  return id;
}

}  // namespace korvane_drive_lib
