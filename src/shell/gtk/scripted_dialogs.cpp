// Test builds only: native dialogs answered from a queue, because WebDriver cannot press GTK
// dialogs. With KWD_TEST_DIALOGS naming a folder, each dialog takes the first line of
// answers.jsonl (a path, a list of paths or null for the pickers; true or false for a message; no
// line: cancelled) and appends what it was asked, with the answer given, to asked.jsonl.
#ifdef KWD_AUTOMATION

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "shell_services.hpp"

namespace korvane_drive_lib::shell {
namespace fs = std::filesystem;

namespace {

// Lenient readers: a member of the wrong type counts as absent.
Json member_or_null(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

bool flag(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::string text_or(const Json& obj, const char* key, const char* fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Takes the first queued answer; none when the queue is empty.
std::optional<Json> take_answer(const fs::path& folder) {
  const fs::path queue = folder / "answers.jsonl";
  std::ifstream in(queue);
  std::string first, rest, line;
  bool have_first = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (!have_first) {
      first = line;
      have_first = true;
    } else {
      rest += line + "\n";
    }
  }
  in.close();
  if (!have_first) return std::nullopt;
  // Rewritten through a rename, so a test appending at the same time never sees half a file.
  const fs::path next = folder / "answers.jsonl.next";
  {
    std::ofstream out(next, std::ios::trunc);
    out << rest;
  }
  std::error_code ec;
  fs::rename(next, queue, ec);
  Json answer = Json::parse(first, nullptr, false);
  return answer.is_discarded() ? Json(nullptr) : answer;
}

void record(const fs::path& folder, Json asked) {
  std::ofstream out(folder / "asked.jsonl", std::ios::app);
  out << asked.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

Json picker_answer(const std::optional<Json>& queued, bool multiple) {
  if (!queued || queued->is_null()) return nullptr;
  if (multiple && queued->is_string()) return Json::array({*queued});
  if (!multiple && queued->is_array()) return queued->empty() ? Json(nullptr) : (*queued)[0];
  return *queued;
}

void answer_picker(const fs::path& folder, const char* kind, const Json& args, PluginReply reply) {
  const Json options =
      args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
  const bool save = std::string_view(kind) == "save";
  const bool multiple = !save && flag(options, "multiple");
  const Json answer = picker_answer(take_answer(folder), multiple);
  record(folder, Json{{"kind", kind},
                      {"title", member_or_null(options, "title")},
                      {"defaultPath", member_or_null(options, "defaultPath")},
                      {"filters", member_or_null(options, "filters")},
                      {"multiple", multiple},
                      {"directory", !save && flag(options, "directory")},
                      {"answer", answer}});
  reply(answer);
}

}  // namespace

bool add_scripted_dialog_plugin(PluginHost& host) {
  const char* folder_env = std::getenv("KWD_TEST_DIALOGS");
  if (folder_env == nullptr || *folder_env == '\0') return false;
  const fs::path folder = folder_env;
  host.add("plugin:dialog|open",
           [folder](const Json& args, PluginReply reply) { answer_picker(folder, "open", args, std::move(reply)); });
  host.add("plugin:dialog|save",
           [folder](const Json& args, PluginReply reply) { answer_picker(folder, "save", args, std::move(reply)); });
  host.add("plugin:dialog|message", [folder](const Json& args, PluginReply reply) {
    if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
      return reply(std::unexpected(
          std::string("invalid args `message` for command `plugin:dialog|message`: expected a string")));
    }
    const auto queued = take_answer(folder);
    const bool answer = queued && queued->is_boolean() && queued->get<bool>();
    record(folder, Json{{"kind", "message"},
                        {"title", member_or_null(args, "title")},
                        {"message", args["message"]},
                        {"messageKind", text_or(args, "kind", "info")},
                        {"buttons", text_or(args, "buttons", "Ok")},
                        {"answer", answer}});
    reply(Json(answer));
  });
  return true;
}

}  // namespace korvane_drive_lib::shell

#endif  // KWD_AUTOMATION
