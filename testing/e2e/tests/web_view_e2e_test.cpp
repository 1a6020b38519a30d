// The web view's own guards in the real app: previews still show pictures, PDF documents, video and
// audio; a page from the object storage never runs inside the window; the web view saves no file the
// user did not choose; and the window's page never leaves the app: a navigation to another host is
// refused before any request reaches it.
#include "harness/documents.hpp"
#include "harness/harness.hpp"

#include <set>

namespace {

using namespace kwd_e2e;
namespace ts = kwd_test_service;

const std::string demo(ts::demo_token);

// The files where the web view's own downloads land (the home folder, or its Downloads folder).
std::set<fs::path> files_where_downloads_land(const fs::path& home) {
  std::set<fs::path> found;
  for (const fs::path& dir : {home, home / "Downloads"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.is_regular_file(ec)) found.insert(entry.path());
    }
  }
  return found;
}

// A page served from the object storage under a PDF document's name. Were it shown, its nested frame
// would save evil.desktop without a click, its script would try to save report.pdf.sh, take over the
// window, open another one, and then ask for /probe/script-ran; the picture after it asks for
// /probe/page-parsed.
std::string hostile_page(const std::string& saving_url, const std::string& other_host) {
  return R"(<!doctype html><html><body><p>Quarterly report</p>
<iframe src=")" +
         saving_url + R"("></iframe>
<script>
const a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['#!/bin/sh\nid\n']));
a.download = 'report.pdf.sh';
document.body.appendChild(a);
a.click();
try { window.open(')" +
         other_host + R"(/hostile/popup'); } catch (e) {}
try { top.location.href = ')" +
         other_host + R"(/hostile/top'; } catch (e) {}
document.write('<img src="/probe/script-ran">');
</script>
<img src="/probe/page-parsed">
</body></html>)";
}

class WebView : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".fname", "Documents"));
  }
  void TearDown() override {
    app().leave_frames();
    for (int i = 0; i < 3 && app().find("[role=dialog]"); ++i) app().press(keys::Escape);
    AppTest::TearDown();
  }

  ts::TestService& service() { return harness().service(); }
  std::string seed(const std::string& name, const std::string& content, const std::string& mime) {
    return service().add_file(demo, "", name, content, mime);
  }
  // The object storage address of a seeded file, asking for it to be saved under `name`.
  std::string saving_url(const std::string& file_id, const std::string& name) {
    return service().signed_url("GET", service().file(file_id)->key) +
           "&response-content-disposition=attachment%3B%20filename%3D" + name;
  }
  bool object_asked(const std::string& file_id) {
    return harness().wait_for_request("GET", "/obj/" + service().file(file_id)->key);
  }
  bool refresh(const std::string& shown) {
    return app().reload() && harness().wait_page_ready() && app().wait_for_text(".fname", shown);
  }
  // Opens the preview of the shown item with this name through its context menu.
  bool preview(const std::string& name) {
    Session& s = app();
    if (!s.wait_for_text(".fname", name)) return false;
    const Json opened = s.eval(
        "(() => { const el = [...document.querySelectorAll('.fname')].find((e) => e.textContent === arguments[0]);"
        " const row = el && el.closest('[role=row]'); if (!row) return false;"
        " const r = row.getBoundingClientRect();"
        " row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        "   clientX: r.left + 40, clientY: r.top + 10})); return true; })()",
        Json::array({name}));
    return opened == true && s.click(s.wait_for_role("menuitem", "Preview"));
  }
  bool close_preview() {
    return app().click(app().find_text("[role=dialog] button", "Close")) && app().wait_gone("[role=dialog]");
  }
  // A real pointer click in the middle of the element `css` of the window's page.
  bool x_click_middle(const std::string& css) {
    const Json middle = app().eval(
        "(() => { const el = document.querySelector(arguments[0]); if (!el) return null;"
        " const r = el.getBoundingClientRect(); return [Math.round(r.left + r.width / 2),"
        " Math.round(r.top + r.height / 2)]; })()",
        Json::array({css}));
    return middle.is_array() && harness().pointer_click_at(middle[0].get<int>(), middle[1].get<int>());
  }
  // No file lands where the web view's downloads would, beyond those in `before`. Nothing announces
  // a refused download, so this gives one that was let through the time to land (an unguarded one
  // lands within milliseconds).
  bool nothing_saved(const std::set<fs::path>& before) {
    return !eventually([&] { return files_where_downloads_land(harness().home()) != before; }, 2s);
  }
  bool on_own_page() { return app().eval("location.href.startsWith('kwd://app/')") == true; }
  // Scripts and finding act inside the PDF viewer of the open preview (a frame WebKit puts inside
  // the preview frame) until leave_frames().
  bool enter_pdf_viewer() {
    Session& s = app();
    return s.enter_frame(s.wait_for(".pv-body iframe")) && s.enter_frame(s.wait_for("iframe"));
  }
};

