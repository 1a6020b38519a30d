// The backup "have" reply as the service may send it, for any hash asked about: read without a
// crash, and a hash counts as held only when the reply's list names it.
#include <nlohmann/json.hpp>
#include <sstream>

#include "backups/run.hpp"
#include "fuzz_input.hpp"
#include "kwd_client_core/fs_util.hpp"

namespace {

bool lists(std::string_view reply, std::string_view hash) {
  std::istringstream body{std::string(reply)};
  return korvane_drive_lib::backups::have_reply_lists(body, hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kwd_fuzz::Input input(data, size);
  const std::string_view hash = input.until('\0');
  const std::string_view reply = input.rest();
  if (lists(reply, hash)) {
    // Held only when the list names it: the reply was well-formed JSON naming this very text.
    const auto value = nlohmann::json::parse(reply, nullptr, false);
    kwd_fuzz::expect(value.is_object() && value.contains("have"), "a held hash comes from a list of hashes");
    kwd_fuzz::expect(kwd_client_core::fs_util::is_valid_utf8(hash), "a held hash is text");
  }
  if (kwd_client_core::fs_util::is_valid_utf8(hash)) {
    const std::string named = nlohmann::json{{"have", {1, nullptr, std::string(hash)}}}.dump();
    kwd_fuzz::expect(lists(named, hash), "a list naming the hash holds it");
    kwd_fuzz::expect(!lists(R"({"have":[]})", hash), "an empty list holds nothing");
    kwd_fuzz::expect(!lists(named.substr(0, named.size() - 1), hash), "a reply cut short holds nothing");
  }
  return 0;
}
