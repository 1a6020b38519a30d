// Names of 200 characters without a space (a file's and a folder's) in the real app at the window's
// default size and its minimum: every dialog that shows one (its title, its lines, its lists and
// buttons), the toast and the cards of the feature pages wrap or shorten it; none is wider than its
// box or scrolls sideways, and the page itself never does.
#include <cctype>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

struct Size {
  int width, height;
  const char* name;
};
constexpr Size kSizes[] = {{1160, 780, "default"}, {900, 600, "minimum"}};

const std::string kFile = "Quarterly-report-" + std::string(179, 'x') + ".pdf";
const std::string kFolder = "Folder-" + std::string(193, 'y');

// What is wrong in the open dialog (or, without one, the page): something wider than its box, a box
// that scrolls sideways, the page wider than the window. Text fields scroll their own text and are
// left alone; a name cut with an ellipsis is not wider than its box.
constexpr const char* kWideProblems = R"JS(
const problems = [];
const label = (el) => (typeof el.className === 'string' && el.className ? '.' + el.className.split(' ').join('.') : el.tagName)
  + ' "' + (el.textContent || '').trim().slice(0, 24) + '"';
const frame = document.querySelector('[role=dialog]') || document.querySelector('.listwrap');
const f = frame.getBoundingClientRect();
if (f.left < -0.5 || f.right > innerWidth + 0.5) problems.push(label(frame) + ' leaves the window');
for (const el of [frame, ...frame.querySelectorAll('*')]) {
  if (el.closest('input, textarea, select')) continue;
  const r = el.getBoundingClientRect();
  if (r.width === 0) continue;
  if (el !== frame && (r.left < f.left - 0.5 || r.right > f.right + 0.5)) problems.push(label(el) + ' sticks out');
  const style = getComputedStyle(el);
  if ((style.overflowX === 'auto' || style.overflowX === 'scroll') && el.scrollWidth > el.clientWidth + 1)
    problems.push(label(el) + ' scrolls sideways: ' + el.scrollWidth + ' > ' + el.clientWidth);
}
if (document.documentElement.scrollWidth > innerWidth) problems.push('the page is ' + document.documentElement.scrollWidth + ' px wide');
return problems;
)JS";

class LongNames : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app().ok());
    seed();
    ASSERT_TRUE(harness().set_local("kx:theme", "light"));
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".lrow .fname", "Documents", 20s)) << "the demo account's list did not show";
  }

  void TearDown() override {
    AppTest::TearDown();
    harness().resize_window(1160, 780);
  }

  void seed() {
    if (!harness().folder_id(kFolder).empty()) return;
    const std::string token(kwd_test_service::demo_token);
    auto& svc = harness().service();
    svc.add_folder(token, "", kFolder);
    const std::string file = svc.add_file(token, "", kFile, "figures\n", "application/pdf");
    svc.add_version(file, "older figures\n", "Earlier", 5min);
  }

  bool at(const Size& size) {
    return harness().resize_window(size.width, size.height) && app().reload() && harness().wait_page_ready() &&
           app().wait_for_text(".lrow .fname", "Documents", 20s);
  }

  // Opens an item's context menu and presses one of its entries.
  bool menu(const std::string& name, const std::string& entry) {
    Session& s = app();
    const Json opened = s.eval(
        "(() => { const row = document.querySelector('[role=row][aria-label=' + JSON.stringify(arguments[0]) + ']');"
        " if (!row) return false; const r = row.getBoundingClientRect();"
        " row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        "   clientX: r.left + 40, clientY: r.top + 10})); return true; })()",
        Json::array({name}));
    return opened == true && s.click(s.wait_for_role("menuitem", entry));
  }

  Json problems() { return app().eval("(() => {" + std::string(kWideProblems) + "})()"); }

  // A menu entry as part of a file name.
  static std::string slug(std::string text) {
    std::string out;
    for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return out;
  }

  // The dialog shows the name (or its start, where it is cut), and nothing in it is too wide.
  void check_dialog(const std::string& what, const std::string& shot_name) {
    SCOPED_TRACE(what);
    Session& s = app();
    ASSERT_TRUE(s.wait_for("[role=dialog]"));
    ASSERT_TRUE(s.wait_until("!document.querySelector('[role=dialog] .loading')"));
    EXPECT_EQ(problems(), Json::array());
    harness().screenshot("LongNames." + shot_name);
  }

  bool close_dialog() { return app().press(keys::Escape) && app().wait_gone("[role=dialog]"); }
};

