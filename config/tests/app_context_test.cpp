/*
 * Tests the application context built from a fixed input, the settings read from the environment,
 * and the embedded page files. Most tests call input() and pass the result to build_app_context,
 * then inspect the window, policy or asset table that comes out. The settings tests change
 * process-wide environment variables and remove them again, so that later tests read the build
 * values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/app_context.hpp"
#include "config/settings.hpp"

namespace {

using namespace kwd_config;

// Each hash carries its own single quotes, because the expected policy holds these texts verbatim
// and in this order.
const EmbeddedScript SCRIPTS[] = {{"a.js", "1", "'sha256-AAAA'"}, {"b.js", "2", "'sha256-BBBB'"}};

// Returns a new value on each call, so a test can alter one field without touching the input of
// another.
ContextInput input() {
  return ContextInput{.assets = page_assets(),
                      .shell_scripts = SCRIPTS,
                      .icon_rgba = default_window_icon_rgba(),
                      .csp_sources = {.api_origin = "https://api.korvane.example",
                                      .storage_source = "https://*.backblazeb2.com",
                                      .command_fallback = "http://ipc.localhost"},
                      .update_host = "https://dl.korvane.example",
                      .update_pubkey = "KEY"};
}

// The argument starts with "/", so it is joined to the fixture folder as it stands. Binary mode
// keeps the bytes exact for comparison. A file that cannot be opened gives an empty text, not an
// error.
std::string file_text(const std::string& relative) {
  std::ifstream in(std::string(KWD_CONFIG_SOURCE_DIR) + "/tests/fixture_page" + relative, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

TEST(AppContext, HoldsTheConfiguredWindowIdentityAndUpdater) {
  auto ctx = build_app_context(input());
  // Stops the test here on failure, since the lines below dereference the context.
  ASSERT_TRUE(ctx) << ctx.error();
  const WindowConfig* main = ctx->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Korvane Drive");
  EXPECT_EQ(main->width, 1160);
  EXPECT_EQ(main->height, 780);
  EXPECT_EQ(main->min_width, 900);
  EXPECT_EQ(main->min_height, 600);
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->resizable && main->visible && main->focus);
  EXPECT_EQ(ctx->identity.identifier, "com.korvane.drive");
  EXPECT_EQ(ctx->package.version, "1.1.7");
  EXPECT_EQ(ctx->updater.endpoints, std::vector<std::string>{"https://dl.korvane.example/dl/drive/latest.json"});
  // At four bytes a pixel, 4096 bytes make 1024 pixels.
  EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
  // at() throws for a missing key, so this checks both that the page has an entry and that the
  // entry is empty.
  EXPECT_TRUE(ctx->page_hashes.at("/index.html").empty());
}

TEST(AppContext, RefusesAnIconOfTheWrongSize) {
  ContextInput in = input();
  // Narrows the view to 100 bytes; the icon data itself stays as it is.
  in.icon_rgba = in.icon_rgba.first(100);
  EXPECT_FALSE(build_app_context(in));
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithScriptHashesAndHosts) {
  auto ctx = build_app_context(input());
  ASSERT_TRUE(ctx);
  // The whole text is compared, so directive order and spacing count too. The storage source must
  // appear under images, media and frames, while the API origin and the command fallback belong to
  // connect-src alone.
  EXPECT_EQ(ctx->csp,
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://*.backblazeb2.com; media-src 'self' https://*.backblazeb2.com; "
            "frame-src https://*.backblazeb2.com; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost https://api.korvane.example; object-src 'none'; "
            "base-uri 'self'; frame-ancestors 'none'");
}

TEST(ContentSecurityPolicy, ApiOriginComesFromTheSettingWithoutPath) {
  // The variable must be set before read_settings runs. The check below is an EXPECT, so a
  // mismatch still reaches the unsetenv.
  setenv("KORVANE_API_BASE", "http://127.0.0.1:4567/api", 1);
  EXPECT_EQ(csp_sources_from_settings(read_settings()).api_origin, "http://127.0.0.1:4567");
  unsetenv("KORVANE_API_BASE");
}

TEST(Settings, EachComesFromItsVariableElseTheBuild) {
  struct Case {
    const char* variable;
    // A pointer to member lets one loop check different fields of the record.
    std::string Settings::*field;
    const char* set;
    const char* read;  // what the setting reads as when the variable is set
    const char* fallback;
  };
  // The API base loses both of its trailing slashes, whereas the web base must keep its one.
  const Case cases[] = {
      {"KORVANE_API_BASE", &Settings::api_base, "http://127.0.0.1:9/api//", "http://127.0.0.1:9/api",
       KWD_DEFAULT_API_BASE},
      {"KORVANE_WEB_BASE", &Settings::web_base, "http://127.0.0.1:9/", "http://127.0.0.1:9/", KWD_DEFAULT_WEB_BASE},
      {"KORVANE_UPDATE_HOST", &Settings::update_host, "http://127.0.0.1:9/", "http://127.0.0.1:9",
       KWD_DEFAULT_UPDATE_HOST},
      {"KORVANE_PING_URL", &Settings::ping_url, "http://127.0.0.1:9/p", "http://127.0.0.1:9/p", KWD_DEFAULT_PING_URL},
      {"KORVANE_STORAGE_SOURCE", &Settings::storage_source, "http://127.0.0.1:9", "http://127.0.0.1:9",
       "https://*.backblazeb2.com"},
  };
  // Takes each variable through three states: set, empty and removed. The last also leaves the
  // environment clean for the next case.
  for (const Case& c : cases) {
    setenv(c.variable, c.set, 1);
    EXPECT_EQ(read_settings().*c.field, c.read) << c.variable;
    setenv(c.variable, "", 1);  // empty counts as unset
    EXPECT_EQ(read_settings().*c.field, c.fallback) << c.variable;
    unsetenv(c.variable);
    EXPECT_EQ(read_settings().*c.field, c.fallback) << c.variable;
  }
}

TEST(Settings, OriginOf) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://api.example/api", "https://api.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://h.example?x=1", "https://h.example"},
      {"ftp://h.example", std::nullopt},
      {"https://", std::nullopt},
      {"https://a.example; script-src *", std::nullopt},  // cannot inject directives
      {"https://user@evil.example/", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(origin_of(url), want) << url;
}

TEST(AssetTable, ServesEveryFileDecompressedWithItsSize) {
  auto ctx = build_app_context(input());
  ASSERT_TRUE(ctx);
  for (const char* path : {"/index.html", "/assets/big.js", "/assets/app.css"}) {
    const EmbeddedAsset* asset = ctx->assets.find(path);
    ASSERT_NE(asset, nullptr) << path;
    auto body = decompress_asset(*asset);
    ASSERT_TRUE(body) << body.error();
    // Compares against the source file on disk, so a changed fixture needs the embedded copy
    // rebuilt.
    EXPECT_EQ(*body, file_text(path)) << path;
    EXPECT_EQ(asset->plain_size, body->size());
  }
  // Stored bytes fewer than the plain size show that this file really is held compressed.
  EXPECT_LT(ctx->assets.find("/assets/big.js")->stored.size(), ctx->assets.find("/assets/big.js")->plain_size);
  EXPECT_STREQ(ctx->assets.find("/assets/app.css")->mime, "text/css; charset=utf-8");
  EXPECT_STREQ(ctx->assets.find("/index.html")->mime, "text/html; charset=utf-8");
}

TEST(AssetTable, UnknownPathsGetTheEntryDocument) {
  auto ctx = build_app_context(input());
  ASSERT_TRUE(ctx);
  // A trailing slash makes "/assets/app.css/" a different path from the file, so it falls back as
  // well.
  for (const char* path : {"/", "", "/files/deep/route", "/assets/missing.js", "/index.html?x=1", "/assets/app.css/"}) {
    EXPECT_STREQ(ctx->assets.resolve(path)->path, "/index.html") << path;
  }
  // The query is ignored in the lookup; otherwise this path would end at the entry document.
  EXPECT_STREQ(ctx->assets.resolve("/assets/app.css?v=2")->path, "/assets/app.css");
}

TEST(AssetTable, CorruptStreamIsAnErrorNotAShortBody) {
  const EmbeddedAsset& real = *build_app_context(input())->assets.find("/assets/big.js");
  EmbeddedAsset truncated = real;
  // Half of the compressed stream: decompression must report the missing end, not return what it
  // has so far.
  truncated.stored = real.stored.first(real.stored.size() / 2);
  EXPECT_FALSE(decompress_asset(truncated));
  EmbeddedAsset wrong_size = real;
  // Here the stream is complete and only the recorded size is one too large, so the size has to be
  // checked as well.
  wrong_size.plain_size = real.plain_size + 1;
  EXPECT_FALSE(decompress_asset(wrong_size));
}

}  // namespace
