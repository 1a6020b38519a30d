// The file list with thousands of items, measured in the app's own engine: the real app (release
// build open to automation) under the virtual display through WebKitWebDriver, at the window's default
// size, against the local test service holding one folder of each size asked for. Each round opens the
// folder, scrolls it by several jump sizes, selects all and clears, sorts by size and back by name,
// types a search and goes back to the folder, then leaves it for an empty folder. The frames are the
// gaps between the page's animation frames while each step runs; memory is the proportional set size
// (PSS) of the app and its web and network processes. Run by scripts/bench-list-window.sh under
// run-e2e.sh.
//   kwd-e2e-list-window [ITEMS...]     (default 2000 20000 100000; ROUNDS=10, SETTLE_MS=4000,
//                                       KWD_BENCH_APP=another build of the app)
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "harness/harness.hpp"

namespace {

using namespace kwd_e2e;

const std::string kToken(kwd_test_service::demo_token);
constexpr int kWidth = 1160, kHeight = 780;  // the window's default size
constexpr const char* kEmptyFolder = "Nothing here";
// Typed key by key into the search box: matches about one name in forty of each big folder.
constexpr const char* kSearch = "report 00";
// Pause between two keys: a quick typist, slower than the view's 200 ms debounce only at the end.
constexpr auto kKeyPause = 110ms;

std::string folder_name(int items) { return std::to_string(items) + " items"; }

// ---- the seeded folders ----

struct Kind {
  const char* ext;
  const char* mime;
};
constexpr Kind kKinds[] = {
    {"pdf", "application/pdf"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"txt", "text/plain"},      {"zip", "application/zip"},
    {"mp4", "video/mp4"}};
constexpr const char* kWords[] = {"report", "invoice", "photo", "notes", "draft", "scan", "budget", "minutes"};

std::string file_name(int i) {
  char number[16];
  std::snprintf(number, sizeof number, "%06d", i);
  return std::string(kWords[i % 8]) + " " + number + "." + kKinds[i % 7].ext;
}

bool seed(Harness& h, const std::vector<int>& sizes) {
  auto& svc = h.service();
  if (svc.add_folder(kToken, "", kEmptyFolder).empty()) return false;
  for (int items : sizes) {
    const std::string folder = svc.add_folder(kToken, "", folder_name(items));
    if (folder.empty()) return false;
    for (int i = 0; i < items; ++i) {
      // Sizes spread over three orders of magnitude, so that sorting by size moves every row.
      const std::string content(static_cast<std::size_t>((i * 7919) % 997), 'k');
      if (svc.add_file(kToken, folder, file_name(i), content, kKinds[i % 7].mime).empty()) return false;
    }
  }
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The rows the list shows for the search (the service's own matching: names holding the text, any
// case): folders and files, with their two section rows when both show.
int search_rows(Harness& h, const std::string& text) {
  const std::string needle = lower(text);
  int folders = 0, files = 0;
  for (const auto& f : h.service().folders(kToken)) {
    if (!f.parent_id.empty() && lower(f.name).find(needle) != std::string::npos) ++folders;
  }
  for (const auto& f : h.service().files(kToken)) {
    if (lower(f.name).find(needle) != std::string::npos) ++files;
  }
  return folders + files + (folders > 0 && files > 0 ? 2 : 0);
}

// ---- memory ----

struct Pss {
  long app_kb = 0, web_kb = 0, network_kb = 0, other_kb = 0;
  // The pages no other process maps: unlike PSS, not moved by other programs loading the same
  // libraries on a shared machine.
  long private_kb = 0;
  long total() const { return app_kb + web_kb + network_kb + other_kb; }
};

std::string comm_of(int pid) {
  std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
  return comm;
}

struct Rollup {
  long pss_kb = 0, private_kb = 0;
};

Rollup rollup_of(int pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  Rollup r;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:"))
      r.pss_kb = std::atol(line.c_str() + 4);
    else if (line.starts_with("Private_Clean:"))
      r.private_kb += std::atol(line.c_str() + 14);
    else if (line.starts_with("Private_Dirty:"))
      r.private_kb += std::atol(line.c_str() + 14);
  }
  return r;
}

// Every process below this one (the driver started the app, the app its web and network processes),
// the driver and helper tools left out.
Pss app_pss() {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  Pss pss;
  std::vector<int> todo{static_cast<int>(getpid())};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    for (int child : children[pid]) todo.push_back(child);
    if (pid == getpid()) continue;
    const std::string comm = comm_of(pid);
    if (comm == "WebKitWebDriver" || comm == "xdotool" || comm == "import" || comm == "secret-tool") continue;
    const Rollup rollup = rollup_of(pid);
    const long kb = rollup.pss_kb;
    pss.private_kb += rollup.private_kb;
    if (comm.starts_with("WebKitWebProces"))
      pss.web_kb += kb;
    else if (comm.starts_with("WebKitNetworkPr"))
      pss.network_kb += kb;
    else if (comm.starts_with("korvane"))
      pss.app_kb += kb;
    else
      pss.other_kb += kb;
  }
  return pss;
}

// At rest: what the processes hold once the page has stopped working (their collectors and allocators
// give memory back a few seconds after the work): taken when two readings a second apart agree
// within 1%, or at the latest 8 s after the first.
Pss settled_pss(std::chrono::milliseconds settle) {
  sleep_for(settle);
  Pss last = app_pss();
  for (int i = 0; i < 8; ++i) {
    sleep_for(1s);
    Pss now = app_pss();
    const long diff = std::labs(now.total() - last.total());
    last = now;
    if (diff * 100 <= now.total()) break;
  }
  return last;
}

// ---- the page side ----

// Shared by every step: the frame recorder, waits counted in frames, and the longest gaps.
constexpr const char* kPageHelpers = R"JS(
const frame = () => new Promise((r) => requestAnimationFrame(r));
const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
// The gaps between frames from now on: a task run before the first frame counts in the first gap.
const record = () => {
  const times = [performance.now()];
  let on = true;
  const tick = (t) => { times.push(t); if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  return () => {
    on = false;
    times.push(performance.now());
    const gaps = [];
    for (let i = 1; i < times.length; i++) gaps.push(Math.round((times[i] - times[i - 1]) * 10) / 10);
    return gaps;
  };
};
const until = async (test, what, limitMs = 60000) => {
  const start = performance.now();
  for (;;) {
    const value = test();
    if (value) return value;
    if (performance.now() - start > limitMs) throw new Error('waited in vain for ' + what);
    await frame();
  }
};
const settle = async (n = 4) => { for (let i = 0; i < n; i++) await frame(); };
const rowsSelector = (rows) => `[role=grid][aria-rowcount="${rows + 1}"] .lrow`;
const nameButton = (name) => [...document.querySelectorAll('button.fname')].find((b) => squash(b.textContent) === name);
const browseTiming = () => performance.getEntriesByType('resource').filter((e) => e.name.includes('/storage/browse')).pop();
)JS";

// A click on a folder's name: until its rows are painted. The time of the listing on the wire comes
// from the page's resource timing of its browse request.
constexpr const char* kOpenFolder = R"JS(
const [name, rows] = arguments;
const button = await until(() => nameButton(name), 'the folder ' + name);
performance.clearResourceTimings();
await settle(2);
const stop = record();
const t0 = performance.now();
button.click();
await until(() => document.querySelector(rowsSelector(rows)), rows + ' rows');
const painted = await frame();
await settle();
const gaps = stop();
const wire = browseTiming();
return { total: painted - t0, wire: wire ? wire.responseEnd - wire.startTime : -1,
         sent: wire ? wire.startTime - t0 : -1, gaps };
)JS";

