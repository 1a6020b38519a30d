// The window under a user's keyboard and pointer, through real X input (xdotool): Ctrl+A selects the
// list's rows and never the window's text, the chrome is not text to drag-select while a dialog's
// name and the e-mail-in address are; a context menu opened at the window's bottom or right edge lies
// inside it and its last entry answers; no name's tooltip opens over an open menu.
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

constexpr const char* kFolder = "Receipts";
constexpr int kReceipts = 16;

class MenusAndKeys : public AppTest {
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
    harness().xdotool({"keyup", "ctrl"});
    AppTest::TearDown();
    harness().resize_window(kDefault.width, kDefault.height);
  }

  // A folder long enough to reach below the window's bottom edge, once per suite.
  void seed() {
    if (!harness().folder_id(kFolder).empty()) return;
    const std::string token(kwd_test_service::demo_token);
    const std::string folder = harness().service().add_folder(token, "", kFolder);
    for (int i = 1; i <= kReceipts; ++i) {
      const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      harness().service().add_file(token, folder, "Receipt " + n + ".pdf", "receipt " + n + "\n", "application/pdf");
    }
  }

  bool at(const Size& size) {
    return harness().resize_window(size.width, size.height) && app().reload() && harness().wait_page_ready() &&
           app().wait_for_text(".lrow .fname", "Documents", 20s);
  }

  Element row(const std::string& name) { return app().find("[role=row][aria-label=" + Json(name).dump() + "]"); }
  Element cell(const std::string& name, const std::string& css) {
    return app().find("[role=row][aria-label=" + Json(name).dump() + "] " + css);
  }

  bool key(const std::string& keys) { return harness().xdotool({"key", "--clearmodifiers", keys}); }
  // (xdotool's --sync waits for a move: never to the point where the pointer already is.)
  bool right_click_at(int x, int y) {
    return harness().xdotool(
        {"mousemove", "--window", harness().window_id(), "--sync", std::to_string(x), std::to_string(y), "click", "3"});
  }
  bool move_to(int x, int y) {
    return harness().xdotool(
        {"mousemove", "--window", harness().window_id(), "--sync", std::to_string(x), std::to_string(y)});
  }

  // A press on one element's left part, a move in steps and a release on the other's centre.
  bool drag(const Element& from_element, const Element& to_element) {
    Harness& h = harness();
    const auto from = h.centre_of(from_element);
    const auto to = h.centre_of(to_element);
    if (!from || !to) return false;
    const std::string id = h.window_id();
    if (!h.xdotool({"mousemove", "--window", id, "--sync", std::to_string(from->first - 10),
                    std::to_string(from->second), "mousedown", "1"})) {
      return false;
    }
    for (int step = 1; step <= 4; ++step) {
      const int x = from->first + (to->first - from->first) * step / 4;
      const int y = from->second + (to->second - from->second) * step / 4;
      if (!h.xdotool({"mousemove", "--window", id, "--sync", std::to_string(x), std::to_string(y)})) return false;
    }
    return h.xdotool({"mouseup", "1"});
  }

  // The page's text selection: what Ctrl+C would copy.
  std::string selected_text() {
    const Json text = app().eval("window.getSelection().toString()");
    return text.is_string() ? text.get<std::string>() : "?";
  }
  Json selected_rows() {
    return app().eval("[...document.querySelectorAll('[role=row][aria-selected=true]')].map((r) => r.ariaLabel)");
  }
  Json shown_rows() {
    return app().eval("[...document.querySelectorAll('[role=row][aria-label]')].map((r) => r.ariaLabel)");
  }

  // GTK draws a tooltip (and a menu of the web view's own) as a window of its own, named after the
  // program: the visible ones.
  std::vector<std::string> tooltips() {
    std::vector<std::string> ids;
    const auto found =
        run_program({"xdotool", "search", "--onlyvisible", "--name", "^korvane-drive$"}, {}, harness().logs(), 10s);
    if (!found) return ids;  // xdotool fails when it finds nothing
    std::istringstream in(*found);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) ids.push_back(line);
    }
    return ids;
  }

  // The open menu's box, its last entry's and the window's, in page pixels.
  Json menu_box() {
    return app().eval(
        "(() => { const m = document.querySelector('[role=menu]'); if (!m) return null;"
        " const r = m.getBoundingClientRect(), items = [...m.querySelectorAll('[role=menuitem]')];"
        " const last = items[items.length - 1].getBoundingClientRect();"
        " return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, lastTop: last.top,"
        " lastBottom: last.bottom, last: items[items.length - 1].textContent, width: innerWidth, height: innerHeight}; "
        "})()");
  }

  void shot(const std::string& name) { harness().screenshot("MenusAndKeys." + name); }
};

