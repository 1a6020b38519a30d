/*
 * Binds the command names the page calls to the functions that do the work. Each handler reads
 * what it needs through Args, passes an argument error on unchanged, calls one function and turns
 * its result into an Answer: a value, JSON null or an error text. The helpers at the top cover
 * these repeated conversions. Handlers keep plain pointers to the keychain, launcher and
 * diagnostics stream, so those objects must live as long as a handler can run. The token commands
 * also need a TokenState registered in app.states before they are called.
 */
#include "lib/local_commands.hpp"

#include <iostream>

#include "lib/auth_loopback.hpp"
#include "lib/build_info.hpp"
#include "lib/config_store.hpp"
#include "lib/local_files.hpp"
#include "lib/ping.hpp"
#include "lib/secrets.hpp"
#include "lib/states.hpp"
#include "lib/sync_dir.hpp"
#include "lib/token_store.hpp"

namespace korvane_drive_lib {
namespace {

using Text = std::expected<std::string, std::string>;

// Success carries no data, so it becomes JSON null; a failure keeps its text as the command's
// error.
Answer null_or_error(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

// An empty optional is a normal answer here, not an error: the page sees null.
template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Shares ownership of the state with the caller, so it stays alive for the whole command even when
// that runs on the pool.
std::expected<std::shared_ptr<TokenState>, std::string> token_state(App& app, const Args& args) {
  if (auto state = app.states.get<TokenState>()) return state;
  return std::unexpected("state not managed for command `" + std::string(args.command()) + "`");
}

// A command that reads one text argument and hands it to `fn`.
template <class Fn>
Handler with_text(const char* key, Fn fn) {
  // Only the pointer `key` is captured, not its characters, so pass a string literal or something
  // else that outlives the handler. `fn` runs only after Args::text has accepted the value, so it
  // never sees a missing key, a non-string or an embedded NUL.
  return [key, fn](App&, const Args& args) -> Answer {
    Text value = args.text(key);
    if (!value) return std::unexpected(value.error());
    return fn(*value);
  };
}

}  // namespace

void register_local_commands(Router& router) {
  // Static because the handlers keep a raw pointer to it after this function returns; it is made
  // on the first call and shared by later ones.
  static const auto keychain = platform::make_secret_service_keychain();
  register_local_commands(router, {*keychain, platform::process_launcher(), std::cerr});
}

void register_local_commands(Router& router, LocalServices services) {
  platform::Keychain* keychain = &services.keychain;
  platform::Launcher* launcher = &services.launcher;
  std::ostream* diagnostics = &services.diagnostics;

  // Local file and shell operations.
  router.add({"reveal", Mode::Sync, with_text("path", [launcher](const std::string& path) {
                // Opens the containing folder, not the item: both "/x/a.txt" and "/x/dir/" open
                // "/x".
                return null_or_error(reveal(*launcher, path));
              })});
  router.add({"scan_dir", Mode::Sync, with_text("path", [](const std::string& path) -> Answer {
                // Started as an array so that a scan with no entries answers [] and not null.
                Json list = Json::array();
                for (const ScanEntry& entry : scan_dir(path)) list.push_back(to_json(entry));
                return list;
              })});
  router.add({"open_url", Mode::Sync, with_text("url", [launcher](const std::string& url) {
                return null_or_error(open_url(*launcher, url));
              })});
  router.add({"open_path", Mode::Sync, with_text("path", [launcher](const std::string& path) {
                return null_or_error(open_path(*launcher, path));
              })});
  router.add({"path_exists", Mode::Sync,
              with_text("path", [](const std::string& path) -> Answer { return path_exists(path); })});
  router.add({"trash_local", Mode::Sync,
              with_text("path", [](const std::string& path) { return null_or_error(trash_local(path)); })});
  // A file that is already gone counts as removed, so repeating the call still answers null.
  router.add({"remove_file", Mode::Sync,
              with_text("path", [](const std::string& path) { return null_or_error(remove_file(path)); })});
  // Creates the folder if it is missing, unlike existing_sync_dir below, which only looks and
  // answers null when there is nothing to use.
  router.add({"default_sync_dir", Mode::Sync, [](App&, const Args&) -> Answer {
                auto folder = default_sync_dir();
                if (!folder) return std::unexpected(folder.error());
                return *folder;
              }});
  router.add({"existing_sync_dir", Mode::Sync,
              [](App&, const Args&) -> Answer { return value_or_null(existing_sync_dir()); }});

  // Settings file and build text.
  router.add({"config_get", Mode::Sync, [](App&, const Args&) -> Answer {
                auto text = config_get();
                if (!text) return std::unexpected(text.error());
                // The text is wrapped as a JSON value, not parsed, so the page receives it as
                // stored.
                return Json(std::move(*text));
              }});
  router.add({"config_set", Mode::Sync,
              with_text("data", [](const std::string& data) { return null_or_error(config_set(data)); })});
  router.add({"app_build", Mode::Sync, [](App&, const Args&) -> Answer { return app_build(); }});

  // Keychain secrets.
  router.add({"secret_get", Mode::Sync, with_text("key", [keychain](const std::string& key) -> Answer {
                return value_or_null(secret_get(*keychain, key));
              })});
  // Both arguments are checked before the keychain is touched, so a bad `value` leaves the stored
  // secret as it was.
  router.add({"secret_set", Mode::Sync, [keychain](App&, const Args& args) -> Answer {
                Text key = args.text("key");
                if (!key) return std::unexpected(key.error());
                Text value = args.text("value");
                if (!value) return std::unexpected(value.error());
                return null_or_error(secret_set(*keychain, *key, *value));
              }});
  router.add({"secret_clear", Mode::Sync, with_text("key", [keychain](const std::string& key) -> Answer {
                // There is no result to pass on: the page gets null even if the removal failed.
                secret_clear(*keychain, key);
                return Json(nullptr);
              })});

  // Account token. The keychain may wait on its unlock prompt for as long as it shows: these run on
  // the blocking pool so that the window keeps drawing meanwhile (the page orders its own writes).
  router.add({"token_get", Mode::Async, [keychain](App& app, const Args& args) -> Answer {
                auto state = token_state(app, args);
                if (!state) return std::unexpected(state.error());
                return value_or_null(token_get(**state, *keychain));
              }});
  router.add({"token_set", Mode::Async, [keychain, diagnostics](App& app, const Args& args) -> Answer {
                auto state = token_state(app, args);
                // The state is checked before the argument, so without a TokenState the page hears
                // about that first, even if `token` is missing too.
                if (!state) return std::unexpected(state.error());
                Text token = args.text("token");
                if (!token) return std::unexpected(token.error());
                return null_or_error(token_set(**state, *keychain, *token, app.settings.api_base, *diagnostics));
              }});
  router.add({"token_clear", Mode::Async, [keychain, diagnostics](App& app, const Args& args) -> Answer {
                auto state = token_state(app, args);
                if (!state) return std::unexpected(state.error());
                token_clear(**state, *keychain, *diagnostics);
                return Json(nullptr);
              }});

  // Browser sign-in and usage ping.
  router.add({"start_auth_loopback", Mode::Sync, [](App& app, const Args&) -> Answer {
                auto port = start_auth_loopback(app);
                if (!port) return std::unexpected(port.error());
                return *port;
              }});
  // Router::dispatch runs this mode on the calling thread, like Sync. The call does not hold it
  // up, because the request is made on a detached thread; null therefore says nothing about
  // whether the ping arrived.
  router.add({"send_telemetry_ping", Mode::Thread, [](App& app, const Args&) -> Answer {
                send_telemetry_ping(app.settings.ping_url);
                return Json(nullptr);
              }});
}

}  // namespace korvane_drive_lib
