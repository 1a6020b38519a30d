// The window's layout in the real app at its default size (1160 x 780) and its minimum size
// (900 x 600), measured from the element rectangles the page lays out: the list's names stay
// readable beside the details rail, no toolbar control lies over another, the crumbs shorten before
// they meet the buttons, every navigation entry shows at the default size and the navigation
// scrolls beside the storage block at the minimum; checkboxes, radio buttons and scroll bars follow
// the theme and stay under dialogs (read from the window's pixels); the details rail, version
// history and largest files stay legible.
#include <array>
#include <sstream>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

struct Size {
  int width, height;
  const char* name;
};
constexpr Size kDefault{1160, 780, "default"};
constexpr Size kMinimum{900, 600, "minimum"};
constexpr Size kSizes[] = {kDefault, kMinimum};

// Names of the seeded items: long enough to be cut when the name column is starved.
constexpr const char* kLongFile = "Quarterly budget review.xlsx";
const std::vector<std::string> kDeepPath = {"Correspondence with the regional offices",
                                            "Second quarter of the financial year", "Invoices and receipts"};

// Page-side measurements, each answering a list of what is wrong (empty: nothing).
constexpr const char* kMeasure = R"JS(
const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const box = (el) => el.getBoundingClientRect();
const label = (el) => (el.className && typeof el.className === 'string' ? '.' + el.className.split(' ').join('.') : el.tagName)
  + (el.textContent ? ' "' + el.textContent.trim().slice(0, 30) + '"' : '');
const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
// Children that show, none over another and each inside the parent's box.
const apart = (parent, children, problems) => {
  const outer = box(parent);
  children = children.filter(shown);
  children.forEach((c, i) => {
    if (!inside(box(c), outer)) problems.push(label(c) + ' sticks out of ' + label(parent));
    children.slice(i + 1).forEach((d) => { if (meet(box(c), box(d))) problems.push(label(c) + ' lies over ' + label(d)); });
  });
  return children;
};
)JS";

constexpr const char* kToolbarProblems = R"JS(
const problems = [];
const bar = document.querySelector('.toolbar');
const parts = apart(bar, [...bar.children].filter((c) => !c.classList.contains('tsp')), problems);
const crumbs = bar.querySelector('.crumbs');
if (crumbs) apart(crumbs, [...crumbs.children], problems);
for (const b of bar.querySelectorAll('.acts .btn')) {
  if (!shown(b)) continue;
  const tx = b.querySelector('.btn-tx');
  if (tx && shown(tx) && tx.scrollWidth > tx.clientWidth + 1) problems.push(label(b) + ' has its label cut');
  if (b.scrollWidth > b.clientWidth + 1) problems.push(label(b) + ' is cut');
  if ((!tx || !shown(tx)) && !b.title) problems.push(label(b) + ' shows no label and has no title');
}
for (const c of bar.querySelectorAll('.crumb')) {
  if (!c.classList.contains('folder') && !c.classList.contains('results') && c.scrollWidth > c.clientWidth + 1)
    problems.push(label(c) + ' is cut');
}
return problems;
)JS";

constexpr const char* kTableBarProblems = R"JS(
const problems = [];
const bar = document.querySelector('.tablebar');
if (!bar) return problems;
apart(bar, [...bar.children].filter((c) => !c.classList.contains('tsp')), problems);
const bulk = bar.querySelector('.bulkbar');
if (bulk) apart(bulk, [...bulk.children], problems);
return problems;
)JS";

// The list: in every row the cells lie apart; the name cell is at least `minName` wide and takes
// what the fixed columns leave (the last cell ends at the row's end); a name of up to 28 characters
// shows whole, a longer one at least 220 px of it (the rest is cut with an ellipsis, and the whole
// name is its tooltip).
constexpr const char* kListProblems = R"JS(
const minName = arguments[0];
const problems = [];
const rows = document.querySelectorAll('[role=grid] .lhead, [role=grid] .lrow');
if (rows.length === 0) problems.push('no list');
for (const row of rows) {
  const cells = apart(row, [...row.children], problems);
  const name = cells[0];
  if (box(name).width < minName) problems.push(label(row) + ': the name column is ' + Math.round(box(name).width) + ' px');
  const pad = parseFloat(getComputedStyle(row).paddingRight);
  const end = box(row).right - pad;
  if (Math.abs(box(cells[cells.length - 1]).right - end) > 1) problems.push(label(row) + ': the columns leave room unused');
}
for (const n of document.querySelectorAll('[role=grid] .fname')) {
  const whole = n.textContent.length <= 28 ? n.scrollWidth : Math.min(n.scrollWidth, 220);
  if (n.clientWidth + 1 < whole) problems.push(label(n) + ' shows ' + n.clientWidth + ' px of ' + n.scrollWidth);
}
return problems;
)JS";