// Right-clicked at y = 737 of the 780 px window the file menu ran from 462 to 789: it was placed for
// entries of 34 px, and they are taller. Placed by its measured size it lies inside the window at both
// sizes, also at the right edge, and "Move to Trash" answers a real click.
TEST_F(MenusAndKeys, AMenuOpenedAtTheBottomOrRightEdgeLiesInsideTheWindowAndItsLastEntryAnswers) {
  Harness& h = harness();
  Session& s = app();
  for (const Size& size : {kDefault, kMinimum}) {
    SCOPED_TRACE(size.name);
    ASSERT_TRUE(at(size));
    ASSERT_TRUE(s.click(s.find_text(".lrow .fname", kFolder)));
    ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Receipt 01.pdf"));

    const int bottom_y = size.height - 43;  // 737 in the default window
    const Json under =
        s.eval("(document.elementFromPoint(400, arguments[0])?.closest('.lrow') || {}).ariaLabel || null",
               Json::array({bottom_y}));
    ASSERT_TRUE(under.is_string()) << "no row at y " << bottom_y;
    ASSERT_TRUE(right_click_at(400, bottom_y));
    ASSERT_TRUE(s.wait_for("[role=menu]"));
    Json box = menu_box();
    shot(std::string(size.name) + "-menu-bottom");
    ASSERT_TRUE(box.is_object());
    EXPECT_EQ(box["last"], "Move to Trash");
    EXPECT_GE(box["top"].get<double>(), 0) << box.dump();
    EXPECT_LE(box["bottom"].get<double>(), box["height"].get<double>()) << box.dump();
    EXPECT_LE(box["lastBottom"].get<double>(), box["height"].get<double>()) << box.dump();

    // The last entry answers a real click: the confirmation is asked (and answered No).
    const std::size_t asked = h.dialogs_asked().size();
    ASSERT_TRUE(h.pointer_click(s.find_text("[role=menuitem]", "Move to Trash")));
    ASSERT_TRUE(eventually([&] { return h.dialogs_asked().size() > asked; }, 10s)) << "Move to Trash did not answer";
    const Json question = h.dialogs_asked().back();
    EXPECT_EQ(question["kind"], "message");
    EXPECT_EQ(question["message"], "Move “" + under.get<std::string>() + "” to Trash?");
    ASSERT_TRUE(s.wait_gone("[role=menu]"));

    // At the right edge: at the end of a row (its buttons), left of the list's scroll bar.
    const Json edge = s.eval(
        "(() => { const r = document.querySelectorAll('.lrow')[3].getBoundingClientRect();"
        " return [Math.round(r.right - 6), Math.round(r.top + r.height / 2)]; })()");
    ASSERT_GE(edge[0].get<int>(), size.width - 60) << edge.dump();
    ASSERT_TRUE(right_click_at(edge[0].get<int>(), edge[1].get<int>()));
    ASSERT_TRUE(s.wait_for("[role=menu]"));
    box = menu_box();
    shot(std::string(size.name) + "-menu-right");
    ASSERT_TRUE(box.is_object());
    EXPECT_GE(box["left"].get<double>(), 0) << box.dump();
    EXPECT_LE(box["right"].get<double>(), box["width"].get<double>()) << box.dump();
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(s.wait_gone("[role=menu]"));
  }
}

