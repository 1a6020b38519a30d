// The bridge's reading of one message from the page: the JSON text the web view hands over for
// whatever a script posted (any page script, or a frame, can post to the channel).
#include "fuzz_input.hpp"
#include "shell/core/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ks = korvane_drive_lib::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The seeds carry this token, as the page's own messages carry the page's.
  constexpr std::string_view token = "kwd-fuzz-token";
  auto call = ks::read_page_message(text, token);
  if (!call) {
    kwd_fuzz::expect(!call.error().empty(), "a refused message says why");
    return 0;
  }
  kwd_fuzz::expect(text.find(token) != std::string_view::npos, "only a message stamped with the token is read");
  kwd_fuzz::expect(!call->cmd.empty(), "a call names its command");
  kwd_fuzz::expect(call->args.is_object(), "a call's arguments are an object");
  (void)ks::is_plugin_command(call->cmd);
  // What the shell makes of a call: its answer as JSON text, and an event naming it.
  const std::string answer = ks::to_json_text(call->args);
  kwd_fuzz::expect(ks::Json::parse(answer, nullptr, false) == call->args, "an answer reads back as itself");
  const std::string script = ks::event_script(call->cmd, call->args);
  kwd_fuzz::expect(script.starts_with("window.__kwdEvent && window.__kwdEvent(\"") && script.ends_with(");"),
                   "an event script stays one call");
  return 0;
}