constexpr const char* kNavProblems = R"JS(
const problems = [];
const nav = document.querySelector('.side-nav');
const foot = document.querySelector('.side-foot');
const side = document.querySelector('.side');
if (nav.scrollHeight > nav.clientHeight + 1) problems.push('the navigation needs scrolling: ' + nav.scrollHeight + ' > ' + nav.clientHeight);
for (const e of nav.querySelectorAll('.grp, .nav')) {
  if (!inside(box(e), box(nav))) problems.push(label(e) + ' is out of sight');
}
if (meet(box(nav), box(foot))) problems.push('the storage block lies over the navigation');
if (!inside(box(foot), box(side))) problems.push('the storage block is cut');
return problems;
)JS";

class WindowLayout : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app().ok());
    seed();
    ASSERT_TRUE(harness().resize_window(kDefault.width, kDefault.height));
    ASSERT_TRUE(harness().set_local("kx:theme", "light"));
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".lrow .fname", "Documents", 20s)) << "the demo account's list did not show";
  }

  void TearDown() override {
    AppTest::TearDown();
    harness().resize_window(kDefault.width, kDefault.height);
  }

  // Long names, versions of one day and files of one name, once per suite.
  void seed() {
    auto& svc = harness().service();
    const std::string token(kwd_test_service::demo_token);
    if (!harness().folder_id(kDeepPath[0]).empty()) return;
    svc.add_file(token, "", kLongFile, "figures\n",
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    std::string parent;
    for (const auto& name : kDeepPath) parent = svc.add_folder(token, parent, name);
    const std::string big(300 * 1024, 'x');
    svc.add_file(token, "", "Invoice.pdf", big, "application/pdf");
    svc.add_file(token, harness().folder_id("Documents"), "Invoice.pdf", big + "y", "application/pdf");
    svc.add_file(token, parent, "Invoice.pdf", big + "yy", "application/pdf");
    for (const auto& f : svc.files(token)) {
      if (f.name == "Notes.md") {
        // Two versions of one day, minutes apart.
        svc.add_version(f.id, "# Notes\n\n- Buy milk\n- Call Anna\n- Water the plants\n", "Earlier", 3min);
        svc.add_version(f.id, "# Notes\n", "Later");
      }
    }
  }

  Json problems(const char* body, Json args = Json::array()) {
    return app().eval("(() => {" + std::string(kMeasure) + body + "})()", std::move(args));
  }

  void shot(const std::string& name) { harness().screenshot("WindowLayout." + name); }

  bool at(const Size& size) {
    if (!harness().resize_window(size.width, size.height)) return false;
    return app().reload() && harness().wait_page_ready() && app().wait_for_text(".lrow .fname", "Documents", 20s);
  }

  // The colour of one pixel of the window, read from a capture.
  std::optional<std::array<int, 3>> pixel(const fs::path& png, int x, int y) {
    const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    auto out = run_program(
        {"convert", png.string(), "-format",
         "%[fx:int(255*" + at + ".r+.5)] %[fx:int(255*" + at + ".g+.5)] %[fx:int(255*" + at + ".b+.5)]", "info:"},
        {}, harness().logs());
    if (!out) return std::nullopt;
    std::array<int, 3> rgb{};
    std::istringstream in(*out);
    if (!(in >> rgb[0] >> rgb[1] >> rgb[2])) return std::nullopt;
    return rgb;
  }
  static int brightness(const std::array<int, 3>& rgb) { return (rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000; }
};

TEST_F(WindowLayout, NamesStayReadableAndNoControlLiesOverAnotherAtTheDefaultAndMinimumSize) {
  Session& s = app();
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    ASSERT_TRUE(at(size));
    const std::string tag = std::string(size.name) + "-";
    // The top of My files.
    EXPECT_EQ(problems(kToolbarProblems), Json::array());
    EXPECT_EQ(problems(kTableBarProblems), Json::array());
    EXPECT_EQ(problems(kListProblems, Json::array({240})), Json::array());

    // A file selected: the selection's bar and, where the window is wide enough, the details rail.
    ASSERT_TRUE(s.click(s.find("[role=row][aria-label=" + Json(kLongFile).dump() + "]")));
    ASSERT_TRUE(s.wait_for(".bulkbar"));
    if (size.width > 1080) {
      ASSERT_TRUE(s.wait_for(".drail"));
    }
    EXPECT_EQ(problems(kToolbarProblems), Json::array());
    EXPECT_EQ(problems(kTableBarProblems), Json::array());
    EXPECT_EQ(problems(kListProblems, Json::array({240})), Json::array());
    shot(tag + "selected");

    // Deep in folders with long names: the crumbs shorten, the buttons keep their place.
    ASSERT_TRUE(s.click(s.find_role("button", "Clear selection")) || s.click(s.find_text(".bulkbar .btn", "Clear")));
    for (const auto& name : kDeepPath) {
      ASSERT_TRUE(s.click(s.wait_for_text(".lrow .fname", name)));
      ASSERT_TRUE(s.wait_for_text(".crumb.here", name));
    }
    EXPECT_EQ(problems(kToolbarProblems), Json::array());
    shot(tag + "deep");

    // Searching with a long text: its title shortens before it meets the search box.
    ASSERT_TRUE(s.type(s.find("input[type=search]"), "a search for something with a rather long text"));
    ASSERT_TRUE(s.wait_until("(document.querySelector('.crumb.here')?.textContent || '').startsWith('Results for')"));
    EXPECT_EQ(problems(kToolbarProblems), Json::array());
    shot(tag + "search");
  }
}

