/*
 * Sets up an isolated run of the app and gives tests the means to drive and observe it. The
 * constructor prepares the home folder, starts the service and then, if asked, the app, whose
 * environment is built from the service's address and the folders. Tests act through the WebDriver
 * session or through xdotool, and the app reports back through the service's request log and
 * through files in the home folder. AppTest keeps one Harness for a suite and saves a screenshot
 * and the logs when a test fails.
 */
#include "harness/harness.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kwd_e2e {

std::string real_app() { return KWD_E2E_REAL_APP; }
std::string test_app() { return KWD_E2E_TEST_APP; }

// An empty variable counts as unset, so the build's folder is used then too.
fs::path Harness::artifact_dir() {
  const char* set = std::getenv("KWD_E2E_ARTIFACTS");
  return set != nullptr && *set != '\0' ? fs::path(set) : fs::path(KWD_E2E_ARTIFACT_DIR);
}

Harness::Harness(HarnessOptions options) : options_(std::move(options)), home_("kwd-e2e-home") {
  bus_fakes();  // on the bus before any app starts
  logs_ = home_.path / "logs";
  bin_ = home_.path / "bin";
  dialogs_ = home_.path / "dialogs";
  opened_file_ = home_.path / "opened.txt";
  for (const fs::path& dir : {logs_, bin_, dialogs_, home_.path / ".config", home_.path / ".local/share",
                              home_.path / ".cache", home_.path / "Downloads"}) {
    fs::create_directories(dir);
  }
  // The recording opener comes first on the app's PATH.
  std::error_code ec;
  fs::create_symlink(KWD_E2E_XDG_OPEN, bin_ / "xdg-open", ec);
  service_options_ = {.demo = options_.demo};
  if (options_.restartable_service) {
    // service_options_ outlives the service object, so a later start_service() opens this same
    // folder again.
    service_options_.data_dir = home_.path / "service";
    service_options_.keep_store = true;
  }
  // Must come before start_app(): app_env() reads the service's address.
  start_service();
  // The secret service lives as long as the session bus: a token stored by an earlier app of this
  // run must not sign the next one in.
  run_program({"secret-tool", "clear", "xdg:schema", "com.korvane.drive.Secret"}, {}, logs_, 10s);
  // A failed start is recorded as a test failure and does not throw, so the harness exists either
  // way.
  if (options_.start_app) start_app();
}

// The app ends first, while its service and home folder still exist.
Harness::~Harness() { stop_app(); }

// Leaves service_ null until start_service(). Besides service(), this rules out requests(),
// wait_for_request(), folder_id() and start_app(), which all go through it.
void Harness::stop_service() { service_.reset(); }

void Harness::start_service() {
  service_ = kwd_test_service::TestService::start(service_options_);
  // Writing the port back makes the next start ask for the same one.
  service_options_.port = service_->port();  // the app keeps the address it was given
  // The offer belongs to the service object, so it is withdrawn again after each start.
  if (!options_.offer_update) service_->set_update_offer({.available = false});
}

std::vector<kwd_test_service::RecordedRequest> Harness::requests(std::string_view method, std::string_view path) const {
  return service_->requests_for(method, path);
}

// The count includes matching requests logged before the call. To wait for a new one, take the
// size of requests() first and ask for one more.
bool Harness::wait_for_request(std::string_view method, std::string_view path, std::size_t count,
                               std::chrono::milliseconds limit) const {
  return eventually([&] { return service_->requests_for(method, path).size() >= count; }, limit);
}

// The first match wins when several folders share the name.
std::string Harness::folder_id(const std::string& name) const {
  for (const auto& f : service_->folders(std::string(kwd_test_service::demo_token))) {
    if (f.name == name) return f.id;
  }
  return {};
}

