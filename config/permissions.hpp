#pragma once
// The permission table for shell and plugin commands ("plugin:<plugin>|<command>"). The program's
// own named commands are not in it. The grant to the window "main" (core defaults, the title-bar
// window commands, web-view zoom, the autostart/dialog/notification/updater defaults and process
// restart) is resolved here into one list of entries per allowed command; nothing is denied or scoped.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kwd_config {

struct PermissionEntry {
  bool local_only = true;            // only pages the program serves over its own scheme
  std::vector<std::string> windows;  // window labels that may call
};

struct PermissionTable {
  std::vector<std::string> grant;                                             // granted permission identifiers
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> commands;  // key -> entries
};

PermissionTable resolved_permission_table();

// Who sends a shell or plugin command.
struct CallerIdentity {
  std::string_view window_label;
  bool local_page = false;  // the top-level page of the program's own scheme
};

// Succeeds when the key has an entry whose context and window match; otherwise the refusal text.
std::expected<void, std::string> check_permission(const PermissionTable& table, std::string_view key,
                                                  const CallerIdentity& caller);

}  // namespace kwd_config
