// Captures every screen of screens.txt in the real app, signed in to the demo account of a fresh
// test service (or signed out where the line says so), in the light and dark themes, at the window's
// default size (NAME-THEME.png) and at its minimum size (NAME-THEME-min.png), as PNG files for
// review. Run by scripts/screenshots.sh under run-e2e.sh.
//   kwd-e2e-screens SCREENS_FILE OUT_DIR [NAME_FILTER]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

struct Screen {
  std::string name;
  bool signed_in = true;
  std::string wait_for;
  std::string script;
};

std::string trim(std::string s) {
  const auto start = s.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t\r");
  return s.substr(start, end - start + 1);
}

// Lines "name | account | wait for | script"; the script may itself hold "|".
std::optional<std::vector<Screen>> read_screens(const fs::path& file, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file.string();
    return std::nullopt;
  }
  std::vector<Screen> screens;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (trim(line).empty() || trim(line).starts_with('#')) continue;
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      const auto bar = line.find('|', at);
      if (bar == std::string::npos) break;
      fields.push_back(trim(line.substr(at, bar - at)));
      at = bar + 1;
    }
    fields.push_back(trim(line.substr(at)));
    if (fields.size() < 3 || fields[0].empty() || (fields[1] != "signed-in" && fields[1] != "signed-out") ||
        fields[0].find_first_of("/ ") != std::string::npos) {
      error =
          file.string() + ":" + std::to_string(number) + ": expected \"name | signed-in|signed-out | css | script\"";
      return std::nullopt;
    }
    screens.push_back(Screen{.name = fields[0],
                             .signed_in = fields[1] == "signed-in",
                             .wait_for = fields[2],
                             .script = fields.size() > 3 ? fields[3] : std::string()});
  }
  return screens;
}

// serviceAway(path = '/api/'): from now on the service drops every request to paths beginning with
// `path` without an answer, as a service that went away (the page cannot tell), until the screen has
// been captured.
constexpr const char* kHelpers = R"JS(
const serviceAway = (path = '/api/') => fetch(SERVICE + '/__admin/faults', {method: 'POST', mode: 'no-cors',
  body: JSON.stringify({path, match: 'prefix', close: true, count: 0})});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const visible = (el) => !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length);
const waitFor = async (css, text) => {
  for (let i = 0; i < 200; i++) {
    const el = [...document.querySelectorAll(css)].find((e) => visible(e) && (text === undefined || squash(e.textContent) === text));
    if (el) return el;
    await sleep(50);
  }
  throw new Error('not found: ' + css + (text === undefined ? '' : ' "' + text + '"'));
};
const clickOn = async (css, text) => { const el = await waitFor(css, text); el.click(); return el; };
)JS";

// The window's default and minimum sizes (the app's window configuration), with the file suffix.
struct WindowSize {
  int width, height;
  const char* suffix;
};
constexpr WindowSize kSizes[] = {{1160, 780, ""}, {900, 600, "-min"}};

bool capture(Harness& h, const Screen& screen, const std::string& theme, const WindowSize& size, const fs::path& out) {
  Session& s = h.app();
  if (!h.resize_window(size.width, size.height)) {
    std::cerr << screen.name << ": the window did not take " << size.width << "x" << size.height << "\n";
    return false;
  }
  h.set_local("kx:theme", theme);
  h.service().clear_faults();  // the service answers again after a screen that took it away
  if (!s.reload() || !h.wait_page_ready()) return false;
  if (!screen.script.empty()) {
    const Json done = s.run("const SERVICE = " + Json(h.service_base()).dump() + ";" + kHelpers +
                            "const done = arguments[arguments.length - 1];"
                            "(async () => {" +
                            screen.script +
                            "\n})().then(() => done(true),"
                            " (e) => done(String(e && e.message || e)));");
    if (done != true) {
      std::cerr << screen.name << ": " << done.dump() << "\n";
      return false;
    }
  }
  if (!screen.wait_for.empty() && !s.wait_for(screen.wait_for)) {
    std::cerr << screen.name << ": nothing matched " << screen.wait_for << "\n";
    return false;
  }
  // Let transitions and late images settle; motion is what a review would not see anyway.
  sleep_for(400ms);
  return static_cast<bool>(h.screenshot(screen.name + "-" + theme + size.suffix, out));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kwd-e2e-screens SCREENS_FILE OUT_DIR [NAME_FILTER]\n");
    return 2;
  }
  std::string error;
  auto screens = read_screens(argv[1], error);
  if (!screens) {
    std::fprintf(stderr, "kwd-e2e-screens: %s\n", error.c_str());
    return 2;
  }
  const fs::path out = argv[2];
  const std::string filter = argc > 3 ? argv[3] : "";
  Harness h(HarnessOptions{.offer_update = true});
  if (!h.app().ok() || !h.wait_page_ready()) {
    std::fprintf(stderr, "kwd-e2e-screens: the app did not start: %s\n", h.app().error().c_str());
    return 1;
  }
  int failed = 0, taken = 0;
  for (bool signed_in : {false, true}) {
    if (signed_in ? !h.set_token() : !h.clear_token()) {
      std::fprintf(stderr, "kwd-e2e-screens: could not %s\n", signed_in ? "sign in" : "sign out");
      return 1;
    }
    for (const Screen& screen : *screens) {
      if (screen.signed_in != signed_in || (!filter.empty() && screen.name.find(filter) == std::string::npos)) continue;
      for (const char* theme : {"light", "dark"}) {
        for (const WindowSize& size : kSizes) {
          const std::string name = screen.name + "-" + theme + size.suffix;
          if (capture(h, screen, theme, size, out)) {
            ++taken;
            std::printf("%s\n", (out / (name + ".png")).c_str());
          } else {
            ++failed;
            std::fprintf(stderr, "kwd-e2e-screens: %s was not captured\n", name.c_str());
          }
        }
      }
    }
  }
  std::fprintf(stderr, "kwd-e2e-screens: %d captured, %d failed, in %s\n", taken, failed, out.c_str());
  return failed == 0 ? 0 : 1;
}