// The menu opens with its corner under the pointer; the corner is rounded, so the pointer lay over the
// name again, whose tooltip then opened over the menu's first entries. While a menu is open nothing
// under it answers the pointer, and after a press no tooltip opens until the pointer moves.
TEST_F(MenusAndKeys, NoNameTooltipOpensOverAnOpenMenu) {
  Session& s = app();
  // A name high in the window: the menu opens with its corner at the pointer.
  const auto name = harness().centre_of(cell("Documents", ".fname"));
  ASSERT_TRUE(name);
  const auto [x, y] = *name;

  // Without a menu the name's tooltip opens (so its absence below means something): how long it takes.
  ASSERT_TRUE(move_to(x - 4, y));
  ASSERT_TRUE(move_to(x, y));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !tooltips().empty(); }, 10s)) << "the name shows no tooltip at all";
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  shot("tooltip-without-menu");
  // Out of the window: the tooltip goes.
  ASSERT_TRUE(move_to(1250, 840));
  {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return tooltips().empty(); }, 10s));
    std::cout << "gone after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << "\n";
  }

  // Right-click on the name, then the pointer moves a pixel, as a hand does.
  ASSERT_TRUE(right_click_at(x, y));
  ASSERT_TRUE(s.wait_for("[role=menu]"));
  const Json corner = menu_box();
  ASSERT_EQ(Json::array({corner["left"], corner["top"]}), Json::array({x, y})) << corner.dump();
  ASSERT_TRUE(move_to(x + 1, y));
  {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(eventually([&] { return !tooltips().empty(); }, 3 * delay + 1s)) << "a tooltip opened over the menu";
    std::cout << "neg after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << "\n";
  }
  shot("menu-without-tooltip");
  // Around the menu's corner, the page under the pointer is never the name.
  const Json hits = s.eval(
      "(() => { const out = []; for (let dx = -3; dx <= 3; dx++) for (let dy = -3; dy <= 3; dy++) {"
      " const e = document.elementFromPoint(arguments[0] + dx, arguments[1] + dy);"
      " if (e && e.closest('[title]') && !e.closest('[role=menu]')) out.push([dx, dy, e.closest('[title]').title]); }"
      " return out; })()",
      Json::array({x, y}));
  EXPECT_EQ(hits, Json::array());
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(s.wait_gone("[role=menu]"));

  // Right-clicked on a name at the bottom edge, the menu opens above the pointer, which then rests
  // on it: the name's tooltip, reported by the web process after the click, opened over the menu.
  ASSERT_TRUE(s.click(s.find_text(".lrow .fname", kFolder)));
  ASSERT_TRUE(s.wait_for_text(".lrow .fname", "Receipt 01.pdf"));
  const Json low = s.eval(
      "(() => { const row = document.elementFromPoint(400, innerHeight - 43)?.closest('.lrow');"
      " const r = row?.querySelector('.fname')?.getBoundingClientRect();"
      " return r ? [Math.round(r.left + Math.min(r.width, 60) / 2), Math.round(r.top + r.height / 2)] : null; })()");
  ASSERT_TRUE(low.is_array()) << "no name at the bottom edge";
  ASSERT_TRUE(move_to(low[0].get<int>(), 120));
  ASSERT_TRUE(eventually([&] { return tooltips().empty(); }, 10s));
  // A hand's quick move and click: the press follows the move at once.
  ASSERT_TRUE(harness().xdotool({"mousemove", "--window", harness().window_id(), std::to_string(low[0].get<int>()),
                                 std::to_string(low[1].get<int>()), "click", "3"}));
  ASSERT_TRUE(s.wait_for("[role=menu]"));
  EXPECT_FALSE(eventually([&] { return !tooltips().empty(); }, 3 * delay + 1s))
      << "a tooltip opened over the menu under the resting pointer";
  shot("menu-at-bottom-without-tooltip");
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(s.wait_gone("[role=menu]"));
}

// A right-click where the page offers no menu (the list's empty part, the sidebar) opened the web
// view's own browser menu (Back, Forward, Stop, Reload). Only in a text field is WebKit's menu (cut,
// copy, paste) offered.
TEST_F(MenusAndKeys, NoBrowserMenuOutsideTextFields) {
  Harness& h = harness();
  Session& s = app();
  // The search box: the text menu opens (how long it takes), and closes with Escape.
  const auto box = h.centre_of(s.find("input[type=search]"));
  ASSERT_TRUE(box);
  ASSERT_TRUE(right_click_at(box->first, box->second));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !tooltips().empty(); }, 10s)) << "no text menu in the search box";
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  shot("search-box-menu");
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(eventually([&] { return tooltips().empty(); }, 10s));

  for (const auto& [x, y] : {std::pair{700, 650}, std::pair{100, 560}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    ASSERT_TRUE(right_click_at(x, y));
    EXPECT_FALSE(eventually([&] { return !tooltips().empty(); }, 3 * delay + 500ms)) << "a menu opened";
    EXPECT_FALSE(s.find("[role=menu]"));
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(eventually([&] { return tooltips().empty(); }, 10s));
  }
}