TEST_F(WindowLayout, EveryNavigationEntryShowsAtTheDefaultSizeAlsoUnderTheUpdateBanner) {
  Session& s = app();
  EXPECT_EQ(problems(kNavProblems), Json::array());
  EXPECT_EQ(s.eval("document.querySelectorAll('.side-nav .grp, .side-nav .nav').length"), 17);
  shot("navigation");

  harness().service().set_update_offer({.available = true});
  ASSERT_TRUE(s.reload() && harness().wait_page_ready());
  ASSERT_TRUE(s.wait_for(".upbar", 20s)) << "no update banner";
  ASSERT_TRUE(s.wait_for(".sto"));
  EXPECT_EQ(problems(kNavProblems), Json::array());
  shot("navigation-banner");
  harness().service().set_update_offer({.available = false});
}

// At the window's own size the sidebar hid "Encrypted and stored in Europe" and the version line to
// keep every navigation entry in sight. All of the footer shows there now, each line whole, on one
// line, inside the column and clear of the others, with every entry above it, in both themes.
TEST_F(WindowLayout, AtTheDefaultSizeTheFooterShowsTheTrustAndVersionLinesWithEveryEntry) {
  Harness& h = harness();
  Session& s = app();
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(h.set_local("kx:theme", theme));
    ASSERT_TRUE(s.reload() && h.wait_page_ready());
    ASSERT_TRUE(s.wait_for(".sto-legend", 20s));
    EXPECT_EQ(problems(kNavProblems), Json::array());
    const Json footer = problems(R"JS(
      const problems = [];
      const foot = document.querySelector('.side-foot');
      const lines = ['.sto-row', '.sto-upgrade', '.sto-legend', '.sto-trust', '.acct', '.app-version']
        .map((css) => document.querySelector(css));
      lines.forEach((el, i) => { if (!shown(el)) problems.push(['.sto-row', '.sto-upgrade', '.sto-legend',
        '.sto-trust', '.acct', '.app-version'][i] + ' does not show'); });
      apart(foot, lines.filter(shown), problems);
      const trust = document.querySelector('.sto-trust');
      if (trust.textContent.trim() !== 'Encrypted and stored in Europe') problems.push('trust line: ' + trust.textContent);
      const one = (el) => box(el).height < 2 * parseFloat(getComputedStyle(el).fontSize) * 1.2;
      const text = trust.querySelector('span');
      if (!one(trust) || text.scrollWidth > text.clientWidth + 1) problems.push('the trust line is not whole on one line');
      const version = document.querySelector('.app-version');
      if (!one(version) || !version.textContent.startsWith('v')) problems.push('version line: ' + version.textContent);
      return problems;)JS");
    EXPECT_EQ(footer, Json::array());
    shot(std::string("footer-") + theme);
  }
  ASSERT_TRUE(h.set_local("kx:theme", "light"));
}

