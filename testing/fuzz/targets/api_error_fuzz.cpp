// The error kind of a failing reply: any status, any body bytes.
#include "fuzz_input.hpp"
#include "kwd_client_core/api.hpp"
#include "kwd_client_core/fs_util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kwd_fuzz::Input input(data, size);
  // Mostly the statuses a failing reply can have, sometimes any value at all.
  const std::uint16_t raw = input.u16();
  const long status = (raw & 0x8000) ? static_cast<long>(raw) - 0x8000 : 400 + raw % 200;
  const std::string_view body = input.rest();
  (void)kwd_client_core::api::error_kind_for(status, body);
  const std::string lowered = kwd_client_core::api::lower_text(body);
  kwd_fuzz::expect(kwd_client_core::fs_util::is_valid_utf8(lowered), "lower-cased text is UTF-8");
  kwd_fuzz::expect(kwd_client_core::api::lower_text(lowered) == lowered, "lower-casing twice changes nothing");
  return 0;
}
