#pragma once
// The web view's tooltips behave as a desktop's: a press (of a pointer button or a key) takes the
// tooltip away until the pointer moves again. WebKit reports the tooltip of what lies under the
// pointer from its web process, so the report of a motion just before a right-click could land after
// the click and open that name's tooltip over the menu the click opened, where it stayed while the
// pointer rested.
#include <gtk/gtk.h>

namespace korvane_drive_lib::shell {

void quiet_tooltips_after_presses(GtkWidget* view);

}  // namespace korvane_drive_lib::shell
