#pragma once
// The desktop's light/dark preference as the freedesktop settings portal reports it: the setting
// org.freedesktop.appearance "color-scheme", a uint32 (0 no preference, 1 prefer dark, 2 prefer
// light; other values count as no preference). Read without GTK or a bus, so that any reply, however
// malformed, can be checked.
#include <glib.h>

#include <optional>

namespace korvane_drive_lib::shell {

enum class ColorScheme { NoPreference, PreferDark, PreferLight };

// The setting's value: a uint32, wrapped in up to three variants (Read's reply wraps it once more
// than ReadOne's and the change signal's). Nothing for anything else.
std::optional<ColorScheme> color_scheme_from_value(GVariant* value);

// A reply of the portal's Read or ReadOne: "(v)". Nothing for any other type.
std::optional<ColorScheme> color_scheme_from_reply(GVariant* reply);

// The parameters of the portal's SettingChanged signal: "(ssv)" naming the colour-scheme setting.
// Nothing for another setting or parameters of another type.
std::optional<ColorScheme> color_scheme_from_signal(GVariant* parameters);

}  // namespace korvane_drive_lib::shell
