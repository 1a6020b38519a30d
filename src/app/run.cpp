#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "config/embedded.hpp"
#include "config/settings.hpp"
#include "kwd_client_core/http.hpp"
#include "lib/router.hpp"
#include "lib/shell_api.hpp"

namespace korvane_drive_lib {

kwd_config::ContextInput compiled_context_input(const kwd_config::Settings& settings) {
  return kwd_config::ContextInput{.assets = kwd_config::page_assets(),
                                  .shell_scripts = kwd_config::shell_scripts(),
                                  .icon_rgba = kwd_config::default_window_icon_rgba(),
                                  .csp_sources = kwd_config::csp_sources_from_settings(settings),
                                  .update_host = settings.update_host,
                                  .update_pubkey = settings.update_pubkey};
}

shell::Builder default_builder(kwd_config::Settings settings) {
  shell::Builder builder;
  builder.settings = std::move(settings);
  builder.plugins = {
      {.kind = shell::PluginKind::Dialog, .launch_args = {}},
      {.kind = shell::PluginKind::Notification, .launch_args = {}},
      {.kind = shell::PluginKind::Updater, .launch_args = {}},
      {.kind = shell::PluginKind::Process, .launch_args = {}},
      {.kind = shell::PluginKind::Autostart, .launch_args = {std::string(AUTOSTART_HIDDEN_FLAG)}},
  };
  builder.setup = [](shell::Application& app) { return setup_app(app, kwd_config::default_window_icon_rgba()); };
  builder.window_event = &on_window_event;
  builder.commands = &register_all_commands;
  builder.relaunched = &on_relaunched;
  builder.relaunch_shows_window = &relaunch_shows_window;
  return builder;
}

void run_builder(shell::Runner run_shell, shell::Builder builder) {
  auto context = create_context_on_thread(
      [&builder] { return kwd_config::build_app_context(compiled_context_input(builder.settings)); });
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().text.c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  auto status = run_shell(std::move(builder), std::move(*context));
  if (!status) {
    std::fprintf(stderr, "error while running Korvane Drive: %s\n", status.error().c_str());
    std::fflush(stderr);
    std::exit(1);
  }
  std::fflush(stdout);
  std::exit(*status);
}

void run(shell::Runner run_shell) {
  kwd_config::Settings settings = kwd_config::read_settings();
  kwd_client_core::http::set_stall_timeout(settings.stall_timeout);
  run_builder(run_shell, default_builder(std::move(settings)));
}

}  // namespace korvane_drive_lib