TEST_F(WindowLayout, AtTheMinimumSizeTheNavigationScrollsBesideTheStorageBlock) {
  Harness& h = harness();
  Session& s = app();
  ASSERT_TRUE(at(kMinimum));
  ASSERT_TRUE(s.wait_for(".sto"));
  const Json layout = s.eval(
      "(() => { const nav = document.querySelector('.side-nav'), foot = document.querySelector('.side-foot'),"
      " side = document.querySelector('.side'), n = nav.getBoundingClientRect(), f = foot.getBoundingClientRect(),"
      " s = side.getBoundingClientRect();"
      " return {scrolls: nav.scrollHeight > nav.clientHeight, nav: Math.round(n.height), foot: Math.round(f.height),"
      " apart: n.bottom <= f.top + 0.5, footInside: f.bottom <= s.bottom + 0.5,"
      " upload: document.querySelector('.new-btn').getBoundingClientRect().bottom <= n.top + 0.5}; })()");
  EXPECT_EQ(layout["scrolls"], true) << layout.dump();
  EXPECT_EQ(layout["apart"], true) << layout.dump();
  EXPECT_EQ(layout["footInside"], true) << layout.dump();
  EXPECT_EQ(layout["upload"], true) << layout.dump();
  // The navigation keeps most of the column: at least twice what the storage block takes.
  EXPECT_GE(layout["nav"].get<int>(), 2 * layout["foot"].get<int>()) << layout.dump();
  shot("minimum-navigation");

  // The wheel over the navigation brings its last entry into view, and it answers a click.
  const auto over_nav = h.centre_of(s.find(".side-nav"));
  ASSERT_TRUE(over_nav);
  ASSERT_TRUE(h.xdotool({"mousemove", "--window", h.window_id(), std::to_string(over_nav->first),
                         std::to_string(over_nav->second), "click", "--repeat", "8", "--delay", "30", "5"}));
  ASSERT_TRUE(
      s.wait_until("(() => { const nav = document.querySelector('.side-nav').getBoundingClientRect();"
                   " const last = [...document.querySelectorAll('.side-nav .nav')].pop().getBoundingClientRect();"
                   " return last.top >= nav.top && last.bottom <= nav.bottom + 0.5; })()"))
      << "the navigation did not scroll to its last entry";
  ASSERT_TRUE(h.pointer_click(s.find_text(".side-nav .nav", "Settings")));
  EXPECT_TRUE(s.wait_for_role("dialog", "Settings"));
  ASSERT_TRUE(s.press(keys::Escape));
}

// Read from the window's pixels: the web view's own controls stayed white in the dark theme.
TEST_F(WindowLayout, CheckboxesAndRadioButtonsFollowTheTheme) {
  Harness& h = harness();
  Session& s = app();
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(h.set_local("kx:theme", theme));
    ASSERT_TRUE(s.reload() && h.wait_page_ready());
    const Element box = s.wait_for_text(".lrow .fname", "Documents") ? s.find(".lrow .selbox") : Element{};
    ASSERT_TRUE(box);
    const auto check = h.centre_of(box);
    ASSERT_TRUE(s.click(s.find_text("nav .nav", "Sync")));
    ASSERT_TRUE(s.wait_for(".scope-opt input[type=radio]"));
    const auto radio = h.centre_of(s.find(".scope-opt input[type=radio]:not(:checked)"));
    ASSERT_TRUE(check && radio);
    // The list's checkbox lies under the Sync page now: capture My files first.
    ASSERT_TRUE(s.click(s.find_text("nav .nav", "My files")));
    ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Documents"));
    const auto list_png = h.screenshot(std::string("WindowLayout.checkbox-") + theme);
    ASSERT_TRUE(s.click(s.find_text("nav .nav", "Sync")));
    ASSERT_TRUE(s.wait_for(".scope-opt input[type=radio]"));
    const auto sync_png = h.screenshot(std::string("WindowLayout.radio-") + theme);
    ASSERT_TRUE(list_png && sync_png);
    const auto check_px = pixel(*list_png, check->first, check->second);
    const auto radio_px = pixel(*sync_png, radio->first, radio->second);
    ASSERT_TRUE(check_px && radio_px);
    if (std::string(theme) == "dark") {
      EXPECT_LT(brightness(*check_px), 80) << "an unchecked checkbox is bright in the dark theme";
      EXPECT_LT(brightness(*radio_px), 80) << "an unchecked radio button is bright in the dark theme";
    } else {
      EXPECT_GT(brightness(*check_px), 200);
      EXPECT_GT(brightness(*radio_px), 200);
    }
  }
}

