// One line of the headless runner's standard input.
#include "calls/call_line.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = kwd_invoke::read_call_line(line);
  if (read && *read) {
    // The runner prints every answer with the command's arguments around; they must dump.
    (void)(*read)->args.dump(-1, ' ', false, korvane_drive_lib::Json::error_handler_t::replace);
  }
  return 0;
}
