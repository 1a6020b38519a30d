// The bridge between the page and the native side, in the app with the small test page: the page
// loads under the content security policy, commands and events round-trip, plugins outside the
// permission table and messages from frames are refused.
#include <httplib.h>

#include <atomic>
#include <thread>

#include "harness/documents.hpp"
#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

class PageBridge : public AppTest {
 protected:
  HarnessOptions options() const override { return {.app = test_app()}; }
};

TEST_F(PageBridge, PageLoadsUnderThePolicyAndCommandsRoundTrip) {
  Session& s = app();
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(harness().wait_page_ready()) << s.eval("document.documentElement.outerHTML");
  EXPECT_EQ(s.eval("document.getElementById('status').textContent"), "ready 1.1.7");
  EXPECT_EQ(s.eval("window.location.href"), "kwd://app/index.html");
  // The inline script was blocked by the content security policy.
  EXPECT_EQ(s.eval("window.__inlineRan === undefined"), true);
  // The document's own violation can be reported before the page's module listens for it, so add
  // one more inline script now that it listens.
  s.eval(
      "(() => { const el = document.createElement('script'); el.textContent = 'window.__lateInlineRan = true';"
      " document.body.appendChild(el); return true; })()");
  EXPECT_EQ(s.eval("window.__lateInlineRan === undefined"), true);
  EXPECT_TRUE(s.wait_until("window.__kwdTest.violations.length > 0"));
  EXPECT_EQ(s.eval("window.__kwdTest.violations[0].directive.startsWith('script-src')"), true);
  EXPECT_EQ(s.eval("window.isSecureContext"), true);
  // A deep route is answered with the entry document.
  EXPECT_EQ(s.run("const done = arguments[0]; fetch('/files/some/route').then(r => r.text()).then(t => "
                  "done(t.includes('id=\"root\"')));"),
            true);

  EXPECT_EQ(s.invoke("kwd_test_echo", {{"text", "h\u00e9llo \"x\""}}),
            (Json{{"ok", true}, {"value", "h\u00e9llo \"x\""}}));
  EXPECT_EQ(s.invoke("kwd_test_fail"), (Json{{"ok", false}, {"error", "the test command failed"}}));
  EXPECT_EQ(s.invoke("no_such_command"), (Json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  const Json bad_args = s.invoke("kwd_test_echo", {{"text", 5}});
  EXPECT_EQ(bad_args["ok"], false);
  EXPECT_NE(bad_args["error"].get<std::string>().find("text"), std::string::npos);
}

TEST_F(PageBridge, EventsArriveInOrderAndPluginsOutsideTheTableAreRefused) {
  Session& s = app();
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(harness().wait_page_ready());
  EXPECT_EQ(s.invoke("kwd_test_emit", {{"count", 200}})["ok"], true);
  ASSERT_TRUE(s.wait_until("window.__kwdTest.events.filter(e => e.name === 'kwd-test').length === 200", 20s));
  EXPECT_EQ(s.eval("window.__kwdTest.events.filter(e => e.name === 'kwd-test').every((e, i) => e.payload.seq === i)"),
            true);
  EXPECT_EQ(s.eval("window.__kwdTest.events.find(e => e.name === 'kwd-test').payload.name"), "bad\uFFFD\uFFFD name");

  EXPECT_EQ(s.invoke("plugin:app|version"), (Json{{"ok", true}, {"value", "1.1.7"}}));
  for (const char* refused : {"plugin:process|exit", "plugin:window|set_title", "plugin:oauth|start"}) {
    const Json r = s.invoke(refused, {{"title", "x"}});
    EXPECT_EQ(r["ok"], false) << refused;
    EXPECT_NE(r["error"].get<std::string>().find("not allowed"), std::string::npos) << r.dump();
  }
  EXPECT_EQ(s.invoke("plugin:webview|set_webview_zoom", {{"value", 1.25}})["ok"], true);
  EXPECT_EQ(s.invoke("plugin:webview|set_webview_zoom", {{"value", 1.0}})["ok"], true);
  EXPECT_EQ(s.invoke("plugin:autostart|is_enabled"), (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(s.invoke("plugin:autostart|enable")["ok"], true);
  EXPECT_EQ(s.invoke("plugin:autostart|is_enabled"), (Json{{"ok", true}, {"value", true}}));
  const std::string text = read_file(harness().home() / ".config/autostart/korvane-drive.desktop");
  EXPECT_NE(text.find("\" \"--autostart-hidden\"\n"), std::string::npos) << text;
  EXPECT_EQ(s.invoke("plugin:autostart|disable")["ok"], true);
}

// Frames need an origin of their own that the policy admits: a server of this test, named as the
// storage source, so this test has its own app. A frame shows PDF documents only: a page of that
// origin never runs there, and a script that does run in a frame (here in the PDF document's frame,
// through the driver) is refused by the channel.
TEST(PageBridgeFrames, MessagesFromAFrameAreRefused) {
  const std::string post_from_frame =
      "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kwd;"
      "if (!h) parent.postMessage({ok:false, error:'no handler'}, '*'); else "
      "h.postMessage({cmd:'plugin:app|version', args:{}}).then("
      "v => parent.postMessage({ok:true, value:v}, '*'), e => parent.postMessage({ok:false, error:e.message}, '*'));";
  std::atomic<int> pages_asked = 0;
  httplib::Server frames;
  frames.Get("/frame.html", [&](const httplib::Request&, httplib::Response& res) {
    ++pages_asked;
    res.set_content("<!doctype html><script>" + post_from_frame + "</script>", "text/html");
  });
  frames.Get("/frame.pdf", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(pdf_document(), "application/pdf");
  });
  const int port = frames.bind_to_any_port("127.0.0.1");
  std::thread server([&] { frames.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  {
    Harness h({.app = test_app(), .env = {{"KORVANE_STORAGE_SOURCE", origin}}});
    Session& s = h.app();
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(h.wait_page_ready());

    s.eval("(window.__kwdTest.loadFrame('" + origin + "/frame.html'), true)");
    ASSERT_TRUE(eventually([&] { return pages_asked > 0; }));
    EXPECT_FALSE(s.wait_until("window.__kwdTest.frameResults.length > 0", 2s)) << "the page ran in its frame";

    s.eval(
        "(document.querySelectorAll('iframe').forEach((f) => f.remove()),"
        " window.__kwdTest.loadFrame('" +
        origin + "/frame.pdf'), true)");
    ASSERT_TRUE(s.enter_frame(s.wait_for("iframe")));
    s.eval("(() => { " + post_from_frame + " return true; })()");
    ASSERT_TRUE(s.leave_frames());
    ASSERT_TRUE(s.wait_until("window.__kwdTest.frameResults.length === 1", 20s));
    const Json result = s.eval("window.__kwdTest.frameResults[0]");
    EXPECT_EQ(result["ok"], false) << result.dump();
    EXPECT_NE(result.value("error", "").find("Refused"), std::string::npos) << result.dump();
  }
  frames.stop();
  server.join();
}

}  // namespace
