/*
 * Turns method calls into WebDriver requests to a driver started on a local port, and the JSON
 * answers back into elements, strings and booleans. Construction starts the driver, waits until it
 * answers, then opens a session; the session id is set last, so a step that fails leaves it empty
 * and an error text in its place. Later operations share one request function that folds failures
 * into an object with a driverError key, and callers test for that key or for the type they
 * expect. The waiting methods repeat a finder or an expression until it succeeds or time runs out.
 */
#include "harness/webdriver.hpp"

#include <httplib.h>

namespace kwd_e2e {

namespace {

// The WebDriver standard fixes this key: an element travels as an object whose member of this name
// holds the id.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Page-side finders shared by find_text and find_role: visible elements only, in document order.
constexpr const char* kFinders = R"JS(
const visible = (el) => !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length) &&
  getComputedStyle(el).visibility !== 'hidden';
const squash = (s) => (s || '').replace(/\s+/g, ' ').trim();
const implied = {button: 'button', a: 'link', input: 'textbox', textarea: 'textbox', select: 'combobox',
  dialog: 'dialog', nav: 'navigation', main: 'main', h1: 'heading', h2: 'heading', h3: 'heading',
  h4: 'heading', ul: 'list', ol: 'list', li: 'listitem', table: 'table', tr: 'row', img: 'img',
  progress: 'progressbar', aside: 'complementary', header: 'banner', form: 'form'};
const roleOf = (el) => {
  const explicit = el.getAttribute('role');
  if (explicit) return explicit.split(' ')[0];
  const tag = el.tagName.toLowerCase();
  if (tag === 'input') {
    const t = (el.getAttribute('type') || 'text').toLowerCase();
    if (t === 'checkbox') return 'checkbox';
    if (t === 'radio') return 'radio';
    if (t === 'button' || t === 'submit' || t === 'reset') return 'button';
    if (t === 'search') return 'searchbox';
    if (t === 'range') return 'slider';
  }
  if (tag === 'a' && !el.hasAttribute('href')) return '';
  return implied[tag] || '';
};
const nameOf = (el) => {
  const label = el.getAttribute('aria-label');
  if (label) return squash(label);
  const by = el.getAttribute('aria-labelledby');
  if (by) return squash(by.split(' ').map((id) => (document.getElementById(id) || {}).textContent).join(' '));
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') return squash(el.getAttribute('placeholder') || el.title);
  return squash(el.innerText || el.textContent) || squash(el.title);
};
)JS";

}  // namespace

// Takes whatever a command answered: null from a script that found nothing and a driverError
// object both give an empty Element, so finders need no error path of their own.
Element element_of(const Json& value) {
  if (value.is_object()) {
    auto it = value.find(kElementKey);
    if (it != value.end() && it->is_string()) return Element{it->get<std::string>()};
  }
  return Element{};
}

// The form in which an element goes back to the driver, as a script argument, a frame or the
// origin of a pointer move.
Json element_json(const Element& e) { return Json{{kElementKey, e.id}}; }

Session::Session(const std::string& app, const std::vector<std::string>& args, const EnvChanges& env,
                 const fs::path& log_dir) {
  port_ = free_port();
  driver_ = spawn({"WebKitWebDriver", "--port=" + std::to_string(port_)}, env, log_dir);
  if (!driver_->running()) {
    error_ = "WebKitWebDriver could not be started (is webkit2gtk-driver installed?)";
    return;
  }
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // Some answers come late by design: an async script's request stays open until the script calls
  // its callback.
  client_->set_read_timeout(60, 0);
  client_->set_connection_timeout(5, 0);
  // A started process may not be listening yet, so refused connections are retried. An HTTP answer
  // of any status ends the wait.
  if (!eventually([&] { return static_cast<bool>(client_->Get("/status")); }, 15s)) {
    error_ = "WebKitWebDriver did not answer: " + driver_->stderr_text();
    return;
  }
  std::vector<std::string> all_args = {"--automation"};
  all_args.insert(all_args.end(), args.begin(), args.end());
  // The JSON library reads a brace list of string-keyed pairs as an object, so this becomes nested
  // objects, with args as an array that starts with --automation.
  const Json caps = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", app}, {"args", all_args}}}}}}}};
  auto res = client_->Post("/session", caps.dump(), "application/json");
  if (!res || res->status != 200) {
    error_ = "no session: " + (res ? res->body : std::string("no answer"));
    return;
  }
  // With exceptions switched off, text that is not JSON gives a discarded value, tested on the
  // next line.
  const Json doc = Json::parse(res->body, nullptr, false);
  if (doc.is_discarded() || !doc["value"].contains("sessionId")) {
    error_ = "no session id in " + res->body;
    return;
  }
  id_ = doc["value"]["sessionId"].get<std::string>();
}

