/*
 * Keeps GTK's dark-theme preference in step with the desktop's setting, read over the session bus.
 * One blocking read gives the starting value and a signal subscription brings later changes; both
 * go through apply, which sets the property on GTK's default settings, so GTK must be initialised
 * first.
 */
#include "color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/core/color_scheme_reply.hpp"

namespace korvane_drive_lib::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr int kReadTimeoutMs = 500;

// A reply or signal that does not read as the setting changes nothing.
void apply(std::optional<ColorScheme> scheme) {
  if (!scheme) return;
  // Any value other than PreferDark, including no preference, turns the dark variant off.
  const bool dark = *scheme == ColorScheme::PreferDark;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
  apply(color_scheme_from_signal(parameters));
}

}  // namespace

void follow_desktop_color_scheme() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  // Subscribing comes before the read: a change made in between arrives as a signal and is applied
  // after the value read, instead of being lost.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // With no auto-start and a 500 ms limit, a missing or slow portal cannot hold up the caller for
  // long.
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                                                g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, nullptr, &error);
  if (reply != nullptr) {
    apply(color_scheme_from_reply(reply));
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  // The connection stays for the subscription, for the life of the program.
}

}  // namespace korvane_drive_lib::shell