// The listing's own parse, alone: the same reply fetched again and parsed once.
constexpr const char* kParseAlone = R"JS(
const [api, folderId, token] = arguments;
const text = await (await fetch(`${api}/storage/browse?folderId=${encodeURIComponent(folderId)}`,
  { headers: { Authorization: 'Bearer ' + token } })).text();
const t0 = performance.now();
JSON.parse(text);
return { parse: performance.now() - t0, bytes: text.length };
)JS";

// Scrolling the list area by jumps of one kind, one jump a frame: begun in one driver call, gone
// through a chunk of jumps per call (a loaded machine's slow frames stay inside the driver's script
// time limit), ended in one more call with the figures.
constexpr int kJumpsPerCall = 40;
constexpr const char* kScrollBegin = R"JS(
const [mode] = arguments;
const el = document.querySelector('.listwrap');
el.scrollTop = 0;
await settle();
const max = el.scrollHeight - el.clientHeight;
let seed = 12345;
const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
const targets = [];
if (mode === 'drag') for (let i = 1; i <= 200; i++) targets.push(Math.round((max * i) / 200));
else if (mode === 'wheel') for (let i = 1; i <= 150; i++) targets.push(Math.min(max, i * 120));
else if (mode === 'page') for (let i = 1; i <= 100; i++) targets.push(Math.min(max, i * el.clientHeight));
else for (let i = 0; i < 100; i++) targets.push(Math.round(random() * max));
// What of each frame is the page's: the scroll event's handlers (from the capture at the document to
// a listener added after the list's own), then the style and layout they leave to do. The rest of a
// long frame is the engine's painting.
const state = { el, targets, next: 0, blank: 0, script: 0, layout: 0, t0: 0 };
state.started = () => { state.t0 = performance.now(); };
state.handled = () => {
  const t1 = performance.now();
  void document.documentElement.offsetHeight;
  state.script = Math.max(state.script, t1 - state.t0);
  state.layout = Math.max(state.layout, performance.now() - t1);
};
document.addEventListener('scroll', state.started, { capture: true, passive: true });
el.addEventListener('scroll', state.handled, { passive: true });
state.stop = record();
window.__kwdScroll = state;
return targets.length;
)JS";
constexpr const char* kScrollJumps = R"JS(
const [count] = arguments;
const state = window.__kwdScroll;
const { el } = state;
for (let i = 0; i < count && state.next < state.targets.length; i++) {
  el.scrollTop = state.targets[state.next++];
  await frame();
  // A frame whose visible part held no row: the rows did not keep up with the scrolling.
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + 40, r.top + r.height / 2);
  if (!hit || !hit.closest('.lrow, .list-sec')) state.blank += 1;
}
return state.next;
)JS";
constexpr const char* kScrollEnd = R"JS(
const state = window.__kwdScroll;
const { el } = state;
await settle();
const gaps = state.stop();
document.removeEventListener('scroll', state.started, { capture: true });
el.removeEventListener('scroll', state.handled);
delete window.__kwdScroll;
el.scrollTop = 0;
await settle();
return { gaps, blank: state.blank, script: state.script, layout: state.layout };
)JS";