Session::~Session() {
  // The driver is still alive here: members are destroyed after this body, so the session ends
  // before the driver process is stopped.
  if (!id_.empty() && client_) client_->Delete("/session/" + id_);
}

// The path is relative to the session, "/refresh" for example. A method other than GET and DELETE
// is sent as POST, and a null body becomes {} because WebDriver expects a JSON object there. The
// answer is the reply's value member, or an object with driverError.
Json Session::command(const char* method, const std::string& path, const Json& body) {
  if (id_.empty()) return Json{{"driverError", "no session"}};
  const std::string url = "/session/" + id_ + path;
  httplib::Result res = std::string_view(method) == "GET" ? client_->Get(url)
                        : std::string_view(method) == "DELETE"
                            ? client_->Delete(url)
                            : client_->Post(url, (body.is_null() ? Json::object() : body).dump(), "application/json");
  if (!res) return Json{{"driverError", "no answer"}};
  const Json doc = Json::parse(res->body, nullptr, false);
  if (res->status != 200 || doc.is_discarded())
    return Json{{"driverError", doc.is_discarded() ? res->body : doc.dump()}};
  // Commands such as a click succeed with a null value. Asking null whether it contains
  // driverError gives false, which callers read as success.
  return doc.contains("value") ? doc["value"] : Json(nullptr);
}

Json Session::run(const std::string& body, Json args) {
  return command("POST", "/execute/async", Json{{"script", body}, {"args", std::move(args)}});
}

// The text lands inside "return (...);", so it must be one expression: "window.innerWidth" works,
// a statement with a semicolon does not. Entries of args are reached as arguments[0] and so on.
Json Session::eval(const std::string& expression, Json args) {
  return command("POST", "/execute/sync", Json{{"script", "return (" + expression + ");"}, {"args", std::move(args)}});
}

// The driver appends its callback after the two arguments, so the script takes it from the end. A
// rejected promise is reported through the same callback as ok:false, and undefined becomes null
// because JSON would drop the member. A driver failure has no ok member at all.
Json Session::invoke(const std::string& cmd, Json args) {
  return run(
      "const done = arguments[arguments.length - 1];"
      "window.__kwd.invoke(arguments[0], arguments[1])"
      ".then((value) => done({ok: true, value: value === undefined ? null : value}),"
      "      (e) => done({ok: false, error: e instanceof Error ? e.message : String(e)}));",
      Json::array({cmd, std::move(args)}));
}

Element Session::find(const std::string& css) {
  return element_of(command("POST", "/element", Json{{"using", "css selector"}, {"value", css}}));
}

std::vector<Element> Session::find_all(const std::string& css) {
  std::vector<Element> out;
  const Json all = command("POST", "/elements", Json{{"using", "css selector"}, {"value", css}});
  // A refused command answers an object, not an array, and so looks the same as no match.
  if (!all.is_array()) return out;
  for (const Json& v : all) {
    if (Element e = element_of(v)) out.push_back(e);
  }
  return out;
}

// The page's text is squashed but the wanted text is not, so pass it with single spaces.
// "Documents 300 KB" is found by "Documents" when exact is false and missed when it is true. The
// script's "|| null" turns a search without result into a value that gives an empty Element.
Element Session::find_text(const std::string& css, const std::string& text, bool exact) {
  return element_of(
      command("POST", "/execute/sync",
              Json{{"script",
                    std::string(kFinders) +
                        "const [css, want, exact] = arguments;"
                        "return [...document.querySelectorAll(css)].find((el) => visible(el) &&"
                        " (exact ? squash(el.textContent) === want : squash(el.textContent).includes(want))) || null;"},
                   {"args", Json::array({css, text, exact})}}));
}

// Goes through every element of the page in document order. An empty name accepts any element of
// the role; a given name must equal the computed one in full.
Element Session::find_role(const std::string& role, const std::string& name) {
  return element_of(command(
      "POST", "/execute/sync",
      Json{{"script", std::string(kFinders) + "const [role, name] = arguments;"
                                              "return [...document.querySelectorAll('*')].find((el) => visible(el) &&"
                                              " roleOf(el) === role && (!name || nameOf(el) === name)) || null;"},
           {"args", Json::array({role, name})}}));
}

Element Session::wait_for(const std::string& css, std::chrono::milliseconds limit) {
  Element found;
  // The assignment doubles as the test: polling ends at the first non-empty Element, and after a
  // time-out found holds the empty result of the last try.
  eventually([&] { return static_cast<bool>(found = find(css)); }, limit);
  return found;
}

Element Session::wait_for_text(const std::string& css, const std::string& text, std::chrono::milliseconds limit) {
  Element found;
  eventually([&] { return static_cast<bool>(found = find_text(css, text)); }, limit);
  return found;
}

Element Session::wait_for_role(const std::string& role, const std::string& name, std::chrono::milliseconds limit) {
  Element found;
  eventually([&] { return static_cast<bool>(found = find_role(role, name)); }, limit);
  return found;
}

