/*
 * Resolves a typed path against the home folder or the shown folder and returns it, normalised,
 * only when it is an existing directory; the field variant first tries the part before the
 * completion, then the whole text.
 */
#include "shell/core/typed_folder.hpp"

#include <filesystem>
#include <system_error>

namespace korvane_drive_lib::shell {
namespace fs = std::filesystem;

std::optional<std::string> typed_folder(std::string_view text, std::string_view shown_folder, std::string_view home) {
  if (text.empty()) return std::nullopt;
  fs::path path;
  if (text.front() == '~') {
    if (text.size() > 1 && text[1] != '/') return std::nullopt;  // ~name: another user's home
    if (home.empty()) return std::nullopt;
    // Skipping "~/" keeps the second part relative: "~/docs" appends "docs" to home, whereas
    // "/docs" would be absolute and replace it.
    path = fs::path(home) / fs::path(text.substr(text.size() > 1 ? 2 : 1));
  } else if (text.front() == '/') {
    path = fs::path(text);
  } else {
    if (shown_folder.empty()) return std::nullopt;
    path = fs::path(shown_folder) / fs::path(text);
  }
  path = path.lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "a/b/" -> "a/b"
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::nullopt;
  return path.string();
}

std::optional<std::string> typed_folder_in_field(std::string_view text, std::optional<std::size_t> completed_at,
                                                 std::string_view shown_folder, std::string_view home) {
  // An offset of 0 or at the text's end leaves no shorter prefix to try.
  if (completed_at && *completed_at > 0 && *completed_at < text.size()) {
    if (auto typed = typed_folder(text.substr(0, *completed_at), shown_folder, home)) return typed;
  }
  return typed_folder(text, shown_folder, home);
}

}  // namespace korvane_drive_lib::shell
