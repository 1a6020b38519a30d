// The app with the test page and three test-only commands, for the end-to-end tests: an echo, a
// rejection, and a burst of events sent from a pool thread (their order must survive).
#include <string>

#include "app/run.hpp"
#include "lib/router.hpp"
#include "shell/run_shell.hpp"

namespace kl = korvane_drive_lib;

int main() {
  kl::shell::Builder builder = kl::default_builder(kwd_config::read_settings());
  auto install = builder.commands;
  builder.commands = [install](kl::Router& router) {
    if (install) install(router);
    router.add({"kwd_test_echo", kl::Mode::Sync, [](kl::App&, const kl::Args& args) -> kl::Answer {
                  auto text = args.text("text");
                  if (!text) return std::unexpected(text.error());
                  return kl::Json(*text);
                }});
    router.add({"kwd_test_fail", kl::Mode::Async, [](kl::App&, const kl::Args&) -> kl::Answer {
                  return std::unexpected(std::string("the test command failed"));
                }});
    router.add({"kwd_test_emit", kl::Mode::Async, [](kl::App& app, const kl::Args& args) -> kl::Answer {
                  auto count = args.u64_or_null("count");
                  if (!count) return std::unexpected(count.error());
                  for (std::uint64_t i = 0; i < count->value_or(1); ++i) {
                    app.events.emit("kwd-test", kl::Json{{"seq", i}, {"name", std::string("bad\xff\xfe name")}});
                  }
                  return kl::Json(nullptr);
                }});
  };
  kl::run_builder(&kl::shell::run_shell, std::move(builder));
}
