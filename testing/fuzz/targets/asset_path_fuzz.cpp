// The program's own scheme: which requests are its pages, and which page asset a request path gets
// (any address the page, a frame or a link asks for).
#include <cstring>

#include "config/app_context.hpp"
#include "fuzz_input.hpp"
#include "shell/core/bridge.hpp"

namespace {

// An asset table shaped like the page build's (resolution never reads the bytes).
const kwd_config::EmbeddedAsset ASSETS[] = {
    {"/index.html", "text/html", {}, 0},
    {"/assets/index-C6m5PKAU.js", "text/javascript", {}, 0},
    {"/assets/index-trtCPR75.css", "text/css", {}, 0},
    {"/assets/128x128-BV1qp9CQ.png", "image/png", {}, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kwd_config::AssetTable table(ASSETS);
  kwd_fuzz::Input input(data, size);
  const std::string_view uri = input.until('\n');
  const std::string_view path = input.rest();

  const bool own = korvane_drive_lib::shell::is_own_page_uri(uri);
  kwd_fuzz::expect(own == (uri == "kwd://app" || uri.starts_with("kwd://app/")), "only the app's host is its own");

  const kwd_config::EmbeddedAsset* asset = table.resolve(path);
  kwd_fuzz::expect(asset != nullptr, "every path gets an asset");
  const std::string_view requested = path.substr(0, path.find_first_of("?#"));
  if (asset != table.entry()) {
    kwd_fuzz::expect(requested == asset->path, "an asset is served only for its own path");
  } else {
    kwd_fuzz::expect(table.find(requested) == nullptr || requested == "/index.html",
                     "a listed path gets its own asset");
  }
  return 0;
}
