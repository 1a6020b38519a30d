// The harness itself, in the app: scripted native dialogs, the recording xdg-open with the browser
// sign-in redirect, the fake notification daemon, the update manifest as the updater reads it,
// images from the service's object storage under the content security policy, and screenshots.
#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

// Tests here start only once the page is ready: a fatal assertion in SetUp makes GoogleTest skip
// the test body, so no invoke() runs against a page that is still loading.
class HarnessInTestApp : public AppTest {
 protected:
  HarnessOptions options() const override { return {.app = test_app()}; }
  void SetUp() override { ASSERT_TRUE(harness().wait_page_ready()); }
};

TEST_F(HarnessInTestApp, DialogsTakeQueuedAnswersAndRecordWhatWasAsked) {
  Harness& h = harness();
  const fs::path picked = h.home() / "Downloads" / "a b.txt";
  // Answers are used up in the order they are queued, one per dialog, so these three must match
  // the order of the calls below. The shape fits the dialog: an array for a multiple open, a
  // string for save, a boolean for a question.
  h.answer_dialog(Json::array({picked.string(), "/tmp/two"}));
  h.answer_dialog("/tmp/saved.zip");
  h.answer_dialog(true);
  const Json filters = Json::array({{{"name", "Images"}, {"extensions", {"png", "jpg"}}}});
  EXPECT_EQ(app().invoke("plugin:dialog|open",
                         {{"options", {{"title", "Upload files"}, {"multiple", true}, {"filters", filters}}}}),
            (Json{{"ok", true}, {"value", {picked.string(), "/tmp/two"}}}));
  EXPECT_EQ(app().invoke("plugin:dialog|save", {{"options", {{"defaultPath", "report.zip"}}}}),
            (Json{{"ok", true}, {"value", "/tmp/saved.zip"}}));
  EXPECT_EQ(
      app().invoke("plugin:dialog|message", {{"message", "Delete it?"}, {"kind", "warning"}, {"buttons", "YesNo"}}),
      (Json{{"ok", true}, {"value", true}}));
  // Nothing queued: the picker is cancelled, the question answered No; the page never hangs.
  EXPECT_EQ(app().invoke("plugin:dialog|open", {{"options", {{"directory", true}}}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(app().invoke("plugin:dialog|message", {{"message", "Sure?"}}), (Json{{"ok", true}, {"value", false}}));
  // A message that is not a string is rejected before it counts as a dialog, so six calls leave
  // five records below.
  EXPECT_EQ(app().invoke("plugin:dialog|message", {{"message", 3}})["ok"], false);

  const auto asked = h.dialogs_asked();
  // Fatal, because the lines below index up to asked[4].
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0]["kind"], "open");
  EXPECT_EQ(asked[0]["title"], "Upload files");
  EXPECT_EQ(asked[0]["multiple"], true);
  EXPECT_EQ(asked[0]["filters"], filters);
  EXPECT_EQ(asked[1]["kind"], "save");
  EXPECT_EQ(asked[1]["defaultPath"], "report.zip");
  EXPECT_EQ(asked[2]["kind"], "message");
  EXPECT_EQ(asked[2]["message"], "Delete it?");
  // The record's "kind" already holds the type of dialog, so the message's own kind is kept under
  // "messageKind".
  EXPECT_EQ(asked[2]["messageKind"], "warning");
  EXPECT_EQ(asked[2]["buttons"], "YesNo");
  EXPECT_EQ(asked[3]["directory"], true);
  EXPECT_EQ(asked[3]["answer"], nullptr);
  EXPECT_EQ(asked[4]["answer"], false);
}

TEST_F(HarnessInTestApp, OpenedLinksAreRecordedAndBrowserSignInComesBackToTheLoopback) {
  Harness& h = harness();
  const std::string plain = h.service_base() + "/s/share-token";
  EXPECT_EQ(app().invoke("open_url", {{"url", plain}})["ok"], true);
  // The link is recorded some time after open_url has answered, hence the polling.
  ASSERT_TRUE(eventually([&] { return !h.opened().empty(); }, 10s));
  EXPECT_EQ(h.opened().back(), plain);

  // The loopback has to be listening first, since its port goes into the sign-in URL.
  const Json port = app().invoke("start_auth_loopback");
  ASSERT_EQ(port["ok"], true) << port.dump();
  const std::string url = h.service_base() + "/desktop-auth?port=" + std::to_string(port["value"].get<int>()) +
                          "&state=st-42&code_challenge=abc";
  EXPECT_EQ(app().invoke("open_url", {{"url", url}})["ok"], true);
  ASSERT_TRUE(app().wait_until("window.__kwdTest.events.some(e => e.name === 'browser-auth-callback')", 20s))
      << "opened: " << (h.opened().empty() ? "" : h.opened().back());
  const std::string back =
      app().eval("window.__kwdTest.events.find(e => e.name === 'browser-auth-callback').payload").get<std::string>();
  // The payload is the whole callback URL, so the port shows that the redirect reached this
  // loopback, and the state must come back unchanged.
  EXPECT_TRUE(back.starts_with("http://127.0.0.1:" + std::to_string(port["value"].get<int>()) + "/")) << back;
  EXPECT_NE(back.find("state=st-42"), std::string::npos) << back;
  // Only the prefix is compared, as the rest of the code is not fixed by this test.
  EXPECT_NE(back.find("code=code-"), std::string::npos) << back;
  EXPECT_EQ(h.opened().back(), url);
  EXPECT_EQ(h.requests("GET", "/desktop-auth").size(), 1u);
}

TEST_F(HarnessInTestApp, NotificationsReachTheFakeDaemon) {
  // Clearing comes before the notify call so that front() below is this test's notification and
  // not an earlier one.
  bus_fakes().clear_notifications();
  EXPECT_EQ(app().invoke("plugin:notification|notify",
                         {{"options",
                           {{"title", "Backup complete"}, {"body", "1 file backed up to your Korvane Drive."}}}})["ok"],
            true);
  ASSERT_TRUE(eventually([] { return !bus_fakes().notifications().empty(); }, 10s));
  const Notification n = bus_fakes().notifications().front();
  EXPECT_EQ(n.summary, "Backup complete");
  EXPECT_EQ(n.body, "1 file backed up to your Korvane Drive.");
}

TEST_F(HarnessInTestApp, UpdaterReadsTheServiceManifestAndItsSwitch) {
  Harness& h = harness();
  // A default offer announces an update; with available set to false the check still succeeds, but
  // its value is null.
  h.service().set_update_offer({});
  const Json offered = app().invoke("plugin:updater|check");
  ASSERT_EQ(offered["ok"], true) << offered.dump();
  EXPECT_EQ(offered["value"]["version"], "1.2.0");
  EXPECT_EQ(offered["value"]["currentVersion"], "1.1.7");
  EXPECT_TRUE(offered["value"]["body"].is_string());
  h.service().set_update_offer({.available = false});
  EXPECT_EQ(app().invoke("plugin:updater|check"), (Json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(HarnessInTestApp, ScreenshotCapturesTheWindowAsPng) {
  TempDir out("kwd-e2e-shot");
  const auto file = harness().screenshot("window", out.path);
  ASSERT_TRUE(file);
  const std::string png = read_file(*file);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type.
  // Width therefore sits at bytes 16 to 19 and height at 20 to 23, so both reads need at least 24
  // bytes.
  ASSERT_GT(png.size(), 24u);
  // Byte 0 is the non-ASCII 0x89, so the comparison starts at byte 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // PNG integers are big-endian: bytes 00 00 03 84 give 3 * 256 + 132 = 900. The casts keep bytes
  // above 0x7F from being sign-extended where char is signed.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_GE(be32(16), 900u);  // the window's width, at least its minimum
  EXPECT_GE(be32(20), 600u);
}

// Keeps AppTest's own options and has no SetUp wait, so the test waits for the page itself.
class HarnessInRealApp : public AppTest {};

TEST_F(HarnessInRealApp, ImagesFromTheServiceStorageLoadUnderThePolicy) {
  Harness& h = harness();
  ASSERT_TRUE(h.wait_page_ready());
  std::string key;
  for (const auto& f : h.service().files(std::string(kwd_test_service::demo_token))) {
    // With several pictures the last one listed wins; any PNG will do.
    if (f.mime_type == "image/png") key = f.key;
  }
  ASSERT_FALSE(key.empty()) << "the demo account holds no picture";
  const std::string admitted = h.service().signed_url("GET", key);
  std::string refused = admitted;
  refused.replace(refused.find("127.0.0.1"), 9, "localhost");  // same server, an origin the policy lacks
  // The script finishes through the callback passed as its last argument: the picture's width when
  // it loads, -1 when it fails. Both handlers are set before src so that neither event can be
  // missed.
  const std::string load =
      "const [src, done] = arguments; const img = new Image();"
      "img.onload = () => done(img.naturalWidth); img.onerror = () => done(-1); img.src = src;";
  // Loading the admitted URL first shows that the picture exists and decodes, which ties the -1
  // below to the changed host.
  EXPECT_GT(app().run(load, Json::array({admitted})).get<int>(), 0);
  EXPECT_EQ(app().run(load, Json::array({refused})), -1);
}

}  // namespace