// Ctrl+A painted the whole window blue (sidebar, toolbar, rail) and the highlight stayed after the
// next click. In the list it selects every row as the header checkbox does, and no text; the next
// click selects its row alone, still with no text; a drag across the chrome (the version line
// included) selects nothing.
TEST_F(MenusAndKeys, CtrlASelectsEveryRowAndNoTextAndTheChromeIsNotText) {
  Harness& h = harness();
  Session& s = app();
  ASSERT_TRUE(h.pointer_click(cell("Projects", ".col-m")));
  ASSERT_TRUE(s.wait_for(".lrow.sel[aria-label=Projects]"));
  ASSERT_TRUE(key("ctrl+a"));
  const Json all = shown_rows();
  ASSERT_GE(all.size(), 4u) << all.dump();
  EXPECT_TRUE(eventually([&] { return selected_rows() == all; }, 10s)) << selected_rows().dump();
  EXPECT_EQ(s.eval("document.querySelector('.lhead .selbox').checked"), true);
  EXPECT_EQ(selected_text(), "");
  shot("ctrl-a");

  // The next action: a click selects its row alone, and no highlight is left.
  ASSERT_TRUE(h.pointer_click(cell("Documents", ".col-k")));
  EXPECT_TRUE(eventually([&] { return selected_rows() == Json::array({"Documents"}); }, 10s)) << selected_rows().dump();
  EXPECT_EQ(selected_text(), "");

  // A drag down the sidebar's navigation, and one from the toolbar's title across the list, select
  // nothing.
  ASSERT_TRUE(drag(s.find(".side-nav .grp"), s.find_text(".side-nav .nav", "Trash")));
  EXPECT_EQ(selected_text(), "");
  ASSERT_TRUE(drag(s.find(".crumb.here"), cell("Getting started.txt", ".fname")));
  EXPECT_EQ(selected_text(), "");
  // The sidebar's version line is chrome too: a drag along it, and from it up the footer.
  ASSERT_TRUE(s.find(".app-version"));
  ASSERT_TRUE(drag(s.find(".app-version"), s.find(".app-version")));
  EXPECT_EQ(selected_text(), "");
  ASSERT_TRUE(drag(s.find(".app-version"), s.find(".acct")));
  EXPECT_EQ(selected_text(), "");
  shot("chrome-drag");
}

// In a text field Ctrl+A is the field's own: it selects the search text, which the next letters
// replace, and no row.
TEST_F(MenusAndKeys, CtrlAInTheSearchBoxSelectsItsTextOnly) {
  Harness& h = harness();
  Session& s = app();
  const Element box = s.find("input[type=search]");
  ASSERT_TRUE(h.pointer_click(box));
  ASSERT_TRUE(h.xdotool({"type", "--delay", "30", "Budget"}));
  ASSERT_TRUE(s.wait_until("document.querySelector('input[type=search]').value === 'Budget'"));
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(h.xdotool({"type", "--delay", "30", "Notes"}));
  EXPECT_TRUE(s.wait_until("document.querySelector('input[type=search]').value === 'Notes'"))
      << s.eval("document.querySelector('input[type=search]').value").dump();
  EXPECT_EQ(selected_rows(), Json::array());
}

// Where a user copies text it stays selectable: a name in a dialog's title and the e-mail-in address
// (a triple-click selects the line).
TEST_F(MenusAndKeys, ANameInADialogAndTheEmailInAddressStaySelectable) {
  Harness& h = harness();
  Session& s = app();
  const auto file = h.centre_of(cell("Getting started.txt", ".col-m"));
  ASSERT_TRUE(file);
  ASSERT_TRUE(right_click_at(file->first, file->second));
  ASSERT_TRUE(h.pointer_click(s.wait_for_text("[role=menuitem]", "Share")));
  const Element title = s.wait_for("[role=dialog] h3, [role=dialog] h2");
  ASSERT_TRUE(title);
  ASSERT_TRUE(h.pointer_click(title, 3));
  EXPECT_NE(selected_text().find("Getting started.txt"), std::string::npos) << selected_text();
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(s.wait_gone("[role=dialog]"));
  EXPECT_EQ(selected_text(), "") << "the dialog's selection outlived it";

  ASSERT_TRUE(s.click(s.find_text("nav .nav", "Settings")));
  const Element address = s.wait_for(".ei-addr", 20s);
  ASSERT_TRUE(address);
  ASSERT_TRUE(s.wait_until("document.querySelector('.ei-addr').textContent.includes('@')"));
  ASSERT_TRUE(s.eval("(document.querySelector('.ei-addr').scrollIntoView({block: 'center'}), true)") == true);
  ASSERT_TRUE(h.pointer_click(address, 3));
  EXPECT_NE(selected_text().find('@'), std::string::npos) << selected_text();
  shot("email-in-selected");
  ASSERT_TRUE(key("Escape"));
}

}  // namespace