// Select all by the header's checkbox, then clear by the bulk bar's Clear.
constexpr const char* kSelectAll = R"JS(
const [count] = arguments;
const box = await until(() => document.querySelector('input[aria-label="Select all"]'), 'the header checkbox');
await settle(2);
let stop = record();
box.click();
await until(() => squash(document.querySelector('.bulk-count')?.textContent) === count + ' selected' &&
  document.querySelector('.drail'), 'the selection of ' + count);
await settle();
const select = stop();
const clear = [...document.querySelectorAll('.bulkbar button')].find((b) => squash(b.textContent) === 'Clear');
stop = record();
clear.click();
await until(() => !document.querySelector('.bulk-count') && !document.querySelector('.drail'), 'an empty selection');
await settle();
return { select, clear: stop() };
)JS";

// A click on a sortable header, until the list is drawn in that order.
constexpr const char* kSort = R"JS(
const [label, rows] = arguments;
const header = () => [...document.querySelectorAll('.sorth')].find((b) => squash(b.textContent).startsWith(label));
const button = await until(header, 'the header ' + label);
await settle(2);
const stop = record();
button.click();
await until(() => header()?.closest('[aria-sort]')?.getAttribute('aria-sort') === 'ascending' &&
  document.querySelector(rowsSelector(rows)), label + ' ascending');
