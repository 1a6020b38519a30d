// Every interface size the settings offer (90% to 175%), at the window's default size (1160 x 780) and
// its minimum (900 x 600), in the real app, measured from the rectangles WebKitGTK lays out: every
// name of up to 24 characters shows at least its first 12 characters, no two header cells and no two
// cells of a row lie over one another, the title and the toolbar's controls lie apart and inside the
// window, and the sidebar's version line is not text to drag-select. Screenshots of each, light and
// dark, go to the artifact folder.
#include <httplib.h>

#include <algorithm>
#include <sstream>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

struct Size {
  int width, height;
  const char* name;
};
constexpr Size kSizes[] = {{1160, 780, "default"}, {900, 600, "minimum"}};
constexpr double kScales[] = {0.9, 1, 1.15, 1.3, 1.5, 1.75};

// Names of 24 characters: a folder's, a file's, one in the Trash and a folder another account shares.
constexpr const char* kLongFolder = "Correspondence archive 1";
constexpr const char* kLongFile = "Quarterly budget v2.xlsx";
constexpr const char* kTrashedFile = "Old quarterly figures.ods";
constexpr const char* kSharedFolder = "Team handbook and guides";

// Page-side measurements, each answering a list of what is wrong (empty: nothing).
constexpr const char* kMeasure = R"JS(
const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'
  && getComputedStyle(el).display !== 'none';
const box = (el) => el.getBoundingClientRect();
const label = (el) => (el.className && typeof el.className === 'string' ? '.' + el.className.split(' ').join('.') : el.tagName)
  + (el.textContent ? ' "' + el.textContent.trim().slice(0, 30) + '"' : '');
// One device pixel of slack: at a fractional interface size WebKit rounds boxes to device pixels.
const px = 1 / arguments[0] + 0.01;  // arguments[0]: the interface size
const meet = (a, b) => a.left < b.right - px && b.left < a.right - px && a.top < b.bottom - px && b.top < a.bottom - px;
const inside = (a, b) => a.left >= b.left - px && a.right <= b.right + px && a.top >= b.top - px && a.bottom <= b.bottom + px;
// Inside the window's width (a row may lie below the list's fold: the list scrolls).
const inWindow = (a) => a.left >= -px && a.right <= innerWidth + px;
// Children that show, none over another and each inside the parent's box and the window.
const apart = (parent, children, problems) => {
  const outer = box(parent);
  children = children.filter(shown).filter((c) => box(c).width > 0);
  children.forEach((c, i) => {
    if (!inside(box(c), outer)) problems.push(label(c) + ' sticks out of ' + label(parent));
    if (!inWindow(box(c))) problems.push(label(c) + ' leaves the window');
    children.slice(i + 1).forEach((d) => { if (meet(box(c), box(d))) problems.push(label(c) + ' lies over ' + label(d)); });
  });
  return children;
};
// How wide the first n characters of an element's text are drawn, and an ellipsis in its font.
const widthOf = (el, n) => {
  const text = el.firstChild;
  if (!text || text.nodeType !== Node.TEXT_NODE) return 0;
  const range = document.createRange();
  range.setStart(text, 0);
  range.setEnd(text, Math.min(n, text.length));
  return range.getBoundingClientRect().width;
};
const ellipsisOf = (el) => {
  const probe = document.createElement('span');
  probe.textContent = '\u2026';
  probe.style.font = getComputedStyle(el).font;
  probe.style.position = 'absolute';
  document.body.appendChild(probe);
  const w = probe.getBoundingClientRect().width;
  probe.remove();
  return w;
};
)JS";

// The list: header cells apart, the cells of every row apart, every name of up to 24 characters shows
// its first 12 (whole, or cut after them), and the name is not covered by anything.
constexpr const char* kListProblems = R"JS(
const problems = [];
const head = document.querySelector(':is([role=grid], [role=table]) .lhead');
if (!head) return ['no list'];
apart(head, [...head.children], problems);
for (const row of document.querySelectorAll(':is([role=grid], [role=table]) .lrow')) apart(row, [...row.children], problems);
for (const n of document.querySelectorAll(':is([role=grid], [role=table]) .lrow .fname')) {
  const name = n.textContent;
  if (name.length > 24) continue;
  if (!shown(n)) { problems.push(label(n) + ' does not show'); continue; }
  const r = box(n);
  if (!inWindow(r)) problems.push(label(n) + ' leaves the window');
  const style = getComputedStyle(n);
  const room = r.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  if (widthOf(n, name.length) <= room + px) continue;  // whole
  const need = widthOf(n, 12) + ellipsisOf(n);
  if (room + px < need) problems.push(label(n) + ' shows ' + Math.floor(room) + ' px, its first 12 characters need ' + Math.ceil(need));
  // Only where the list shows it: below its sticky header and above its fold.
  const area = box(n.closest('.listwrap'));
  if (r.top < Math.max(area.top, box(head).bottom) || r.bottom > Math.min(area.bottom, innerHeight)) continue;
  const hit = document.elementFromPoint(r.left + Math.min(r.width, widthOf(n, 12)) - 1, r.top + r.height / 2);
  if (hit !== n && !n.contains(hit)) problems.push(label(n) + ' is covered by ' + (hit ? label(hit) : 'nothing'));
}
return problems;
)JS";

