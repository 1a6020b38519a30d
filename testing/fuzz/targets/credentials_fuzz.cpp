// credentials.json from any service address and token bytes: always one JSON object holding
// exactly the two values (invalid UTF-8 replaced).
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "lib/credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kwd_fuzz::Input input(data, size);
  const std::string_view api_base = input.until('\0');
  const std::string_view token = input.rest();
  const std::string text = korvane_drive_lib::credentials_json(api_base, token);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  kwd_fuzz::expect(parsed.is_object() && parsed.size() == 2, "one object of two values");
  using kwd_client_core::fs_util::utf8_lossy;
  kwd_fuzz::expect(parsed["api_base"] == utf8_lossy(api_base), "the address survives");
  kwd_fuzz::expect(parsed["token"] == utf8_lossy(token), "the token survives");
  return 0;
}
