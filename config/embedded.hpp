#pragma once
// What the build compiles into the program: the page assets (Brotli-compressed), the scripts the shell
// injects into the page, and the default window icon. Each function is defined by a generated source
// (see kwd-embed); the program links exactly one page-asset table.
#include <cstdint>
#include <span>

namespace kwd_config {

struct EmbeddedAsset {
  const char* path;                       // request path, "/index.html"
  const char* mime;                       // Content-Type sent with it
  std::span<const unsigned char> stored;  // Brotli stream
  std::uint64_t plain_size;               // bytes once decompressed
};

struct EmbeddedScript {
  const char* name;
  const char* text;
  const char* csp_hash;  // 'sha256-<base64 digest>'
};

std::span<const EmbeddedAsset> page_assets();
std::span<const EmbeddedScript> shell_scripts();
std::span<const unsigned char> default_window_icon_rgba();  // 32 x 32, 8-bit RGBA, rows from the top

}  // namespace kwd_config
