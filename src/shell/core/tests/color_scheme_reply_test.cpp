/*
 * Feeds portal replies and change signals, written in GVariant's text form, to the two readers and
 * compares the optional result. Each table row is parsed into a real GVariant, so malformed shapes
 * are tested with their true types. Rows that expect nullopt matter as much as the others: they
 * keep "not readable" apart from "no preference".
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/core/color_scheme_reply.hpp"

namespace {

using namespace korvane_drive_lib::shell;

// A value written in GVariant's text form, e.g. "(<<uint32 1>>,)".
GVariant* parsed(const std::string& text) {
  GError* error = nullptr;
  GVariant* value = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
  if (error != nullptr) {
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // here and the caller's ASSERT_NE on the null result stops the test.
    ADD_FAILURE() << text << ": " << error->message;
    g_error_free(error);
    return nullptr;
  }
  return g_variant_ref_sink(value);
}

TEST(ColorSchemeReply, ReadsTheSettingFromReplies) {
  using S = std::optional<ColorScheme>;
  struct Case {
    std::string reply;
    S scheme;
  };
  // Each pair of angle brackets is one variant, and the trailing comma makes a one-element tuple.
  // Three levels around uint32 1 are still read and a fourth is not. A bare uint32 in the tuple, a
  // variant without a tuple, and two variants all fail the "(v)" type check.
  const Case cases[] = {
      {"(<<uint32 1>>,)", ColorScheme::PreferDark},  // Read: wrapped twice
      {"(<uint32 1>,)", ColorScheme::PreferDark},    // ReadOne
      {"(<<uint32 2>>,)", ColorScheme::PreferLight},
      {"(<<uint32 0>>,)", ColorScheme::NoPreference},
      {"(<<uint32 7>>,)", ColorScheme::NoPreference},  // values to come count as no preference
      {"(<<<uint32 1>>>,)", ColorScheme::PreferDark},
      {"(<<<<uint32 1>>>>,)", std::nullopt},  // wrapped deeper than any reply
      {"(<<int32 1>>,)", std::nullopt},
      {"(<<'dark'>>,)", std::nullopt},
      {"(<<(uint32 1,)>>,)", std::nullopt},
      {"(uint32 1,)", std::nullopt},
      {"<uint32 1>", std::nullopt},
      {"(<uint32 1>, <uint32 1>)", std::nullopt},
      {"()", std::nullopt},
  };
  for (const Case& c : cases) {
    GVariant* reply = parsed(c.reply);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(color_scheme_from_reply(reply), c.scheme) << c.reply;
    g_variant_unref(reply);
  }
  // Null has to be caught before the type check, which needs a real GVariant.
  EXPECT_EQ(color_scheme_from_reply(nullptr), std::nullopt);
}

TEST(ColorSchemeReply, ReadsOnlyTheColourSchemeFromChangeSignals) {
  using S = std::optional<ColorScheme>;
  struct Case {
    std::string parameters;
    S scheme;
  };
  // Both the namespace and the key must match, so changing either one gives nothing even with a
  // valid uint32. The doubly wrapped 0 is accepted because signals share the unwrapping used for
  // replies.
  const Case cases[] = {
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 1>)", ColorScheme::PreferDark},
      {"('org.freedesktop.appearance', 'color-scheme', <uint32 2>)", ColorScheme::PreferLight},
      {"('org.freedesktop.appearance', 'color-scheme', <<uint32 0>>)", ColorScheme::NoPreference},
      {"('org.freedesktop.appearance', 'accent-color', <uint32 1>)", std::nullopt},
      {"('org.gnome.desktop.interface', 'color-scheme', <uint32 1>)", std::nullopt},
      {"('org.freedesktop.appearance', 'color-scheme', <'prefer-dark'>)", std::nullopt},
      // Parameters of another type must not be read as if they were the signal's.
      {"('org.freedesktop.appearance', 'color-scheme')", std::nullopt},
      {"('org.freedesktop.appearance', 'color-scheme', uint32 1)", std::nullopt},
      {"(uint32 1,)", std::nullopt},
  };
  for (const Case& c : cases) {
    GVariant* parameters = parsed(c.parameters);
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(color_scheme_from_signal(parameters), c.scheme) << c.parameters;
    g_variant_unref(parameters);
  }
}

}  // namespace
