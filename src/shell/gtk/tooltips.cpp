/*
 * Keeps a widget's tooltips closed from a press until the pointer moves, through one state object
 * that four signal handlers share. The press handlers set the flag and the pointer's place, motion
 * clears the flag, and the tooltip query is stopped while it is set.
 */
#include "tooltips.hpp"

namespace korvane_drive_lib::shell {

namespace {

struct TooltipQuiet {
  bool quiet = false;
  double x = 0, y = 0;  // where the pointer was pressed
};

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<TooltipQuiet*>(data);
  *state = {.quiet = true, .x = event->x, .y = event->y};
  return FALSE;
}

gboolean on_key_press(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* state = static_cast<TooltipQuiet*>(data);
  // Without a window or pointer device the place stays (-1, -1), which a motion inside the view
  // cannot equal, so that motion ends the quiet.
  double x = -1, y = -1;
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (window != nullptr && pointer != nullptr) gdk_window_get_device_position_double(window, pointer, &x, &y, nullptr);
  *state = {.quiet = true, .x = x, .y = y};
  return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* state = static_cast<TooltipQuiet*>(data);
  // After a press at (10, 20), a motion event still at (10, 20) changes nothing; one at (11, 20)
  // ends the quiet.
  if (state->quiet && (event->x != state->x || event->y != state->y)) state->quiet = false;
  return FALSE;
}

gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  if (!static_cast<TooltipQuiet*>(data)->quiet) return FALSE;
  // Returning FALSE alone would pass the query on to later handlers, which could still show a
  // tooltip.
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

}  // namespace

void quiet_tooltips_after_presses(GtkWidget* view) {
  auto* state = new TooltipQuiet;
  // The view owns the state, so the pointer given to the handlers lives as long as the view's
  // data.
  g_object_set_data_full(
      G_OBJECT(view), "kwd-tooltip-quiet", state, +[](gpointer p) { delete static_cast<TooltipQuiet*>(p); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), state);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), state);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), state);
}

}  // namespace korvane_drive_lib::shell
