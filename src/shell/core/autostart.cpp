/*
 * Turns starting at login on and off by writing or removing a desktop entry in the user's
 * autostart folder. The check, the enabling and the disabling take the path from one function, so
 * they agree as long as the environment stays the same. The presence of the file is the only state
 * kept.
 */
#include "shell/core/autostart.hpp"

#include <cstdlib>

#include "platform/atomic_file.hpp"

namespace korvane_drive_lib::shell {
namespace fs = std::filesystem;

namespace {

// One Exec argument: quoted, with the characters the desktop-entry format reserves escaped.
std::string exec_arg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A percent sign starts a field code in Exec, so a literal one is doubled.
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The string-value escapes of the format, applied on top (a backslash becomes two).
std::string value_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::expected<fs::path, std::string> autostart_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // A relative or empty XDG_CONFIG_HOME is ignored and HOME decides.
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / ".config";
  } else {
    return std::unexpected("Could not find your home folder.");
  }
  return base / "autostart" / "korvane-drive.desktop";
}

std::string autostart_desktop_entry(const AutostartEntry& entry) {
  std::string exec = exec_arg(entry.program.string());
  for (const std::string& arg : entry.arguments) exec += " " + exec_arg(arg);
  // The command is escaped twice, quoting first: a $ in an argument becomes \$ and then \\$, and a
  // single backslash ends up as four. Line breaks become \n, so a value cannot begin a new key.
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + value_escape(entry.app_name) +
         "\nComment=" + value_escape(entry.app_name) + " startup script\nExec=" + value_escape(exec) +
         "\nStartupNotify=false\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::expected<bool, std::string> autostart_is_enabled() {
  auto file = autostart_file();
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  // Only the presence of a regular file counts, not its content. A status that cannot be read
  // answers false, not an error.
  return fs::is_regular_file(*file, ec);
}

std::expected<void, std::string> autostart_enable(const AutostartEntry& entry) {
  auto file = autostart_file();
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // A new file beside the entry renamed over it: a link or file planted there is never written through.
  return platform::write_file_atomic(*file, autostart_desktop_entry(entry));
}

std::expected<void, std::string> autostart_disable() {
  auto file = autostart_file();
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  fs::remove(*file, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace korvane_drive_lib::shell
