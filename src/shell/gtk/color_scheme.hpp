#pragma once
// The desktop's light/dark preference, passed on to GTK (and so to the web view's
// prefers-color-scheme): the freedesktop "color-scheme" setting of the settings portal, followed
// while the program runs. GTK 3 does not read that setting itself.

namespace korvane_drive_lib::shell {

// Reads the setting once (a short wait at most) and subscribes to its changes. Without a portal
// nothing changes: GTK's own theme decides, as before.
void follow_desktop_color_scheme();

}  // namespace korvane_drive_lib::shell