TEST_F(LongNames, EveryDialogThatShowsANameWrapsOrShortensIt) {
  Session& s = app();
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    ASSERT_TRUE(at(size));
    const std::string tag = std::string(size.name) + "-";

    for (const char* entry : {"Share", "Rename", "Version history…", "Send for signature…", "Preview"}) {
      ASSERT_TRUE(menu(kFile, entry)) << entry;
      check_dialog(std::string("file: ") + entry, tag + "file-" + slug(entry));
      ASSERT_TRUE(close_dialog());
    }
    // The move picker lists the long folder, and inside it names it in its crumbs and its button.
    ASSERT_TRUE(menu(kFile, "Move to…"));
    check_dialog("move", tag + "move");
    ASSERT_TRUE(s.click(s.wait_for_text(".moveitem", kFolder)));
    ASSERT_TRUE(s.wait_until("document.querySelector('.move-here-name')?.textContent === " + Json(kFolder).dump()));
    check_dialog("move into the folder", tag + "move-inside");
    ASSERT_TRUE(close_dialog());

    for (const char* entry : {"People with access", "Share", "Request files…", "Rename"}) {
      ASSERT_TRUE(menu(kFolder, entry)) << entry;
      check_dialog(std::string("folder: ") + entry, tag + "folder-" + slug(entry));
      ASSERT_TRUE(close_dialog());
    }
  }
}

// A toast naming the file, the upload link's dialog and card, the signature request's card and
// dialog.
TEST_F(LongNames, TheToastAndTheFeaturePagesWrapTheName) {
  Harness& h = harness();
  Session& s = app();
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    ASSERT_TRUE(at(size));
    const std::string tag = std::string(size.name) + "-";
    ASSERT_TRUE(menu(kFile, "Make a copy"));
    ASSERT_TRUE(
        s.wait_until("(document.querySelector('.toast')?.textContent || '').startsWith('Copied “Quarterly-report-')"));
    const Json toast = s.eval(
        "(() => { const r = document.querySelector('.toast').getBoundingClientRect();"
        " return r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; })()");
    EXPECT_EQ(toast, true) << "the toast leaves the window";
    h.screenshot("LongNames." + tag + "toast");
  }

  ASSERT_TRUE(menu(kFolder, "Request files…"));
  ASSERT_TRUE(s.click(s.wait_for_text("[role=dialog] .btn", "Create link")));
  ASSERT_TRUE(s.wait_for_text("[role=dialog] .btn", "Done"));
  check_dialog("the created upload link", "request-created");
  ASSERT_TRUE(s.click(s.find_text("[role=dialog] .btn", "Done")));

  ASSERT_TRUE(menu(kFile, "Send for signature…"));
  ASSERT_TRUE(s.type(s.wait_for("[role=dialog] input[placeholder='Email address']"), "ann@example.com"));
  ASSERT_TRUE(s.click(s.wait_for_text("[role=dialog] .btn", "Send to 1 signer")));
  ASSERT_TRUE(s.wait_gone("[role=dialog]"));

  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    ASSERT_TRUE(at(size));
    const std::string tag = std::string(size.name) + "-";
    ASSERT_TRUE(s.click(s.find_text("nav .nav", "File requests")));
    ASSERT_TRUE(s.wait_for(".bk-card .bk-name"));
    EXPECT_EQ(problems(), Json::array());
    h.screenshot("LongNames." + tag + "file-requests");

    ASSERT_TRUE(s.click(s.find_text("nav .nav", "Signatures")));
    ASSERT_TRUE(s.click(s.wait_for("button.bk-card")));
    check_dialog("the signature request", tag + "signature");
    ASSERT_TRUE(close_dialog());
    EXPECT_EQ(problems(), Json::array());
    h.screenshot("LongNames." + tag + "signatures");
  }
}

}  // namespace
