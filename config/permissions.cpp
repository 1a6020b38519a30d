/*
 * Expands a compact per-plugin command list into a permission table and decides whether a caller
 * may run a command. resolved_permission_table builds keys such as "plugin:window|close", each
 * with an entry for local pages in the "main" window. check_permission looks up the same key form
 * and refuses whatever no entry matches, so a command missing from the list is denied.
 */
#include "config/permissions.hpp"
#include <string_view>

namespace kwd_config {
namespace {

// Commands allowed by the grant, per plugin. Keys that two granted permissions allow (event emit,
// emit_to, listen, unlisten and window is_maximized) would carry two identical entries; one is kept.
// (Space-separated command names per plugin.)
struct PluginCommands {
  const char* plugin;
  // Names are separated by exactly one space, with none at the start; a doubled space would yield
  // an empty command name and a key ending in "|".
  std::string_view commands;
};

// A name repeated within one plugin would give its key a second, identical entry, since the
// expansion appends without looking for duplicates.
constexpr PluginCommands ALLOWED[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows shell_version version"},
    {"autostart", "disable enable is_enabled"},
    {"dialog", "message open save"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at set_accelerator "
     "set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp set_checked "
     "set_enabled set_icon set_text text"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending is_permission_granted "
     "list_channels notify permission_state register_action_types register_listener remove_active request_permission "
     "show"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"process", "restart"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview", "get_all_webviews internal_toggle_devtools set_webview_zoom webview_position webview_size"},
    {"window",
     "activity_name available_monitors close current_monitor cursor_position get_all_windows inner_position inner_size "
     "internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize minimize "
     "monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier start_dragging theme "
     "title toggle_maximize unmaximize"},
};

}  // namespace

PermissionTable resolved_permission_table() {
  PermissionTable table;
  // These names are only recorded. The commands below come from ALLOWED and not from this list, so
  // a change to the grant has no effect on what is allowed until ALLOWED changes too.
  table.grant = {"core:default",
                 "core:window:allow-close",
                 "core:window:allow-minimize",
                 "core:window:allow-maximize",
                 "core:window:allow-unmaximize",
                 "core:window:allow-toggle-maximize",
                 "core:window:allow-start-dragging",
                 "core:webview:allow-set-webview-zoom",
                 "autostart:default",
                 "dialog:default",
                 "notification:default",
                 "updater:default",
                 "process:allow-restart"};
  for (const PluginCommands& allowed : ALLOWED) {
    std::string_view rest = allowed.commands;
    while (!rest.empty()) {
      const auto space = rest.find(' ');
      // For "disable enable is_enabled" the first space is at 7, giving "disable" and leaving
      // "enable is_enabled". At the last name space is npos, and substr takes all that is left.
      const std::string_view command = rest.substr(0, space);
      table.commands[std::string("plugin:") + allowed.plugin + "|" + std::string(command)].push_back(
          PermissionEntry{.local_only = true, .windows = {"main"}});
      // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
      // text and the loop would never end.
      rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
  }
  return table;
}

// The key must be the full "plugin:name|command" text, compared exactly. One matching entry is
// enough; entries are tried in order and the first that fits both page and window allows the call.
std::expected<void, std::string> check_permission(const PermissionTable& table, std::string_view key,
                                                  const CallerIdentity& caller) {
  // Shared by both refusals, so an unknown command and a known one called from the wrong place
  // give the same wording.
  const auto refused = [&] {
    return std::unexpected("Command " + std::string(key) + " not allowed by the permission table for window \"" +
                           std::string(caller.window_label) + "\"");
  };
  const auto it = table.commands.find(key);
  if (it == table.commands.end()) return refused();
  for (const PermissionEntry& entry : it->second) {
    // Skips just this entry, so a later one without local_only could still admit a remote page.
    if (entry.local_only && !caller.local_page) continue;
    for (const std::string& window : entry.windows) {
      if (window == caller.window_label) return {};
    }
  }
  // Reached when the command is known but no entry fits the caller, for example
  // "plugin:process|restart" from a window other than "main".
  return refused();
}

}  // namespace kwd_config
