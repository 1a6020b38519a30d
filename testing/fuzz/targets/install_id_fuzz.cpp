// The install-id file's text as it is read: accepted when UTF-8, white space trimmed at both ends.
#include "fuzz_input.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "lib/install_id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kwd_client_core::fs_util::is_valid_utf8(text)) return 0;
  const std::string_view id = korvane_drive_lib::trim_unicode_space(text);
  kwd_fuzz::expect(id.empty() || (id.data() >= text.data() && id.data() + id.size() <= text.data() + text.size()),
                   "the id lies inside the text");
  kwd_fuzz::expect(kwd_client_core::fs_util::is_valid_utf8(id), "the trimmed id is UTF-8");
  kwd_fuzz::expect(korvane_drive_lib::trim_unicode_space(id) == id, "trimming twice changes nothing");
  return 0;
}