await settle();
return { gaps: stop() };
)JS";

// The recorder runs across several driver calls (typing a search key by key).
constexpr const char* kStartRecording = R"JS(
window.__kwdBenchStop = record();
await settle(1);
return true;
)JS";
constexpr const char* kSearchLanded = R"JS(
const [rows] = arguments;
await until(() => document.querySelector('.crumb.results') && document.querySelector(rowsSelector(rows)),
  rows + ' rows of results');
await settle();
return { gaps: window.__kwdBenchStop() };
)JS";

// "Back to <folder>" from the results: the folder is listed again.
constexpr const char* kBackFromSearch = R"JS(
const [name, rows] = arguments;
const back = await until(() => [...document.querySelectorAll('.crumbs button')]
  .find((b) => squash(b.textContent) === 'Back to ' + name), 'the way back');
await settle(2);
const stop = record();
const t0 = performance.now();
back.click();
await until(() => !document.querySelector('.crumb.results') && document.querySelector(rowsSelector(rows)), rows + ' rows');
const painted = await frame();
await settle();
return { total: painted - t0, gaps: stop() };
)JS";

// Leaves the folder: the path's "My files", then the empty folder.
constexpr const char* kLeave = R"JS(
const [empty] = arguments;
const top = await until(() => document.querySelector('nav.crumbs button'), 'My files in the path');
top.click();
const button = await until(() => nameButton(empty), 'the folder ' + empty);
button.click();
await until(() => squash(document.querySelector('.bk-empty-t')?.textContent) === 'This folder is empty' &&
  document.querySelector('nav.crumbs .crumb.here')?.textContent === empty, 'the empty folder');
return true;
)JS";

constexpr const char* kToRoot = R"JS(
const top = await until(() => document.querySelector('nav.crumbs button'), 'My files in the path');
top.click();
await until(() => document.querySelector('nav.crumbs .crumb.here') === document.querySelector('nav.crumbs button') &&
  nameButton(arguments[0]), 'the top folder');
return true;
)JS";

// Runs an async page step: its value, or none (with the reason on standard error).
std::optional<Json> step(Session& s, const char* name, const char* body, Json args = Json::array()) {
  const Json result = s.run(std::string(kPageHelpers) +
                                "const done = arguments[arguments.length - 1];"
                                "(async function () {" +
                                body +
                                "\n}).apply(null, Array.prototype.slice.call(arguments, 0, -1)).then(done, (e) => "
                                "done({ failed: String(e && e.message || e) }));",
                            std::move(args));
  if (result.is_object() && (result.contains("failed") || result.contains("driverError"))) {
    std::fprintf(stderr, "  %s: %s\n", name, result.dump().c_str());
    return std::nullopt;
  }
  return result;
}

// ---- figures ----

struct Gaps {
  double longest = 0, second = 0;
  int over50 = 0;
};

Gaps gaps_of(const Json& list) {
  std::vector<double> v;
  if (list.is_array()) {
    for (const auto& g : list) v.push_back(g.get<double>());
  }
  std::sort(v.rbegin(), v.rend());
  Gaps g;
  if (!v.empty()) g.longest = v[0];
  if (v.size() > 1) g.second = v[1];
  g.over50 = static_cast<int>(std::count_if(v.begin(), v.end(), [](double x) { return x > 50; }));
  return g;
}

