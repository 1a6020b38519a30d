// The desktop's colour-scheme setting as the settings portal reports it over the session bus: a reply
// to Read, a SettingChanged signal, or a value of any type at all. GLib warnings and criticals stop
// the run, so a reading that misuses a value of the wrong shape is caught too.
#include <glib.h>

#include <string>

#include "fuzz_input.hpp"
#include "shell/core/color_scheme_reply.hpp"

namespace {

using korvane_drive_lib::shell::ColorScheme;

void check(std::optional<ColorScheme> scheme) {
  kwd_fuzz::expect(!scheme || *scheme == ColorScheme::NoPreference || *scheme == ColorScheme::PreferDark ||
                       *scheme == ColorScheme::PreferLight,
                   "a scheme is one of three");
}

// A value of `type` from serialized bytes, as a bus message carries them (of any normal form).
GVariant* from_bytes(const GVariantType* type, std::string_view bytes) {
  GBytes* copy = g_bytes_new(bytes.data(), bytes.size());
  GVariant* value = g_variant_ref_sink(g_variant_new_from_bytes(type, copy, FALSE));
  g_bytes_unref(copy);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool fatal = [] {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    return true;
  }();
  (void)fatal;
  namespace ks = korvane_drive_lib::shell;
  kwd_fuzz::Input input(data, size);
  const std::uint8_t mode = input.byte() % 3;
  const std::string_view rest = input.rest();
  if (mode == 0) {
    GVariant* reply = from_bytes(G_VARIANT_TYPE("(v)"), rest);
    check(ks::color_scheme_from_reply(reply));
    g_variant_unref(reply);
  } else if (mode == 1) {
    GVariant* parameters = from_bytes(G_VARIANT_TYPE("(ssv)"), rest);
    check(ks::color_scheme_from_signal(parameters));
    g_variant_unref(parameters);
  } else {
    // A value of any type, written in GVariant's text form: replies and signals of the wrong shape.
    // (A bus message's strings are valid UTF-8; GLib's text reader asserts they are.)
    const std::string text(rest);
    if (!g_utf8_validate(text.c_str(), -1, nullptr)) return 0;
    GVariant* value = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
    if (value == nullptr) return 0;
    g_variant_ref_sink(value);
    check(ks::color_scheme_from_reply(value));
    check(ks::color_scheme_from_signal(value));
    check(ks::color_scheme_from_value(value));
    g_variant_unref(value);
  }
  return 0;
}
