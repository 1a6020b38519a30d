// The file-provider domain list as it may be found on disk.
#include "fuzz_input.hpp"
#include "platform/domain_manager.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)korvane_drive_lib::platform::parse_domain_list(text);
  return 0;
}