// A dialog in front of a scrolling area covers its scroll bar: the sidebar's under Settings and
// Free up space, the settings body's under Free up space. Where a plain part of a dialog's panel lies
// over a bar, the bar's column looks like the column beside it: nothing of the bar shows through.
TEST_F(WindowLayout, ScrollBarsStayUnderTheDialogsInFront) {
  Harness& h = harness();
  Session& s = app();
  ASSERT_TRUE(at(kMinimum));
  ASSERT_TRUE(s.eval("document.querySelector('.side-nav').scrollHeight > "
                     "document.querySelector('.side-nav').clientHeight") == true);
  ASSERT_TRUE(s.click(s.find_text("nav .nav", "Settings")));
  ASSERT_TRUE(s.wait_for_role("dialog", "Settings"));
  ASSERT_TRUE(s.eval("document.querySelector('.set-body').scrollHeight > "
                     "document.querySelector('.set-body').clientHeight") == true);
  ASSERT_TRUE(s.click(s.find_text(".su-foot .linkbtn", "Free up space")));
  ASSERT_TRUE(s.wait_for_role("dialog", "Free up space"));
  ASSERT_TRUE(s.wait_for(".fu-line"));
  const Json pairs = s.eval(R"JS(['.side-nav', '.set-body'].map((css) => {
    const el = document.querySelector(css), r = el.getBoundingClientRect();
    const inner = r.left + el.clientLeft + el.clientWidth;
    const x = Math.round(inner + (r.right - inner) / 2);
    const out = [];
    for (let y = Math.round(r.top + 4); y < r.bottom - 4; y += 4) {
      const a = document.elementFromPoint(x, y), b = document.elementFromPoint(x - 6, y);
      if (a && a === b && a.classList.contains('modal')) out.push([x, y]);
    }
    return out;
  }))JS");
  const auto png = h.screenshot("WindowLayout.scrollbars-under-dialogs");
  ASSERT_TRUE(png);
  ASSERT_EQ(pairs.size(), 2u) << pairs.dump();
  for (const Json& bar : pairs) {
    ASSERT_GE(bar.size(), 5u) << "too few points where a dialog covers the bar: " << pairs.dump();
    for (const Json& point : bar) {
      const int x = point[0].get<int>(), y = point[1].get<int>();
      const auto on_bar = pixel(*png, x, y);
      const auto beside = pixel(*png, x - 6, y);
      ASSERT_TRUE(on_bar && beside);
      EXPECT_LE(std::abs(brightness(*on_bar) - brightness(*beside)), 10)
          << "a scroll bar shows through the dialog at " << x << "," << y;
    }
  }
  ASSERT_TRUE(s.press(keys::Escape));
  ASSERT_TRUE(s.press(keys::Escape));
}

