// backups.json as it may be found on disk (edited by hand, torn by another program, or garbage):
// the strict reader, and for what it accepts, the writer and reader agreeing.
#include <string>

#include "backups/records.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane_drive_lib::backups;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_source(text);
  auto store = parse_store(text);
  if (!store) return 0;
  const std::string pretty = to_pretty_json(*store);
  std::string streamed;
  write_pretty_json(*store, [&](std::string_view piece) {
    streamed += piece;
    return true;
  });
  kwd_fuzz::expect(streamed == pretty, "streamed and whole text agree");
  auto again = parse_store(pretty);
  kwd_fuzz::expect(again.has_value(), "a written store reads back");
  kwd_fuzz::expect(*again == *store, "a written store reads back unchanged");
  for (const BackupSource& source : store->sources) {
    auto one = parse_source(to_compact_json(source));
    kwd_fuzz::expect(one.has_value() && *one == source, "a source's page form reads back unchanged");
  }
  return 0;
}
