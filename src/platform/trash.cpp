/*
 * Moves one item to the trash through GIO and turns a GError into plain text.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

namespace korvane_drive_lib::platform {

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean trashed = g_file_trash(file, nullptr, &error);
  // Released before the outcome is looked at, so both ways out are covered.
  g_object_unref(file);
  if (trashed) return {};
  // The message is copied into the string before the error that owns it is freed.
  std::string text = error != nullptr && error->message != nullptr ? error->message : "could not move to the trash";
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(text));
}

}  // namespace korvane_drive_lib::platform