// Computed afresh for each start of the app, and needs a running service.
EnvChanges Harness::app_env() const {
  const std::string base = service_->base_url();
  const char* path = std::getenv("PATH");
  EnvChanges env = {{"HOME", home_.path.string()},
                    {"XDG_CONFIG_HOME", (home_.path / ".config").string()},
                    {"XDG_DATA_HOME", (home_.path / ".local/share").string()},
                    {"XDG_CACHE_HOME", (home_.path / ".cache").string()},
                    {"PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                    {"GDK_BACKEND", "x11"},
                    {"NO_AT_BRIDGE", "1"},
                    {"KORVANE_API_BASE", base + "/api"},
                    {"KORVANE_WEB_BASE", base},
                    {"KORVANE_UPDATE_HOST", base},
                    {"KORVANE_PING_URL", base + "/api/public/telemetry/ping"},
                    // Previews and thumbnails come from the service's object storage: the content
                    // security policy must admit it.
                    {"KORVANE_STORAGE_SOURCE", base},
                    {"KWD_TEST_DIALOGS", dialogs_.string()},
                    {"KWD_TEST_OPENED", opened_file_.string()}};
  // The options' values replace the defaults (a child sees the first of two equal names).
  for (const auto& change : options_.env) {
    // Erasing before adding also means that a variable listed twice in the options keeps its last
    // value.
    std::erase_if(env, [&](const auto& entry) { return entry.first == change.first; });
    env.push_back(change);
  }
  return env;
}

bool Harness::start_app() {
  // A live session is kept, so calling this twice does not start a second app.
  if (session_ && session_->ok()) return true;
  session_ = std::make_unique<Session>(options_.app, options_.args, app_env(), logs_);
  // The failed session stays in session_, so app() can still be asked for its error, and the next
  // start_app() replaces it.
  if (!session_->ok()) {
    ADD_FAILURE() << "the app did not start: " << session_->error();
    return false;
  }
  return true;
}

void Harness::stop_app() { session_.reset(); }

bool Harness::wait_page_ready(std::chrono::milliseconds limit) {
  if (!session_) return false;
  // Either page satisfies this: the test page by its ready flag, the real page by having put
  // something into its root element.
  return session_->wait_until(
      "(window.__kwdTest && window.__kwdTest.ready === true) ||"
      " (!!document.getElementById('root') && document.getElementById('root').childElementCount > 0)",
      limit);
}

bool Harness::set_local(const std::string& key, const std::string& value) {
  // The strings travel as script arguments, so quotes in them need no escaping. setItem returns
  // nothing; the comma expression supplies the true that is compared.
  return app().eval("(localStorage.setItem(arguments[0], arguments[1]), true)", Json::array({key, value})) == true;
}

// Both stores are filled before the reload, because start-up is what reads them. The first wait is
// needed since the command is invoked from the page. The result is true once the reloaded page has
// drawn.
bool Harness::set_token(const std::string& token) {
  if (!wait_page_ready()) return false;
  const Json stored = app().invoke("token_set", {{"token", token}});
  if (stored.value("ok", false) != true) {
    ADD_FAILURE() << "token_set: " << stored.dump();
    return false;
  }
  return set_local("kx:token", token) && app().reload() && wait_page_ready();
}

bool Harness::clear_token() {
  if (!wait_page_ready()) return false;
  app().invoke("token_clear");
  return app().eval("(localStorage.removeItem('kx:token'), true)") == true && app().reload() && wait_page_ready();
}

void Harness::answer_dialog(const Json& answer) {
  // One answer per line; the app takes the first line and writes the rest back.
  std::ofstream out(dialogs_ / "answers.jsonl", std::ios::app);
  // dump() without an indent escapes line breaks inside strings, so an answer stays on one line.
  // The stream closes on return, which makes the answer visible to the app.
  out << answer.dump() << "\n";
}

std::vector<Json> Harness::dialogs_asked() const {
  std::vector<Json> asked;
  std::istringstream in(read_file(dialogs_ / "asked.jsonl"));
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions lets a line that is not complete JSON, such as one still being
    // written, be skipped instead of failing the test.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) asked.push_back(std::move(j));
  }
  return asked;
}

std::vector<std::string> Harness::opened() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(opened_file_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Searches afresh on each call, so it follows a restarted app. The pattern is anchored to match
// the whole title, and the last id listed is taken if there are several.
std::string Harness::window_id() {
  std::string last;
  if (auto ids = run_program({"xdotool", "search", "--onlyvisible", "--name", "^Korvane Drive$"}, {}, logs_, 10s)) {
    std::istringstream in(*ids);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) last = line;
    }
  }
  return last;
}

bool Harness::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, {}, logs_, 20s).has_value();
}

bool Harness::resize_window(int width, int height) {
  const std::string id = window_id();
  if (id.empty() || !xdotool({"windowsize", id, std::to_string(width), std::to_string(height)})) return false;
  // xdotool returning does not mean the page has the new size, so the page's own measurements are
  // polled.
  return app().wait_until("window.innerWidth === " + std::to_string(width) +
                          " && window.innerHeight === " + std::to_string(height)) &&
         // Two frames: the layout at the new size is drawn before anything is measured or clicked.
         app().run(
             "const done = arguments[0];"
             "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));") == true;
}