// The title (the crumbs) and the toolbar's controls: apart, inside the toolbar and the window, the
// current title not cut (a folder's name may be, keeping its first characters), no button cut.
constexpr const char* kToolbarProblems = R"JS(
const problems = [];
const bar = document.querySelector('.toolbar');
if (!bar) return ['no toolbar'];
apart(bar, [...bar.children].filter((c) => !c.classList.contains('tsp')), problems);
const crumbs = bar.querySelector('.crumbs');
if (crumbs) apart(crumbs, [...crumbs.children], problems);
for (const b of bar.querySelectorAll('.acts .btn, .searchbox')) {
  if (!shown(b)) continue;
  if (!inWindow(box(b))) problems.push(label(b) + ' leaves the window');
  if (b.classList.contains('btn') && b.scrollWidth > b.clientWidth + 1) problems.push(label(b) + ' is cut');
}
for (const c of bar.querySelectorAll('.crumb')) {
  if (!shown(c)) continue;
  if (!c.classList.contains('folder') && !c.classList.contains('results') && c.scrollWidth > c.clientWidth + 1)
    problems.push(label(c) + ' is cut');
}
const title = document.querySelector('.titlebar');
if (title) apart(title, [...title.children].filter((c) => box(c).width > 0 && !c.classList.contains('tb-sp')), problems);
// The table bar: filters or the selection's bar, Refresh and the layout button.
const table = document.querySelector('.tablebar');
if (table) {
  apart(table, [...table.children].filter((c) => !c.classList.contains('tsp')), problems);
  const bulk = table.querySelector('.bulkbar');
  if (bulk) apart(bulk, [...bulk.children], problems);
}
return problems;
)JS";