// The figures of one size: one value per round for each line.
using Series = std::map<std::string, std::vector<double>>;

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double worst(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

struct SizeResult {
  int items = 0;
  Series series;
  std::vector<Pss> open_pss, left_pss;  // per round: folder open at rest, then in the empty folder
  double parse_ms = -1, listing_mb = -1;
  int failed_rounds = 0;
};

void add(Series& s, const std::string& key, double value) { s[key].push_back(value); }

void add_gaps(Series& s, const std::string& key, const Json& list) {
  const Gaps g = gaps_of(list);
  add(s, key + ".longest", g.longest);
  add(s, key + ".second", g.second);
  add(s, key + ".over50", g.over50);
}

bool run_round(Harness& h, SizeResult& r, int round, std::chrono::milliseconds settle) {
  Session& s = h.app();
  const std::string folder = folder_name(r.items);
  const int rows = r.items;
  if (!step(s, "to the top folder", kToRoot, Json::array({folder}))) return false;

  auto open = step(s, "open", kOpenFolder, Json::array({folder, rows}));
  if (!open) return false;
  add(r.series, "open.total", (*open)["total"].get<double>());
  add(r.series, "open.wire", (*open)["wire"].get<double>());
  add(r.series, "open.sent", (*open)["sent"].get<double>());
  add_gaps(r.series, "open", (*open)["gaps"]);
  r.open_pss.push_back(settled_pss(settle));

  for (const char* mode : {"drag", "wheel", "page", "random"}) {
    auto jumps = step(s, "scroll", kScrollBegin, Json::array({mode}));
    if (!jumps) return false;
    for (int done = 0; done < jumps->get<int>();) {
      auto next = step(s, "scroll", kScrollJumps, Json::array({kJumpsPerCall}));
      if (!next) return false;
      done = next->get<int>();
    }
    auto scrolled = step(s, "scroll", kScrollEnd);
    if (!scrolled) return false;
    add_gaps(r.series, std::string("scroll.") + mode, (*scrolled)["gaps"]);
    add(r.series, std::string("scroll.") + mode + ".blank", (*scrolled)["blank"].get<double>());
    add(r.series, std::string("scroll.") + mode + ".script", (*scrolled)["script"].get<double>());
    add(r.series, std::string("scroll.") + mode + ".layout", (*scrolled)["layout"].get<double>());
  }

  auto selected = step(s, "select all", kSelectAll, Json::array({r.items}));
  if (!selected) return false;
  add_gaps(r.series, "select", (*selected)["select"]);
  add_gaps(r.series, "clear", (*selected)["clear"]);

  for (const char* label : {"Size", "Name"}) {
    auto sorted = step(s, "sort", kSort, Json::array({label, rows}));
    if (!sorted) return false;
    add_gaps(r.series, std::string("sort.") + label, (*sorted)["gaps"]);
  }

  const Element box = s.find("input[type=search]");
  if (!box || !step(s, "recording", kStartRecording)) return false;
  for (char c : std::string(kSearch)) {
    if (!s.type(box, std::string(1, c))) return false;
    sleep_for(kKeyPause);
  }
  auto searched = step(s, "search", kSearchLanded, Json::array({search_rows(h, kSearch)}));
  if (!searched) return false;
  add_gaps(r.series, "search", (*searched)["gaps"]);

  auto back = step(s, "back from the search", kBackFromSearch, Json::array({folder, rows}));
  if (!back) return false;
  add(r.series, "back.total", (*back)["total"].get<double>());
  add_gaps(r.series, "back", (*back)["gaps"]);

  if (!step(s, "leave", kLeave, Json::array({kEmptyFolder}))) return false;
  r.left_pss.push_back(settled_pss(settle));
  const Pss& left = r.left_pss.back();
  std::fprintf(stderr,
               "  %d items, round %d: opened in %.0f ms (wire %.0f), PSS open %ld MB, left %ld MB (app %ld, web %ld, "
               "network %ld)\n",
               r.items, round, r.series["open.total"].back(), r.series["open.wire"].back(),
               r.open_pss.back().total() / 1024, left.total() / 1024, left.app_kb / 1024, left.web_kb / 1024,
               left.network_kb / 1024);
  return true;
}

std::string load_average() {
  std::string text = read_file("/proc/loadavg");
  std::istringstream in(text);
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

SizeResult run_size(Harness& h, int items, int rounds, std::chrono::milliseconds settle) {
  SizeResult r{.items = items};
  if (!h.start_app() || !h.set_token() || !h.resize_window(kWidth, kHeight)) {
    std::fprintf(stderr, "the app did not start signed in: %s\n", h.app().error().c_str());
    r.failed_rounds = rounds;
    return r;
  }
  Session& s = h.app();
  // Signed in, at the top folder, the usage figures landed: the window at rest before the first round.
  if (!s.wait_for_text("button.fname", folder_name(items), 30s)) {
    std::fprintf(stderr, "the top folder did not show\n");
    r.failed_rounds = rounds;
    h.stop_app();
    return r;
  }
  sleep_for(1s);
  std::string folder_id;
  for (const auto& f : h.service().folders(kToken)) {
    if (f.name == folder_name(items)) folder_id = f.id;
  }
  if (auto parsed = step(s, "parse", kParseAlone, Json::array({h.service().api_base(), folder_id, kToken}))) {
    r.parse_ms = (*parsed)["parse"].get<double>();
    r.listing_mb = (*parsed)["bytes"].get<double>() / 1e6;
  }
  for (int round = 1; round <= rounds; ++round) {
    if (!run_round(h, r, round, settle)) {
      ++r.failed_rounds;
      screenshot_current_test(h, "list-window-" + std::to_string(items) + "-round-" + std::to_string(round));
      // Start the next round from a fresh page at the top folder.
      s.reload();
      h.wait_page_ready();
    }
  }
  h.stop_app();
  return r;
}

// ---- the table ----

std::string ms(double v) { return v < 0 ? "-" : std::to_string(static_cast<long>(v + 0.5)) + " ms"; }

std::string cell_ms(const Series& s, const std::string& key) {
  auto it = s.find(key);
  if (it == s.end() || it->second.empty()) return "-";
  return ms(median(it->second));
}

// "median (worst)" of a longest frame across the rounds.
std::string cell_frame(const Series& s, const std::string& key) {
  auto it = s.find(key + ".longest");
  if (it == s.end() || it->second.empty()) return "-";
  return std::to_string(static_cast<long>(median(it->second) + 0.5)) + " ms (worst " +
         std::to_string(static_cast<long>(worst(it->second) + 0.5)) + ")";
}

// "N over 50 ms (max M)": medians across the rounds.
std::string cell_over(const Series& s, const std::string& key) {
  auto over = s.find(key + ".over50");
  auto longest = s.find(key + ".longest");
  if (over == s.end() || longest == s.end() || over->second.empty()) return "-";
  return std::to_string(static_cast<long>(median(over->second))) + " (max " +
         std::to_string(static_cast<long>(median(longest->second) + 0.5)) + ", worst " +
         std::to_string(static_cast<long>(worst(longest->second) + 0.5)) + ")";
}

std::string mb(long kb) { return kb <= 0 ? "-" : std::to_string((kb + 512) / 1024) + " MB"; }

std::string pss_at(const std::vector<Pss>& v, std::size_t round) {
  return round == 0 || v.size() < round ? "-" : mb(v[round - 1].total());
}

void print_table(const std::vector<SizeResult>& results, int rounds) {
  std::printf("\n| | %s |\n|---|",
              [&] {
                std::string head;
                for (const auto& r : results) head += (head.empty() ? "" : " | ") + std::to_string(r.items) + " items";
                return head;
              }()
                  .c_str());
  for (std::size_t i = 0; i < results.size(); ++i) std::printf("---|");
  std::printf("\n");
  auto line = [&](const std::string& label, auto cell) {
    std::printf("| %s |", label.c_str());
    for (const auto& r : results) std::printf(" %s |", cell(r).c_str());
    std::printf("\n");
  };
  line("first rows painted after the click (listing included)",
       [](const SizeResult& r) { return cell_ms(r.series, "open.total"); });
  line("  the listing on the wire (request to last byte)",
       [](const SizeResult& r) { return cell_ms(r.series, "open.wire"); });
  line("  the page's own share: painted - wire - the 200 ms debounce", [](const SizeResult& r) {
    std::vector<double> own;
    if (!r.series.contains("open.total") || !r.series.contains("open.wire")) return std::string("-");
    auto& total = r.series.at("open.total");
    auto& wire = r.series.at("open.wire");
    for (std::size_t i = 0; i < total.size() && i < wire.size(); ++i) own.push_back(total[i] - wire[i] - 200);
    return ms(median(own));
  });
  line("  the same without the listing's JSON.parse", [](const SizeResult& r) {
    std::vector<double> own;
    if (!r.series.contains("open.total") || !r.series.contains("open.wire") || r.parse_ms < 0) return std::string("-");
    auto& total = r.series.at("open.total");
    auto& wire = r.series.at("open.wire");
    for (std::size_t i = 0; i < total.size() && i < wire.size(); ++i)
      own.push_back(total[i] - wire[i] - 200 - r.parse_ms);
    return ms(median(own));
  });
  line("  JSON.parse of the listing alone (its size)", [](const SizeResult& r) {
    char size[32];
    std::snprintf(size, sizeof size, " (%.1f MB)", r.listing_mb);
    return ms(r.parse_ms) + size;
  });
  line("longest frame while opening", [](const SizeResult& r) { return cell_frame(r.series, "open"); });
  line("  the next longest (what is not the parse)", [](const SizeResult& r) {
    auto it = r.series.find("open.second");
    return it == r.series.end() ? std::string("-") : ms(median(it->second)) + " (worst " + ms(worst(it->second)) + ")";
  });
  line("scroll top to bottom in 200 jumps (a scrollbar drag): frames over 50 ms",
       [](const SizeResult& r) { return cell_over(r.series, "scroll.drag"); });
  line("scroll by the wheel (120 px a frame, 150 frames): frames over 50 ms",
       [](const SizeResult& r) { return cell_over(r.series, "scroll.wheel"); });
  line("scroll a page a frame (100 frames): frames over 50 ms",
       [](const SizeResult& r) { return cell_over(r.series, "scroll.page"); });
  line("scroll to 100 random places: frames over 50 ms",
       [](const SizeResult& r) { return cell_over(r.series, "scroll.random"); });
  line("  frames with no row in sight (all four scrolls)", [](const SizeResult& r) {
    double blank = 0;
    for (const char* m : {"drag", "wheel", "page", "random"}) {
      auto it = r.series.find(std::string("scroll.") + m + ".blank");
      if (it != r.series.end()) blank += median(it->second);
    }
    return std::to_string(static_cast<long>(blank));
  });
  line("  of a frame, the longest: the scroll handlers / style and layout (all four scrolls)", [](const SizeResult& r) {
    double script = -1, layout = -1;
    for (const char* m : {"drag", "wheel", "page", "random"}) {
      auto s = r.series.find(std::string("scroll.") + m + ".script");
      auto l = r.series.find(std::string("scroll.") + m + ".layout");
      if (s != r.series.end()) script = std::max(script, median(s->second));
      if (l != r.series.end()) layout = std::max(layout, median(l->second));
    }
    return ms(script) + " / " + ms(layout);
  });
  line("sort by size: longest frame", [](const SizeResult& r) { return cell_frame(r.series, "sort.Size"); });
  line("sort back by name: longest frame", [](const SizeResult& r) { return cell_frame(r.series, "sort.Name"); });
  line("select all: longest frame", [](const SizeResult& r) { return cell_frame(r.series, "select"); });
  line("clear the selection: longest frame", [](const SizeResult& r) { return cell_frame(r.series, "clear"); });
  line(std::string("type a search (\"") + kSearch + "\", key by key, until the results show): longest frame",
       [](const SizeResult& r) { return cell_frame(r.series, "search"); });
  line("back from the search (the folder listed again): longest frame",
       [](const SizeResult& r) { return cell_frame(r.series, "back"); });
  line("PSS of all the app's processes, folder open at rest (round 1)",
       [](const SizeResult& r) { return pss_at(r.open_pss, 1); });
  line("  the same, round 3", [](const SizeResult& r) { return pss_at(r.open_pss, 3); });
  line("PSS back in an empty folder after round 1", [](const SizeResult& r) { return pss_at(r.left_pss, 1); });
  line("  after round 3", [](const SizeResult& r) { return pss_at(r.left_pss, 3); });
  if (rounds > 3) {
    // A failed round reads no memory: the last reading stands for the last round.
    line("  after the last round", [](const SizeResult& r) { return pss_at(r.left_pss, r.left_pss.size()); });
  }
  line("  the lowest and the highest of the rounds", [](const SizeResult& r) {
    if (r.left_pss.empty()) return std::string("-");
    auto [low, high] = std::minmax_element(r.left_pss.begin(), r.left_pss.end(),
                                           [](const Pss& a, const Pss& b) { return a.total() < b.total(); });
    return mb(low->total()) + " / " + mb(high->total());
  });
  line("  after the last round / after round 1", [](const SizeResult& r) {
    if (r.left_pss.size() < 2) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, "%.2f",
                  static_cast<double>(r.left_pss.back().total()) / r.left_pss.front().total());
    return std::string(text);
  });
  line("  app / web / network after the last round", [](const SizeResult& r) {
    if (r.left_pss.empty()) return std::string("-");
    const Pss& p = r.left_pss.back();
    return mb(p.app_kb) + " / " + mb(p.web_kb) + " / " + mb(p.network_kb);
  });
  line("private memory (USS) back in an empty folder: after round 1 / the last round", [](const SizeResult& r) {
    if (r.left_pss.empty()) return std::string("-");
    return mb(r.left_pss.front().private_kb) + " / " + mb(r.left_pss.back().private_kb);
  });
  line("rounds that failed", [](const SizeResult& r) { return std::to_string(r.failed_rounds); });
}

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {2000, 20000, 100000};
  if (std::any_of(sizes.begin(), sizes.end(), [](int n) { return n < 1; })) {
    std::fprintf(stderr, "usage: kwd-e2e-list-window [ITEMS...]\n");
    return 2;
  }
  const int rounds = std::max(1, env_int("ROUNDS", 10));
  const auto settle = std::chrono::milliseconds(env_int("SETTLE_MS", 4000));
  std::printf("load average at the start: %s\n", load_average().c_str());
  std::fflush(stdout);

  // Another build of the app (a copy kept from before a change) against the same script: paired figures.
  HarnessOptions options{.start_app = false};
  if (const char* app = std::getenv("KWD_BENCH_APP"); app != nullptr && *app != '\0') options.app = app;
  std::printf("app: %s\n", options.app.c_str());
  Harness h(options);
  const auto seed_start = std::chrono::steady_clock::now();
  if (!seed(h, sizes)) {
    std::fprintf(stderr, "could not seed the test service\n");
    return 1;
  }
  std::fprintf(
      stderr, "seeded in %lld s\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - seed_start).count()));
  std::vector<SizeResult> results;
  for (int items : sizes) {
    std::fprintf(stderr, "%d items: %d rounds (load average %s)\n", items, rounds, load_average().c_str());
    results.push_back(run_size(h, items, rounds, settle));
  }
  print_table(results, rounds);
  std::printf(
      "\nmedians over %d rounds per size (one app per size, its first round included); "
      "load average at the end: %s\n",
      rounds, load_average().c_str());
  const bool failed =
      std::any_of(results.begin(), results.end(), [](const SizeResult& r) { return r.failed_rounds > 0; });
  return failed ? 1 : 0;
}
