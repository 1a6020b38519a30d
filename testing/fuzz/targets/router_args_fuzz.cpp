// The router's reading of a call's arguments: any JSON value the page (or a runner line) sends.
#include "fuzz_input.hpp"
#include "lib/router.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvane_drive_lib::Args;
  using korvane_drive_lib::Json;
  kwd_fuzz::Input input(data, size);
  const std::string key(input.until('\n'));
  const Json value = Json::parse(input.rest(), nullptr, false);
  if (value.is_discarded()) return 0;
  const Args args("fuzzed", value);
  std::vector<std::string> keys{key, "path", "token"};
  if (value.is_object()) {
    for (const auto& item : value.items()) keys.push_back(item.key());
  }
  for (const std::string& k : keys) {
    (void)args.text(k);
    (void)args.boolean(k);
    (void)args.u64_or_null(k);
    (void)args.text_or_null(k);
    (void)args.text_array(k);
    (void)args.text_map(k);
  }
  (void)args.texts<2>({"path", "token"});
  return 0;
}