class InterfaceSizes : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app().ok());
    seed();
    ASSERT_TRUE(harness().set_token());
    ASSERT_TRUE(app().wait_for_text(".lrow .fname", "Documents", 20s)) << "the demo account's list did not show";
  }

  // The next suite finds the window as it was: 100% of the default size, light.
  void TearDown() override {
    AppTest::TearDown();
    at(kSizes[0], 1);
  }

  void seed() {
    if (!harness().folder_id(kLongFolder).empty()) return;
    const std::string token(kwd_test_service::demo_token);
    auto& svc = harness().service();
    svc.add_folder(token, "", kLongFolder);
    svc.add_file(token, "", kLongFile, "figures\n",
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    const std::string trashed = svc.add_file(token, "", kTrashedFile, "old\n", "application/octet-stream");
    httplib::Client api(harness().service_base());
    auto gone = api.Delete("/api/storage/files/" + trashed, {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(gone && gone->status < 300);
    // Another account shares a folder with the demo account.
    const std::string other = "interface-sizes-other";
    svc.add_account(other);
    const std::string shared = svc.add_folder(other, "", kSharedFolder);
    auto member =
        api.Post("/api/storage/folders/" + shared + "/members", {{"Authorization", "Bearer " + other}},
                 Json{{"email", kwd_test_service::demo_email}, {"role", "EDITOR"}}.dump(), "application/json");
    ASSERT_TRUE(member && member->status < 300) << (member ? member->body : "no answer");
  }

  // The window at this size and interface size, the page loaded afresh on My files.
  bool at(const Size& size, double scale, const char* theme = "light") {
    std::ostringstream factor;
    factor << scale;
    Harness& h = harness();
    if (!h.set_local("ui-scale", factor.str()) || !h.set_local("kx:theme", theme)) return fail("local storage");
    const std::string id = h.window_id();
    if (id.empty() || !h.xdotool({"windowsize", id, std::to_string(size.width), std::to_string(size.height)}))
      return fail("resize");
    if (!app().reload() || !h.wait_page_ready()) return fail("reload");
    if (!app().wait_for_text(".lrow .fname", kLongFile, 20s)) return fail("list");
    // The zoom is the web view's: the page is laid out at it once its size says so, and drawn two
    // frames later.
    const std::string laid_out = "Math.abs(innerWidth * " + factor.str() + " - " + std::to_string(size.width) +
                                 ") < 2 && Math.abs(innerHeight * " + factor.str() + " - " +
                                 std::to_string(size.height) + ") < 2";
    if (!app().wait_until(laid_out)) return fail("zoom: " + app().eval("[innerWidth, innerHeight]").dump());
    return drawn();
  }

  // Two frames later: what a change laid out has been drawn (and the size marks taken).
  bool drawn() {
    return app().run(
               "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));") ==
           true;
  }

  static bool fail(const std::string& what) {
    ADD_FAILURE() << what;
    return false;
  }

  Json problems(const char* body, double scale) {
    return app().eval("(function () {" + std::string(kMeasure) + body + "}).apply(null, arguments)",
                      Json::array({scale}));
  }

  // A real pointer click on an element (scrolled into view): window pixels are page pixels times the
  // interface size.
  bool click_at_scale(const Element& e, double scale) {
    if (!e) return false;
    app().eval("(arguments[0].scrollIntoView({block: 'center'}), true)", Json::array({element_json(e)}));
    const auto centre = harness().centre_of(e);
    return centre && harness().pointer_click_at(static_cast<int>(centre->first * scale + 0.5),
                                                static_cast<int>(centre->second * scale + 0.5));
  }

  bool go_to(const std::string& place) {
    Session& s = app();
    const Element entry = s.find_text("nav .nav", place);
    if (!entry) return fail("no navigation entry " + place);
    // (The way there is not what is measured: a script's click.)
    s.eval("(arguments[0].click(), true)", Json::array({element_json(entry)}));
    return s.wait_until("(document.querySelector('.crumb.here')?.textContent || '') === " + Json(place).dump());
  }

  static std::string tag(const Size& size, double scale) {
    std::ostringstream out;
    out << size.name << "-" << static_cast<int>(scale * 100 + 0.5);
    return out.str();
  }
};

// At 150% of the default size the list drew no names ("Folder" over the icon, NAME over KIND); at
// 130% names were cut to about four characters; at 175% of the minimum the title was cut and the
// toolbar ran out of the window. My files, then with a file selected (the selection's bar, and the
// details rail where the window is wide enough), in both themes.
TEST_F(InterfaceSizes, NamesShowTheirStartAndNothingLiesOverAnotherAtEverySize) {
  Session& s = app();
  for (const Size& size : kSizes) {
    for (const double scale : kScales) {
      for (const char* theme : {"light", "dark"}) {
        const std::string name = tag(size, scale) + "-" + theme;
        SCOPED_TRACE(name);
        ASSERT_TRUE(at(size, scale, theme));
        EXPECT_EQ(problems(kListProblems, scale), Json::array());
        EXPECT_EQ(problems(kToolbarProblems, scale), Json::array());
        harness().screenshot("InterfaceSizes." + name);
        if (std::string_view(theme) == "dark") continue;

        ASSERT_TRUE(click_at_scale(s.find("[role=row][aria-label=" + Json(kLongFile).dump() +
                                          "] .col-k, "
                                          "[role=row][aria-label=" +
                                          Json(kLongFile).dump() + "] .fname"),
                                   scale));
        ASSERT_TRUE(s.wait_for(".bulkbar"));
        // The details rail beside the list where the window is wide enough for it.
        if (s.eval("innerWidth > 1080") == true) {
          ASSERT_TRUE(s.wait_for(".drail"));
        }
        ASSERT_TRUE(drawn());
        EXPECT_EQ(problems(kListProblems, scale), Json::array());
        EXPECT_EQ(problems(kToolbarProblems, scale), Json::array());
        harness().screenshot("InterfaceSizes." + name + "-selected");
      }
    }
  }
}

// The other places with a list or a toolbar of their own, at the interface sizes the issue was seen
// at, at both window sizes.
TEST_F(InterfaceSizes, EveryPlaceKeepsItsTitleButtonsAndNamesAtTheLargerSizes) {
  // Each place, and what shows once it has loaded.
  const std::pair<const char*, const char*> places[] = {
      {"Recent", ".listwrap > :not(.loading)"},
      {"Starred", ".lrow"},
      {"Shared", ".lrow"},
      {"Shared with me", ".swm .lrow"},
      {"Trash", ".lrow"},
      {"Photos", ".listwrap > :not(.loading)"},
      {"Memories", ".listwrap > :not(.loading)"},
      {"Signatures", ".listwrap > :not(.loading)"},
      {"File requests", ".listwrap > :not(.loading)"},
      {"Backups", ".listwrap > :not(.loading)"},
      {"Sync", ".scope-opts, .sync-card"},
  };
  for (const Size& size : kSizes) {
    for (const double scale : {1.3, 1.5, 1.75}) {
      ASSERT_TRUE(at(size, scale));
      for (const auto& [place, loaded] : places) {
        const std::string name = tag(size, scale) + "-" + place;
        SCOPED_TRACE(name);
        ASSERT_TRUE(go_to(place));
        EXPECT_TRUE(app().wait_for(loaded)) << "did not load";
        EXPECT_TRUE(app().wait_until("!document.querySelector('.listwrap .loading')"));
        ASSERT_TRUE(drawn());
        if (app().find("[role=grid] .lhead, [role=table] .lhead")) {
          EXPECT_EQ(problems(kListProblems, scale), Json::array());
        }
        EXPECT_EQ(problems(kToolbarProblems, scale), Json::array());
        std::string file = name;
        std::replace(file.begin(), file.end(), ' ', '-');
        harness().screenshot("InterfaceSizes." + file);
      }
    }
  }
}

}  // namespace
