/*
 * Checks the resolved permission table by its size and by a list of calls that must be allowed or
 * refused. Each case goes through check_permission against one table, varying the key, the window
 * label or the origin of the page.
 */
#include <gtest/gtest.h>

#include "config/permissions.hpp"

namespace {

using namespace kwd_config;

// Pins the number of distinct keys, so a change to the grant that adds or drops commands has to
// update this figure.
TEST(PermissionTable, ResolvedGrantHas126Commands) { EXPECT_EQ(resolved_permission_table().commands.size(), 126u); }

TEST(PermissionTable, ChecksKeyWindowAndOrigin) {
  const PermissionTable table = resolved_permission_table();
  const CallerIdentity main_local{.window_label = "main", .local_page = true};
  struct Case {
    const char* key;
    CallerIdentity caller;
    bool allowed;
  };
  // "plugin:app|version" appears three times to show that window and local page must both match.
  // The key with a trailing space shows that keys are compared exactly.
  const Case cases[] = {
      {"plugin:process|restart", main_local, true},
      {"plugin:process|exit", main_local, false},
      {"plugin:window|minimize", main_local, true},
      {"plugin:window|toggle_maximize", main_local, true},
      {"plugin:window|close", main_local, true},
      {"plugin:window|start_dragging", main_local, true},
      {"plugin:window|set_title", main_local, false},
      {"plugin:window|set_size", main_local, false},
      {"plugin:window|set_decorations", main_local, false},
      {"plugin:webview|set_webview_zoom", main_local, true},
      {"plugin:webview|set_webview_size", main_local, false},
      {"plugin:webview|create_webview_window", main_local, false},
      {"plugin:dialog|open", main_local, true},
      {"plugin:dialog|save", main_local, true},
      {"plugin:dialog|message", main_local, true},
      {"plugin:notification|notify", main_local, true},
      {"plugin:autostart|enable", main_local, true},
      {"plugin:updater|download_and_install", main_local, true},
      {"plugin:oauth|start", main_local, false},
      {"plugin:app|version", main_local, true},
      {"plugin:app|version", CallerIdentity{.window_label = "other", .local_page = true}, false},
      {"plugin:app|version", CallerIdentity{.window_label = "main", .local_page = false}, false},
      {"plugin:app|version ", main_local, false},
      {"token_get", main_local, false},
  };
  for (const Case& c : cases) {
    auto result = check_permission(table, c.key, c.caller);
    EXPECT_EQ(result.has_value(), c.allowed) << c.key << " from " << c.caller.window_label;
    // A refusal must name the key it refused; error() may be read only when there is no value.
    if (!result) {
      EXPECT_NE(result.error().find(c.key), std::string::npos);
    }
  }
}

}  // namespace