// A box with left 10 and width 25 has its centre at 22.5, which rounds to 23. An element of zero
// width or height yields null in the page and so no value here.
std::optional<std::pair<int, int>> Harness::centre_of(const Element& e) {
  if (!e) return std::nullopt;
  const Json box = app().eval(
      "(() => { const r = arguments[0].getBoundingClientRect();"
      " return r.width > 0 && r.height > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]"
      " : null; })()",
      Json::array({element_json(e)}));
  if (!box.is_array() || box.size() != 2) return std::nullopt;
  return std::pair{box[0].get<int>(), box[1].get<int>()};
}

bool Harness::pointer_click_at(int x, int y, int count) {
  const std::string id = window_id();
  if (id.empty()) return false;
  // Presses 80 ms apart: well inside the desktop's double-click time, as a person clicks.
  return xdotool({"mousemove", "--window", id, "--sync", std::to_string(x), std::to_string(y), "click", "--repeat",
                  std::to_string(count), "--delay", "80", "1"});
}

// Nothing is clicked when the element has no box.
bool Harness::pointer_click(const Element& e, int count) {
  const auto centre = centre_of(e);
  return centre && pointer_click_at(centre->first, centre->second, count);
}

std::unique_ptr<Process> Harness::start_drag_source(int x, int y, const std::vector<fs::path>& files) {
  std::vector<std::string> argv{KWD_E2E_DRAG_SOURCE, std::to_string(x), std::to_string(y)};
  for (const auto& f : files) argv.push_back(f.string());
  auto source = spawn(argv, {{"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}}, logs_);
  // The running() check spares the 10 s wait when the program has already ended. Its "ready" line
  // tells that the window can be used.
  if (!source->running() || !eventually([&] { return source->stdout_text().find("ready") != std::string::npos; }, 10s))
    return nullptr;
  return source;
}

std::optional<fs::path> Harness::screenshot(const std::string& name, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / (name + ".png");
  // WebDriver's own screenshot never answers while the web view draws without compositing; X can
  // capture the window in either mode.
  std::string target = window_id();
  if (target.empty()) target = "root";
  // If the window can't be captured, for example because it closed after the search, the whole
  // screen is tried instead.
  if (!run_program({"import", "-window", target, file.string()}, {}, logs_, 20s) && target != "root") {
    if (!run_program({"import", "-window", "root", file.string()}, {}, logs_, 20s)) return std::nullopt;
  }
  if (!fs::exists(file, ec)) return std::nullopt;
  return file;
}

// One static holds the harness for all suites derived from AppTest, so TearDownTestSuite() must
// empty it before a suite with other options() begins.
std::unique_ptr<Harness>& AppTest::shared() {
  static std::unique_ptr<Harness> harness;
  return harness;
}

Harness& AppTest::harness() {
  auto& h = shared();
  // options() is read just when no harness exists, so it can't vary between tests of a suite.
  if (!h) h = std::make_unique<Harness>(options());
  return *h;
}

void AppTest::TearDown() {
  // Checking shared() keeps a test that never used the harness from starting one for a picture. A
  // subclass overriding TearDown() must call this one to keep the screenshots.
  if (HasFailure() && shared()) screenshot_current_test(*shared());
}

void AppTest::TearDownTestSuite() { shared().reset(); }

void screenshot_current_test(Harness& harness, const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  for (char& c : name) {
    // Names of parameterised tests contain slashes, which would make subfolders:
    // "Sizes/Page.Opens/0" becomes "Sizes_Page.Opens_0".
    if (c == '/') c = '_';
  }
  if (auto file = harness.screenshot(name + "-" + suffix)) {
    std::cout << "[e2e] screenshot: " << file->string() << std::endl;
  } else {
    std::cout << "[e2e] screenshot failed" << std::endl;
  }
  // The driver's and helpers' output goes with the harness's temporary folder: keep a copy.
  const fs::path kept = Harness::artifact_dir() / (name + "-logs");
  std::error_code ec;
  // An earlier copy is removed first, so old and new logs don't mix.
  fs::remove_all(kept, ec);
  fs::copy(harness.logs(), kept, fs::copy_options::recursive, ec);
  if (!ec) std::cout << "[e2e] logs: " << kept.string() << std::endl;
}

}  // namespace kwd_e2e
