#pragma once
// The real-app screen harness: the local test service (fresh data folder, demo account), a private
// HOME with XDG folders, the app started through WebKitWebDriver and pointed at the service, scripted
// answers for its native dialogs, a recording xdg-open, the fake notification daemon, and screenshots
// of the window through X. See README.md beside this folder.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/bus_fakes.hpp"
#include "harness/process.hpp"
#include "harness/webdriver.hpp"
#include "kwd_test_service/service.hpp"

namespace kwd_e2e {

// The programs under test (paths set by the build).
std::string real_app();  // the real app with the real page
std::string test_app();  // the app with the small test page and test-only commands

struct HarnessOptions {
  std::string app = real_app();
  std::vector<std::string> args;  // beyond "--automation"
  bool demo = true;               // seed the service's demo account
  bool start_app = true;          // start the app in the constructor
  // The service's update manifest offers a newer version, so the update banner slides in a few
  // seconds after each page load and pushes the window's content down (off: it names the app's own).
  bool offer_update = false;
  // The service keeps its store in the harness's folder, so that stop_service() and start_service()
  // take it away and bring it back on the same port with the same files (a service that went away).
  bool restartable_service = false;
  EnvChanges env;  // more environment for the app (applied last)
};

class Harness {
 public:
  explicit Harness(HarnessOptions options = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // ---- the service ----
  kwd_test_service::TestService& service() { return *service_; }
  std::string service_base() const { return service_->base_url(); }
  // Request log: every request to the service with this method and path (query excluded).
  std::vector<kwd_test_service::RecordedRequest> requests(std::string_view method, std::string_view path) const;
  // Waits until the service has seen at least `count` such requests.
  bool wait_for_request(std::string_view method, std::string_view path, std::size_t count = 1,
                        std::chrono::milliseconds limit = 10s) const;
  // The id of the demo account's folder of that name (any depth), or empty.
  std::string folder_id(const std::string& name) const;
  // With restartable_service: the service stops answering (its port refuses), and starts again on
  // the same port with what it held. Nothing may use service() in between.
  void stop_service();
  void start_service();

  // ---- the app ----
  // The WebDriver session of the running app (check app().ok()).
  Session& app() { return *session_; }
  bool start_app();
  void stop_app();
  bool restart_app() {
    stop_app();
    return start_app();
  }
  // The environment the app runs with (HOME, XDG folders, PATH, service settings, recorders).
  EnvChanges app_env() const;
  // Waits until the page has drawn its root element's content.
  bool wait_page_ready(std::chrono::milliseconds limit = 20s);

  // Signs the page in by storing the token where start-up restores it (the native token store and
  // the page's local storage), then reloads the page. Waits for nothing further.
  bool set_token(const std::string& token = std::string(kwd_test_service::demo_token));
  // Clears the stored token (natively and in local storage) and reloads the page.
  bool clear_token();
  // Local storage of the page (keys "kx:..."), set before a reload for start-up state.
  bool set_local(const std::string& key, const std::string& value);

  // ---- native dialogs (scripted) ----
  // Queues the answer of the next dialog: a path, a list of paths or null (cancelled) for the open
  // and save pickers; true (Yes/OK) or false (No) for a message. Unanswered dialogs are cancelled.
  void answer_dialog(const Json& answer);
  // Every dialog the app asked for, oldest first: {kind, title, defaultPath, filters, multiple,
  // directory, message, messageKind, buttons, answer}.
  std::vector<Json> dialogs_asked() const;

  // ---- opened links and files ----
  // Every argument the app gave xdg-open, oldest first.
  std::vector<std::string> opened() const;

  // ---- notifications ----
  std::vector<Notification> notifications() const { return bus_fakes().notifications(); }

  // ---- the window under real X input ----
  // No window manager runs on the virtual display: the window sits where X put it and takes the size
  // it is given. The page fills the window, so page pixels are window pixels at interface size 100%.
  // The X id of the app's main window, or empty.
  std::string window_id();
  // Gives the window this size and waits until the page has laid out at it.
  bool resize_window(int width, int height);
  // Runs xdotool with these arguments (its pointer and key commands are real X input).
  bool xdotool(const std::vector<std::string>& args);
  // The centre of an element in window coordinates (rounded), or none when it has no box.
  std::optional<std::pair<int, int>> centre_of(const Element& e);
  // A real pointer click (count 2: a double-click) at the element's centre, or at a point of the window.
  bool pointer_click(const Element& e, int count = 1);
  bool pointer_click_at(int x, int y, int count = 1);
  // A small window offering `files` as a drag of text/uri-list (as a file manager does), its top-left
  // corner at screen point (x, y); started and on screen, or null.
  std::unique_ptr<Process> start_drag_source(int x, int y, const std::vector<fs::path>& files);

  // ---- screenshots ----
  // Captures the app's window (or the whole virtual screen) as PNG into the artifact folder under
  // `name`.png; the path, or none when the capture failed.
  std::optional<fs::path> screenshot(const std::string& name, const fs::path& folder = artifact_dir());
  static fs::path artifact_dir();

  const fs::path& home() const { return home_.path; }
  const fs::path& logs() const { return logs_; }

 private:
  HarnessOptions options_;
  TempDir home_;
  fs::path logs_, bin_, dialogs_, opened_file_;
  kwd_test_service::Options service_options_;
  std::unique_ptr<kwd_test_service::TestService> service_;
  std::unique_ptr<Session> session_;
};

// A test file's tests sharing one harness (one service and one app) per suite: started on first
// use, screenshot into the artifact folder when a test fails, stopped after the suite. Override
// options() for another app or arguments.
class AppTest : public ::testing::Test {
 protected:
  virtual HarnessOptions options() const { return {}; }
  Harness& harness();
  Session& app() { return harness().app(); }
  void TearDown() override;
  static void TearDownTestSuite();

 private:
  static std::unique_ptr<Harness>& shared();
};

// Screenshot named after the running test, into the artifact folder (its path is printed).
void screenshot_current_test(Harness& harness, const std::string& suffix = "failure");

}  // namespace kwd_e2e