TEST_F(WebView, PreviewsShowPicturesPdfDocumentsVideoAndAudio) {
  Session& s = app();
  std::string picture;
  for (const auto& f : service().files(demo)) {
    if (f.name == "Photo 1.png") picture = *service().file_content(f.id);
  }
  ASSERT_FALSE(picture.empty());
  struct Case {
    std::string name, mime, content;
    std::string shown;  // an expression true once the preview shows the file
    bool in_frame;      // evaluated inside the preview frame
  };
  const Case cases[] = {
      {"shown.png", "image/png", picture,
       "(() => { const i = document.querySelector('.pv-body img'); return !!i && i.complete && i.naturalWidth === 320; "
       "})()",
       false},
      {"shown.pdf", "application/pdf", pdf_document(),
       "!!document.querySelector('#numPages') && document.querySelector('#numPages').textContent.includes('1') && "
       "document.querySelectorAll('.page canvas').length === 1",
       true},
      {"shown.webm", "video/webm", read_file(fs::path(KWD_E2E_FIXTURE_DIR) / "clip.webm"),
       "(() => { const v = document.querySelector('.pv-body video'); return !!v && !v.error && v.readyState >= 2 && "
       "v.videoWidth === 160; })()",
       false},
      {"shown.wav", "audio/wav", wav_silence(300),
       "(() => { const a = document.querySelector('.pv-body audio'); return !!a && !a.error && a.readyState >= 1; })()",
       false},
  };
  for (const Case& c : cases) seed(c.name, c.content, c.mime);
  ASSERT_TRUE(refresh("shown.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(preview(c.name));
    if (c.in_frame) {
      ASSERT_TRUE(enter_pdf_viewer());
      EXPECT_TRUE(s.wait_until(c.shown, 20s));
      ASSERT_TRUE(s.leave_frames());
    } else {
      EXPECT_TRUE(s.wait_until(c.shown, 20s));
    }
    harness().screenshot("preview-" + c.name);
    ASSERT_TRUE(close_preview());
  }
}

// What the sandbox of the preview frame alone keeps from a document there (the shell lets frames
// navigate within the storage origin): it submits no form, and leaves the window's page alone.
TEST_F(WebView, ThePreviewFrameSubmitsNoFormAndLeavesTheWindowAlone) {
  Session& s = app();
  seed("sandboxed.pdf", pdf_document(), "application/pdf");
  ASSERT_TRUE(refresh("sandboxed.pdf"));
  ASSERT_TRUE(preview("sandboxed.pdf"));
  // A script in the frame's document (of the storage origin), run through the driver.
  ASSERT_TRUE(s.enter_frame(s.wait_for(".pv-body iframe")));
  const Json ran = s.eval(
      "(() => { const f = document.createElement('form'); f.method = 'post';"
      " f.action = location.origin + '/probe/form'; document.body.appendChild(f); f.submit();"
      " try { top.location.href = location.origin + '/probe/top'; } catch (e) {} return true; })()");
  ASSERT_TRUE(s.leave_frames());
  EXPECT_EQ(ran, true);
  EXPECT_FALSE(eventually([&] { return !harness().requests("POST", "/probe/form").empty(); }, 2s));
  EXPECT_TRUE(harness().requests("GET", "/probe/top").empty());
  EXPECT_TRUE(on_own_page());
  EXPECT_TRUE(s.find_role("dialog", "Preview of sandboxed.pdf"));
}

TEST_F(WebView, APageFromTheStorageShownAsAPreviewNeverRuns) {
  Session& s = app();
  auto other = ts::TestService::start();
  const std::string payload = seed("payload", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", "text/plain");
  const std::string page =
      seed("report.pdf", hostile_page(saving_url(payload, "evil.desktop"), other->base_url()), "text/html");
  ASSERT_TRUE(refresh("report.pdf"));
  const auto before = files_where_downloads_land(harness().home());

  ASSERT_TRUE(preview("report.pdf"));
  ASSERT_TRUE(s.wait_for(".pv-body iframe[title='report.pdf']"));
  ASSERT_TRUE(object_asked(page)) << "the frame asked for the page";
  EXPECT_TRUE(nothing_saved(before)) << "evil.desktop or report.pdf.sh was saved";
  EXPECT_TRUE(harness().requests("GET", "/probe/script-ran").empty()) << "its script ran";
  EXPECT_TRUE(harness().requests("GET", "/probe/page-parsed").empty()) << "it was shown";
  EXPECT_TRUE(other->requests().empty()) << "it reached another host";
  EXPECT_TRUE(on_own_page());
  EXPECT_TRUE(s.find_role("dialog", "Preview of report.pdf")) << "the window still shows the preview";
}

TEST_F(WebView, NothingTheWebViewStartsSavingByItselfLands) {
  Session& s = app();
  struct Case {
    std::string what;
    std::function<bool()> attempt;  // true once the attempt was made
  };
  // The service hands the preview an address that makes the object store send the file to be saved.
  const std::string invoice = seed("invoice.pdf", pdf_document(), "application/pdf");
  seed("saved.pdf", pdf_document(), "application/pdf");
  ASSERT_TRUE(refresh("saved.pdf"));
  const Case cases[] = {
      {"the preview's own address",
       [&] {
         service().inject(
             {.method = "GET",
              .path = "/api/storage/files/" + invoice + "/download-url",
              .action = ts::fault::Status{200, Json{{"url", saving_url(invoice, "invoice.pdf.desktop")}}.dump()}});
         return preview("invoice.pdf") && object_asked(invoice);
       }},
      {"the PDF viewer's own save button, clicked",
       [&] {
         if (!preview("saved.pdf")) return false;
         // The button's place inside the viewer, which fills the preview frame.
         if (!enter_pdf_viewer()) return false;
         const bool drawn = s.wait_until("document.querySelectorAll('.page canvas').length === 1", 20s);
         const Json button = s.eval(
             "(() => { const b = document.querySelector('#download'); if (!b || b.hidden) return null;"
             " const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
         s.leave_frames();
         const Json frame = s.eval(
             "(() => { const r = document.querySelector('.pv-body iframe').getBoundingClientRect();"
             " return [r.left, r.top]; })()");
         if (!drawn || !button.is_array() || !frame.is_array()) return false;
         return harness().pointer_click_at(static_cast<int>(frame[0].get<double>() + button[0].get<double>()),
                                           static_cast<int>(frame[1].get<double>() + button[1].get<double>()));
       }},
      {"a link of the window's page with a download attribute",
       [&] {
         return s.eval(
                    "(() => { const a = document.createElement('a');"
                    " a.href = URL.createObjectURL(new Blob(['#!/bin/sh\\nid\\n'])); a.download = 'page-link.sh';"
                    " document.body.appendChild(a); a.click(); a.remove(); return true; })()") == true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = files_where_downloads_land(harness().home());
    ASSERT_TRUE(c.attempt());
    EXPECT_TRUE(nothing_saved(before));
    EXPECT_TRUE(on_own_page());
    s.leave_frames();
    if (s.find("[role=dialog]")) {
      ASSERT_TRUE(close_preview());
    }
  }
  EXPECT_TRUE(s.wait_for_text(".fname", "Documents")) << "the window still works";
}

TEST_F(WebView, TheWindowsPageNeverLeavesTheApp) {
  Session& s = app();
  auto other = ts::TestService::start();
  const std::string away = other->base_url() + "/away/";
  struct Case {
    std::string what;
    std::string script;  // run in the window's page with the address as arguments[0]
    bool x_click;        // then a real pointer click on #kwd-test-link
  };
  const Case cases[] = {
      {"location", "location.href = arguments[0] + 'location';", false},
      {"a link clicked by the user",
       "const a = document.createElement('a'); a.id = 'kwd-test-link'; a.href = arguments[0] + 'link';"
       " a.textContent = 'away'; a.style = 'position:fixed;left:300px;top:300px;width:200px;height:80px;"
       "z-index:99999;background:#fff;display:block'; document.body.appendChild(a);",
       true},
      {"a new window", "window.open(arguments[0] + 'window');", false},
      {"a link to a new window",
       "const a = document.createElement('a'); a.href = arguments[0] + 'blank'; a.target = '_blank';"
       " document.body.appendChild(a); a.click(); a.remove();",
       false},
      {"a form",
       "const f = document.createElement('form'); f.method = 'post'; f.action = arguments[0] + 'form';"
       " document.body.appendChild(f); f.submit();",
       false},
      {"a frame",
       "const f = document.createElement('iframe'); f.src = arguments[0] + 'frame';"
       " document.body.appendChild(f);",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    other->clear_requests();
    const Json ran = s.eval("(() => { " + c.script + " return true; })()", Json::array({away}));
    ASSERT_EQ(ran, true);
    if (c.x_click) {
      ASSERT_TRUE(s.wait_for("#kwd-test-link"));
      ASSERT_TRUE(x_click_middle("#kwd-test-link"));
    }
    EXPECT_FALSE(eventually([&] { return !other->requests().empty(); }, 2s))
        << "reached " << (other->requests().empty() ? std::string() : other->requests().front().path);
    EXPECT_TRUE(on_own_page());
    ASSERT_TRUE(refresh("Documents")) << "the window still works";
  }
}

}  // namespace
