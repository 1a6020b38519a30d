/*
 * Reads the desktop's light/dark preference out of GVariants received from the settings portal.
 * The reply and signal readers first check the whole tuple type, then hand the inner variant to
 * one shared routine that strips the wrapping and maps the number. A wrong shape gives nullopt,
 * which stays distinct from a valid NoPreference.
 */
#include "shell/core/color_scheme_reply.hpp"

namespace korvane_drive_lib::shell {
namespace {

constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";
constexpr int MAX_WRAPPING = 3;

}  // namespace

std::optional<ColorScheme> color_scheme_from_value(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  // The extra reference lets each pass of the loop release inner alike, leaving the caller's own
  // reference alone.
  GVariant* inner = g_variant_ref(value);
  for (int depth = 0; g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT); ++depth) {
    // Depths 0, 1 and 2 unwrap; a fourth nested variant meets depth 3, gets null and ends in
    // nullopt.
    GVariant* unwrapped = depth < MAX_WRAPPING ? g_variant_get_variant(inner) : nullptr;
    g_variant_unref(inner);
    if (unwrapped == nullptr) return std::nullopt;
    inner = unwrapped;
  }
  std::optional<ColorScheme> scheme;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(inner)) {
      case 1:
        scheme = ColorScheme::PreferDark;
        break;
      case 2:
        scheme = ColorScheme::PreferLight;
        break;
      default:
        scheme = ColorScheme::NoPreference;
        break;
    }
  }
  g_variant_unref(inner);
  return scheme;
}

std::optional<ColorScheme> color_scheme_from_reply(GVariant* reply) {
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return std::nullopt;
  GVariant* value = g_variant_get_child_value(reply, 0);
  auto scheme = color_scheme_from_value(value);
  g_variant_unref(value);
  return scheme;
}

std::optional<ColorScheme> color_scheme_from_signal(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return std::nullopt;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" borrows both strings from parameters, while "v" hands out a new reference, so only value
  // is released.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  std::optional<ColorScheme> scheme;
  if (g_strcmp0(ns, APPEARANCE) == 0 && g_strcmp0(key, COLOR_SCHEME) == 0) scheme = color_scheme_from_value(value);
  g_variant_unref(value);
  return scheme;
}

}  // namespace korvane_drive_lib::shell
