/*
 * Checks both directions of the page bridge as plain text and JSON, without a web view. Incoming
 * messages are tested first as parsed JSON, then as raw text that must carry the page token before
 * its command is looked at. Outgoing events are compared with the exact script text, so a change
 * in spacing or escaping shows up here.
 */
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
  // In turn: a bare string, no cmd, a numeric cmd, an empty cmd, args as an array, and null.
  for (const Json& bad : {Json("token_get"), Json::object(), Json{{"cmd", 5}}, Json{{"cmd", ""}},
                          Json{{"cmd", "x"}, {"args", Json::array()}}, Json(nullptr)}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad.dump();
  }
}

// The token must be a string at the top level of the message; inside args, in an array or cut
// short by broken JSON it does not count. Only a message with the right token gets a specific
// error about cmd or args, while the others share NOT_FROM_PAGE.
TEST(Bridge, OnlyMessagesStampedWithThePageTokenAreRead) {
  const std::string token = "0123abcd";
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"({"__kwdToken":"0123abcd","cmd":"token_get","args":{}})", ""},
      {R"({"cmd":"token_get","__kwdToken":"0123abcd"})", ""},
      {R"({"cmd":"token_get","args":{}})", std::string(NOT_FROM_PAGE)},
      {R"({"__kwdToken":"0123abcX","cmd":"token_get"})", std::string(NOT_FROM_PAGE)},
      {R"({"__kwdToken":"","cmd":"token_get"})", std::string(NOT_FROM_PAGE)},
      {R"({"__kwdToken":["0123abcd"],"cmd":"token_get"})", std::string(NOT_FROM_PAGE)},
      {R"({"args":{"__kwdToken":"0123abcd"},"cmd":"token_get"})", std::string(NOT_FROM_PAGE)},
      {R"(["0123abcd"])", std::string(NOT_FROM_PAGE)},
      {R"({"__kwdToken":"0123abcd","cmd":)", std::string(NOT_FROM_PAGE)},
      {"", std::string(NOT_FROM_PAGE)},
      {R"({"__kwdToken":"0123abcd","cmd":""})", "invalid message: cmd must be a non-empty string"},
      {R"({"__kwdToken":"0123abcd","cmd":"x","args":[1]})", "invalid message: args must be an object"},
  };
  for (const Case& c : cases) {
    auto call = read_page_message(c.text, token);
    if (c.error.empty()) {
      // The streamed call.error() is evaluated only when the assertion fails, which is the only
      // time an error exists to read.
      ASSERT_TRUE(call) << c.text << ": " << call.error();
      EXPECT_EQ(call->cmd, "token_get");
      EXPECT_FALSE(call->args.contains("__kwdToken"));
    } else {
      ASSERT_FALSE(call) << c.text;
      EXPECT_EQ(call.error(), c.error) << c.text;
    }
  }
  // Here the stamp and the expected token are equal but both empty, so comparing them alone would
  // accept the message.
  EXPECT_FALSE(read_page_message(R"({"__kwdToken":"","cmd":"token_get"})", "")) << "no token, no page";
}

TEST(Bridge, OwnPagesAndPluginCommands) {
  EXPECT_TRUE(is_own_page_uri("kwd://app/index.html"));
  EXPECT_TRUE(is_own_page_uri("kwd://app/"));
  // "application" begins with "app", so the slash after the host has to be part of the match.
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
  // The byte FF, invalid in UTF-8, comes out as the replacement character EF BF BD, and each inner
  // quote gains a backslash. The closing script tag passes unchanged.
  EXPECT_EQ(
      script,
      "window.__kwdEvent && window.__kwdEvent(\"x\\\");alert(1);//\",{\"path\":\"/tmp/\xEF\xBF\xBD\\\"</script>\"});");
}

}  // namespace
