// File names and path text from the disk or the service: extensions, MIME types, UTF-8 repair,
// URL escaping, remote path components and cache names.
#include "fileprovider/pins.hpp"
#include "fuzz_input.hpp"
#include "kwd_client_core/api.hpp"
#include "kwd_client_core/folders.hpp"
#include "kwd_client_core/fs_util.hpp"

// Feeds the whole input, unsplit, as one name to each helper in turn, so it may be empty or hold
// slashes, NULs or broken UTF-8; the checks state properties of the results rather than expected
// values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs_util = kwd_client_core::fs_util;
  using kwd_fuzz::expect;
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  const std::string ext = fs_util::ext_of(name);
  // For "a.tar.gz" a result of "tar.gz" would fail here, while "gz" or an empty extension passes.
  expect(ext.find_first_of("./") == std::string::npos, "an extension has no dot or slash");
  expect(fs_util::is_valid_utf8(ext), "an extension is UTF-8");
  expect(!fs_util::mime_for(name).empty(), "every name has a MIME type");

  const std::string lossy = fs_util::utf8_lossy(name);
  expect(fs_util::is_valid_utf8(lossy), "repaired text is UTF-8");
  // Binds only when the name is already valid; for broken input the repaired text may differ.
  expect(!fs_util::is_valid_utf8(name) || lossy == name, "valid text is kept");
  std::string in_place(name);
  fs_util::make_utf8_lossy(in_place);
  expect(in_place == lossy, "both repairs agree");

  const std::string escaped = kwd_client_core::api::escape_url_value(name);
  expect(escaped.find_first_of("/?#&=+ ") == std::string::npos, "an escaped value stays one component");
  // Needed besides the check above, which "." and ".." would pass, as neither holds a listed
  // character.
  expect(escaped != "." && escaped != "..", "an escaped value never climbs");

  for (const std::string& part : kwd_client_core::folders::path_components(name)) {
    // A lone "/" is allowed, so an absolute path may keep its root as a component.
    expect(part.find('/') == std::string::npos || part == "/", "components are split at slashes");
  }
  const std::string cache = korvane_drive_lib::cache_name(name);
  // An empty cache name passes too.
  expect(
      cache.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos,
      "a cache name holds only letters, digits, - and _");
  return 0;
}