bool Session::wait_gone(const std::string& css, std::chrono::milliseconds limit) {
  // Gone means absent from the document, not merely hidden. A driver error is not equal to true,
  // so it counts as not gone yet and polling goes on.
  return eventually([&] { return eval("document.querySelector(arguments[0]) === null", Json::array({css})) == true; },
                    limit);
}

bool Session::wait_until(const std::string& expression, std::chrono::milliseconds limit) {
  // The comparison is between JSON values, so a truthy 1 or "yes" does not end the wait; the
  // expression has to give a boolean.
  return eventually([&] { return eval(expression) == true; }, limit);
}

bool Session::click(const Element& e) {
  // Without an id the request path would name no element, so an empty find becomes a plain false
  // here and in the other element methods.
  if (!e) return false;
  return !command("POST", "/element/" + e.id + "/click").contains("driverError");
}

bool Session::click_with(const Element& e, const std::vector<std::string>& modifiers) {
  if (!e) return false;
  // A key source holding the modifiers and a pointer source clicking the element's centre, in step.
  Json key_actions = Json::array(), pointer_actions = Json::array();
  // WebDriver runs the n-th entries of all sources together, so both lists need the same length.
  // With one modifier the keys go down, pause, pause, pause, up while the pointer goes pause,
  // move, press, release, pause.
  const auto pause = Json{{"type", "pause"}, {"duration", 0}};
  for (const auto& m : modifiers) {
    key_actions.push_back({{"type", "keyDown"}, {"value", m}});
    pointer_actions.push_back(pause);
  }
  for (const char* step : {"pointerMove", "pointerDown", "pointerUp"}) {
    key_actions.push_back(pause);
    Json action = {{"type", step}};
    if (std::string_view(step) == "pointerMove") {
      // With an element as origin, offset 0,0 is its centre.
      action["origin"] = element_json(e);
      action["x"] = 0;
      action["y"] = 0;
    } else {
      action["button"] = 0;
    }
    pointer_actions.push_back(action);
  }
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    key_actions.push_back({{"type", "keyUp"}, {"value", *it}});
    pointer_actions.push_back(pause);
  }
  const Json body = {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", key_actions}},
                                              {{"type", "pointer"},
                                               {"id", "mouse"},
                                               {"parameters", {{"pointerType", "mouse"}}},
                                               {"actions", pointer_actions}}})}};
  const bool ok = !command("POST", "/actions", body).contains("driverError");
  // Releases whatever is still held, also when the sequence failed part-way; a modifier left down
  // would change later input. The result was taken before, so this call does not affect it.
  command("DELETE", "/actions");
  return ok;
}

bool Session::type(const Element& e, const std::string& text) {
  if (!e) return false;
  return !command("POST", "/element/" + e.id + "/value", Json{{"text", text}}).contains("driverError");
}

bool Session::clear(const Element& e) {
  if (!e) return false;
  return !command("POST", "/element/" + e.id + "/clear").contains("driverError");
}

// No element is named, so the keys go to whatever has the focus. For "0" with Control the order is
// Control down, 0 down, 0 up, Control up.
bool Session::press(const std::string& key, const std::vector<std::string>& modifiers) {
  Json actions = Json::array();
  for (const auto& m : modifiers) actions.push_back({{"type", "keyDown"}, {"value", m}});
  actions.push_back({{"type", "keyDown"}, {"value", key}});
  actions.push_back({{"type", "keyUp"}, {"value", key}});
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    actions.push_back({{"type", "keyUp"}, {"value", *it}});
  const Json body = {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
  const bool ok = !command("POST", "/actions", body).contains("driverError");
  command("DELETE", "/actions");
  return ok;
}

// An empty answer can mean an empty Element, a refused command or an element without text.
std::string Session::text(const Element& e) {
  if (!e) return {};
  const Json v = command("GET", "/element/" + e.id + "/text");
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> Session::attribute(const Element& e, const std::string& name) {
  if (!e) return std::nullopt;
  const Json v = command("GET", "/element/" + e.id + "/attribute/" + name);
  // An absent attribute comes as null and a failure as an object; both give nullopt, while a
  // present but empty attribute gives an empty string.
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool Session::displayed(const Element& e) {
  if (!e) return false;
  return command("GET", "/element/" + e.id + "/displayed") == true;
}

bool Session::enter_frame(const Element& frame) {
  if (!frame) return false;
  return !command("POST", "/frame", Json{{"id", element_json(frame)}}).contains("driverError");
}

// A null id selects the top-level page however deep the current frame is, so one call leaves
// nested frames too.
bool Session::leave_frames() { return !command("POST", "/frame", Json{{"id", nullptr}}).contains("driverError"); }

// Elements found before a reload belong to the old document and have to be found again.
bool Session::reload() { return !command("POST", "/refresh").contains("driverError"); }

}  // namespace kwd_e2e
