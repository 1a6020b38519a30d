// pins.json as it may be found on disk; what reads as pins is written back and read the same.
#include <nlohmann/json.hpp>

#include "fileprovider/pins.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane_drive_lib;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<PinSet> pins = parse_pins(text);
  if (!pins) return 0;  // damaged: set aside by the reader, never taken as no pins
  nlohmann::json list = nlohmann::json::array();
  for (const auto& id : *pins) list.push_back(id);
  kwd_fuzz::expect(parse_pins(list.dump()) == pins, "written pins read back unchanged");
  for (const auto& id : *pins) {
    const std::string name = cache_name(id);
    kwd_fuzz::expect(name.find_first_of("./\\") == std::string::npos && name.empty() == id.empty(),
                     "a cache name is one plain component");
  }
  return 0;
}
