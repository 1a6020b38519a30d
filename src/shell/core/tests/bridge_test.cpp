#include <gtest/gtest.h>

#include "shell/core/bridge.hpp"

namespace {

using namespace korvane_drive_lib::shell;

TEST(Bridge, ReadsCommandMessages) {
  auto call = parse_bridge_message(Json{{"cmd", "token_get"}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "token_get");
  EXPECT_TRUE(call->args.is_object() && call->args.empty());
  call = parse_bridge_message(Json{{"cmd", "open_url"}, {"args", {{"url", "https://x"}}}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args["url"], "https://x");
  for (const Json& bad : {Json("token_get"), Json::object(), Json{{"cmd", 5}}, Json{{"cmd", ""}},
                          Json{{"cmd", "x"}, {"args", Json::array()}}, Json(nullptr)}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad.dump();
  }
}

TEST(Bridge, OwnPagesAndPluginCommands) {
  EXPECT_TRUE(is_own_page_uri("kwd://app/index.html"));
  EXPECT_TRUE(is_own_page_uri("kwd://app/"));
  EXPECT_FALSE(is_own_page_uri("kwd://application/index.html"));
  EXPECT_FALSE(is_own_page_uri("https://f000.backblazeb2.com/file"));
  EXPECT_FALSE(is_own_page_uri("about:blank"));
  EXPECT_TRUE(is_plugin_command("plugin:dialog|open"));
  EXPECT_FALSE(is_plugin_command("upload_paths"));
}

TEST(Bridge, EventScriptCannotBeBrokenOutOf) {
  EXPECT_EQ(event_script("xfer-progress", Json{{"id", "up:/a"}}),
            R"(window.__kwdEvent && window.__kwdEvent("xfer-progress",{"id":"up:/a"});)");
  // A hostile name and a non-UTF-8 path stay inside their string literals.
  const std::string script = event_script("x\");alert(1);//", Json{{"path", std::string("/tmp/\xff\"</script>")}});
  EXPECT_EQ(
      script,
      "window.__kwdEvent && window.__kwdEvent(\"x\\\");alert(1);//\",{\"path\":\"/tmp/\xEF\xBF\xBD\\\"</script>\"});");
}

}  // namespace
