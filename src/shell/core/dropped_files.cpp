#include "shell/core/dropped_files.hpp"

#include <glib.h>

namespace korvane_drive_lib::shell {
namespace {

// A file: URI may name a file of another computer; its path means nothing here.
bool names_this_computer(const gchar* hostname) {
  return hostname == nullptr || *hostname == '\0' || g_ascii_strcasecmp(hostname, "localhost") == 0 ||
         g_ascii_strcasecmp(hostname, g_get_host_name()) == 0;
}

}  // namespace

std::vector<std::string> dropped_paths(const char* const* uris) {
  std::vector<std::string> paths;
  if (uris == nullptr) return paths;
  for (const char* const* uri = uris; *uri != nullptr; ++uri) {
    gchar* hostname = nullptr;
    gchar* path = g_filename_from_uri(*uri, &hostname, nullptr);
    if (path != nullptr && names_this_computer(hostname)) paths.emplace_back(path);
    g_free(path);
    g_free(hostname);
  }
  return paths;
}

}  // namespace korvane_drive_lib::shell
