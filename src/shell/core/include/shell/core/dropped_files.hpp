#pragma once
// The files a drop on the window brought: the URIs of its text/uri-list (as GTK splits them, with
// g_uri_list_extract_uris) turned into local paths.
#include <string>
#include <vector>

namespace korvane_drive_lib::shell {

// The local paths of `uris` (a NULL-terminated array, or NULL), in order: file: URIs of this computer
// (no host, "localhost" or this computer's name) only. A URI of another kind or another host, or
// one that is malformed, is left out.
std::vector<std::string> dropped_paths(const char* const* uris);

}  // namespace korvane_drive_lib::shell