TEST_F(WindowLayout, DetailsVersionsLargestFilesAndDialogTitlesAreLegible) {
  Session& s = app();
  // Details: each fact's label and value on one row, one fact a row.
  ASSERT_TRUE(s.click(s.find("[role=row][aria-label='Getting started.txt']")));
  ASSERT_TRUE(s.wait_for(".drail-dl"));
  const Json facts = s.eval(
      "[...document.querySelectorAll('.drail-dl > div')].map((d) => [Math.round(d.querySelector('dt')"
      ".getBoundingClientRect().top), Math.round(d.querySelector('dd').getBoundingClientRect().top)])");
  ASSERT_GE(facts.size(), 5u) << facts.dump();
  for (std::size_t i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(facts[i][0], facts[i][1]) << "label and value apart: " << facts.dump();
    if (i > 0) {
      EXPECT_GT(facts[i][0].get<int>(), facts[i - 1][0].get<int>()) << "two facts on one row: " << facts.dump();
    }
  }
  ASSERT_TRUE(s.click(s.find_role("button", "Clear selection")));

  // Version history: the dates stay clear of the buttons and tell versions of one day apart.
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    ASSERT_TRUE(at(size));
    ASSERT_TRUE(s.click(s.wait_for_text(".lrow .fname", "Documents")));
    ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Notes.md"));
    ASSERT_TRUE(s.eval("(document.querySelector('[role=row][aria-label=\"Notes.md\"]').dispatchEvent("
                       "new MouseEvent('contextmenu', {bubbles: true, clientX: 400, clientY: 200})), true)") == true);
    ASSERT_TRUE(s.click(s.wait_for_text("[role=menuitem]", "Version history…")));
    ASSERT_TRUE(s.wait_for(".ver-list .ver-acts"));
    const Json rows = problems(R"JS(
      const problems = [];
      for (const row of document.querySelectorAll('.ver-row')) apart(row, [...row.children], problems);
      for (const acts of document.querySelectorAll('.ver-acts')) apart(acts, [...acts.children], problems);
      return problems;)JS");
    EXPECT_EQ(rows, Json::array());
    const Json dates = s.eval(
        "Object.fromEntries([...document.querySelectorAll('.ver-row .ver-main')].filter((m) => m.querySelector("
        "'.ver-date')).map((m) => [m.firstElementChild.textContent.split(' · ')[1] || '',"
        " m.querySelector('.ver-date').textContent]))");
    ASSERT_TRUE(dates.contains("Earlier") && dates.contains("Later")) << dates.dump();
    EXPECT_NE(dates["Earlier"], dates["Later"]) << "versions of one day read alike: " << dates.dump();
    shot(std::string(size.name) + "-versions");
    ASSERT_TRUE(s.press(keys::Escape));
    ASSERT_TRUE(s.wait_gone(".ver-list"));
  }

  // Largest files: one name in three folders reads as three places; the list's scroll bar keeps
  // clear of its buttons; the dialog fits the window.
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    ASSERT_TRUE(at(size));
    ASSERT_TRUE(s.click(s.wait_for(".sto-clean")));
    ASSERT_TRUE(s.click(s.wait_for_text("[role=tab]", "Largest files")));
    ASSERT_TRUE(
        s.wait_until("document.querySelectorAll('.fu-place').length > 3 && "
                     "[...document.querySelectorAll('.fu-place')].every((p) => p.textContent.startsWith('in '))"));
    const Json places = s.eval(
        "[...document.querySelectorAll('.fu-line')].filter((l) => l.querySelector('.fu-name').textContent === "
        "'Invoice.pdf').map((l) => l.querySelector('.fu-place').textContent).sort()");
    EXPECT_EQ(places, (Json{"in Correspondence with the regional offices / Second quarter of the financial year / "
                            "Invoices and receipts",
                            "in Documents", "in My files"}));
    const Json clear = s.eval(
        "(() => { const b = document.querySelector('.fu-body'), r = b.getBoundingClientRect();"
        " const edge = r.left + b.clientLeft + b.clientWidth;"
        " const done = [...document.querySelectorAll('.modal.freeup .btn')].find((x) => x.textContent === 'Done')"
        ".getBoundingClientRect();"
        " return {buttons: [...b.querySelectorAll('.btn')].every((x) => x.getBoundingClientRect().right <= edge + 0.5),"
        " fits: done.bottom <= window.innerHeight && done.right <= window.innerWidth}; })()");
    EXPECT_EQ(clear, (Json{{"buttons", true}, {"fits", true}}));
    shot(std::string(size.name) + "-largest");
    ASSERT_TRUE(s.press(keys::Escape));
  }

  // Every dialog's title has the dialog title's size.
  ASSERT_TRUE(s.click(s.wait_for(".sto-clean")));
  ASSERT_TRUE(s.wait_for_role("dialog", "Free up space"));
  EXPECT_EQ(s.eval("getComputedStyle(document.querySelector('.modal.freeup h2')).fontSize"), "17px");
  ASSERT_TRUE(s.press(keys::Escape));
  for (const char* title : {"Send feedback", "Delete account"}) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(s.click(s.find_text("nav .nav", "Settings")));
    // The security and e-mail-in sections fill in as their answers come: wait, so that nothing moves
    // under the click.
    ASSERT_TRUE(s.wait_for(".ei-addr"));
    ASSERT_TRUE(s.wait_for_text("[role=dialog] .btn", "Set up"));
    ASSERT_TRUE(s.click(s.wait_for_text("button.set-row .rl > span", title)));
    ASSERT_TRUE(s.wait_for_role("dialog", title));
    EXPECT_EQ(s.eval("(() => { const t = [...document.querySelectorAll('.modal h2')].find((h) => h.textContent === "
                     "arguments[0]); return t ? getComputedStyle(t).fontSize : null; })()",
                     Json::array({title})),
              "17px");
    ASSERT_TRUE(s.press(keys::Escape));
    ASSERT_TRUE(s.press(keys::Escape));
    ASSERT_TRUE(s.wait_gone(".overlay"));
  }
}

}  // namespace
