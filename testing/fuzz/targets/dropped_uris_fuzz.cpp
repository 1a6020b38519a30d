// The files of a drop on the window: its text/uri-list (any bytes the dragging program offers), split
// as GTK splits it, turned into local paths.
#include <glib.h>

#include <string>

#include "fuzz_input.hpp"
#include "shell/core/dropped_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // GTK hands the selection's bytes on as one C string.
  const std::string text(reinterpret_cast<const char*>(data), size);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  const auto paths = korvane_drive_lib::shell::dropped_paths(uris);
  kwd_fuzz::expect(paths.size() <= g_strv_length(uris), "one path at most per URI");
  for (const std::string& path : paths) {
    kwd_fuzz::expect(path.starts_with('/'), "a dropped path is absolute");
    kwd_fuzz::expect(path.find('\0') == std::string::npos, "a dropped path holds no NUL");
  }
  g_strfreev(uris);
  return 0;
}
