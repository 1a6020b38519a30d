#pragma once
// A small WebDriver client for the app under WebKitWebDriver: start a session that launches the
// app, find elements (css, text, role), click, type, press keys, run scripts, wait with a bound.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "harness/process.hpp"

namespace httplib {
class Client;
}

namespace kwd_e2e {

using Json = nlohmann::json;

// A reference to an element of the page (WebDriver's element id); empty when nothing was found.
struct Element {
  std::string id;
  explicit operator bool() const { return !id.empty(); }
};

// Key names for press() and type(): WebDriver's key code points.
namespace keys {
inline constexpr const char* Enter = "\xEE\x80\x87";       // U+E007
inline constexpr const char* Escape = "\xEE\x80\x8C";      // U+E00C
inline constexpr const char* Tab = "\xEE\x80\x84";         // U+E004
inline constexpr const char* Backspace = "\xEE\x80\x83";   // U+E003
inline constexpr const char* Delete = "\xEE\x80\x97";      // U+E017
inline constexpr const char* Control = "\xEE\x80\x89";     // U+E009
inline constexpr const char* Shift = "\xEE\x80\x88";       // U+E008
inline constexpr const char* Alt = "\xEE\x80\x8A";         // U+E00A
inline constexpr const char* ArrowUp = "\xEE\x80\x93";     // U+E013
inline constexpr const char* ArrowDown = "\xEE\x80\x95";   // U+E015
inline constexpr const char* ArrowLeft = "\xEE\x80\x92";   // U+E012
inline constexpr const char* ArrowRight = "\xEE\x80\x94";  // U+E014
}  // namespace keys

class Session {
 public:
  // Starts WebKitWebDriver and a session that launches `app` with "--automation" and `args`,
  // with the environment changed by `env`. Check ok() (and error()) before use.
  Session(const std::string& app, const std::vector<std::string>& args, const EnvChanges& env, const fs::path& log_dir);
  ~Session();  // ends the session (the app quits) and the driver
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return !id_.empty(); }
  const std::string& error() const { return error_; }

  // Scripts. run() executes an async script (its last argument is the callback) and answers its
  // value, or {"driverError": text} when the driver refused it. eval() answers an expression.
  Json run(const std::string& body, Json args = Json::array());
  Json eval(const std::string& expression, Json args = Json::array());
  // A native command through the page's bridge: {ok:true, value} or {ok:false, error}.
  Json invoke(const std::string& command, Json args = Json::object());

  // Finding. The first match, or an empty Element. find_text matches visible elements of `css` whose
  // text content, spaces squashed, equals `text` (or contains it when `exact` is false); find_role matches the
  // ARIA role (explicit, or implied by the tag) and, when given, the accessible name (aria-label or text).
  Element find(const std::string& css);
  std::vector<Element> find_all(const std::string& css);
  Element find_text(const std::string& css, const std::string& text, bool exact = true);
  Element find_role(const std::string& role, const std::string& name = {});

  // Waiting (polls every 50 ms up to `limit`).
  Element wait_for(const std::string& css, std::chrono::milliseconds limit = 10s);
  Element wait_for_text(const std::string& css, const std::string& text, std::chrono::milliseconds limit = 10s);
  Element wait_for_role(const std::string& role, const std::string& name = {}, std::chrono::milliseconds limit = 10s);
  bool wait_gone(const std::string& css, std::chrono::milliseconds limit = 10s);
  // Waits until the expression is true (strict comparison).
  bool wait_until(const std::string& expression, std::chrono::milliseconds limit = 10s);

  // Acting: a real pointer click (WebDriver's element click), typing into an element, and key
  // presses sent to the focused element; modifiers are held while `key` is pressed.
  bool click(const Element& e);
  // A pointer click with modifier keys held (keys::Control, keys::Shift), for Ctrl/Shift selection.
  bool click_with(const Element& e, const std::vector<std::string>& modifiers);
  bool type(const Element& e, const std::string& text);
  bool clear(const Element& e);
  bool press(const std::string& key, const std::vector<std::string>& modifiers = {});

  // Reading.
  std::string text(const Element& e);
  std::optional<std::string> attribute(const Element& e, const std::string& name);
  bool displayed(const Element& e);

  // Frames: scripts and finding act inside `frame` (an iframe element) after enter_frame, and in the
  // window's page again after leave_frames.
  bool enter_frame(const Element& frame);
  bool leave_frames();

  // The page's own scripts keep running in the app between calls; reload() loads the page anew.
  bool reload();

 private:
  Json command(const char* method, const std::string& path, const Json& body = nullptr);

  int port_ = 0;
  std::unique_ptr<Process> driver_;
  std::unique_ptr<httplib::Client> client_;
  std::string id_;
  std::string error_;
};

// The element reference inside a WebDriver value (as scripts return them); empty when none.
Element element_of(const Json& value);
Json element_json(const Element& e);

}  // namespace kwd_e2e
