// The shell's plugins: dialogs, notifications, updates, process restart, start at login, and the
// shell's own app, window and web-view commands. Each answers through its reply exactly once.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/core/autostart.hpp"
#include "shell/core/typed_folder.hpp"
#include "shell_services.hpp"
#include "updater/download.hpp"

namespace korvane_drive_lib::shell {
namespace fs = std::filesystem;

namespace {

// Converts to the error state of any std::expected whose error is a string, so handlers can return
// or reply with it directly.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A missing key, an explicit null and a value that is not an object all read as absent. The
// pointer leads into obj and is valid only as long as obj is unchanged.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// A value of the wrong type counts as absent, so the caller's default applies and nothing is
// thrown.
std::optional<std::string> text_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Only a real JSON true counts; 1 or "true" reads as false.
bool bool_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string utf8_path(const char* filename) {
  // File names are bytes; the page sees them as UTF-8 text (invalid sequences replaced when dumped).
  return filename == nullptr ? std::string() : std::string(filename);
}

// ---- dialogs ----

void apply_filters(GtkFileChooser* chooser, const Json& options) {
  const Json* filters = member(options, "filters");
  if (filters == nullptr || !filters->is_array()) return;
  for (const Json& f : *filters) {
    auto name = text_member(f, "name");
    const Json* exts = member(f, "extensions");
    // A filter without a list of extensions is left out, and the others are still added.
    if (exts == nullptr || !exts->is_array()) continue;
    // The new filter has a floating reference, which the chooser takes over when it is added, so
    // there is no unref here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.value_or("").c_str());
    for (const Json& e : *exts) {
      if (!e.is_string()) continue;
      // Extensions come without a dot: "pdf" becomes the pattern "*.pdf".
      gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// A chooser opens in the home folder unless the page names another. GTK's own start, Recent, lists
// no folders, and a folder path typed there leaves the accept button disabled.
void start_in_home(GtkFileChooser* chooser) {
  const char* home = g_get_home_dir();
  if (home != nullptr && *home != '\0') gtk_file_chooser_set_current_folder(chooser, home);
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  // Home is set first as the fallback; the cases below override it only when the path gives
  // something usable.
  start_in_home(chooser);
  if (path.empty()) return;
  const fs::path p(path);
  std::error_code ec;
  // The error_code overload makes an unreadable or missing path count as "not a directory" instead
  // of throwing.
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
  } else if (save) {
    // Saving to "/srv/report.txt" opens "/srv" with "report.txt" filled in. A bare "report.txt"
    // stays in the home folder and only fills in the name.
    if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (p.is_absolute()) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

// What the response handler needs once open_chooser has returned. It is allocated there and freed
// by on_chooser_response.
struct ChooserJob {
  PluginReply reply;
  bool multiple = false;
  bool save = false;
  bool folders = false;
};

// The location field of a GTK file chooser (GtkFileChooserEntry), or null.
GtkWidget* location_entry(GtkWidget* widget) {
  // The class is private to GTK and has no public cast macro, so it is recognised by its type
  // name.
  if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkFileChooserEntry") return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  // forall also visits internal children, which foreach would skip; the dialog builds much of its
  // content from those. Once the field is found, the remaining children are no longer searched.
  gtk_container_forall(
      GTK_CONTAINER(widget),
      +[](GtkWidget* child, gpointer data) {
        auto* out = static_cast<GtkWidget**>(data);
        if (*out == nullptr) *out = location_entry(child);
      },
      &found);
  return found;
}

// Where GTK's inline completion begins in the field's text (in bytes): a selection running to the
// text's end, which it appended after what was typed. None without one.
std::optional<std::size_t> completion_start(GtkWidget* entry) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  gint start = 0;
  gint end = 0;
  if (text == nullptr || !gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end)) return std::nullopt;
  // A selection that stops before the end was made by the user and is no completion. GTK counts in
  // characters here, hence the UTF-8 length rather than the byte length.
  if (end != g_utf8_strlen(text, -1) || start >= end) return std::nullopt;
  // Turns the character offset into bytes, as typed_folder_in_field cuts a byte string: in
  // "/é/doc" with "doc" selected, character 3 is byte 4.
  return static_cast<std::size_t>(g_utf8_offset_to_pointer(text, start) - text);
}

// The location field as it was when the focus left it (for the Select button, whose press takes the
// focus and with it the completion's selection).
struct FieldAtFocusOut {
  // Compared with the field's text later on, to tell whether the offset below still applies.
  std::string text;
  std::optional<std::size_t> completed_at;
};
// The key under which the dialog carries the record.
constexpr const char* FIELD_AT_FOCUS_OUT = "kwd-field-at-focus-out";

// "set-focus" runs before the focus moves: the field still holds its selection.
void keep_field_at_focus_out(GtkWindow* dialog, GtkWidget* next, gpointer) {
  GtkWidget* entry = location_entry(GTK_WIDGET(dialog));
  // Records only a move out of the field. Moves between other widgets must not replace the record,
  // as the selection is gone by then.
  if (entry == nullptr || next == entry || !gtk_widget_has_focus(entry)) return;
  auto* kept = new FieldAtFocusOut{gtk_entry_get_text(GTK_ENTRY(entry)), completion_start(entry)};
  // Setting the data again frees the previous record, and destroying the dialog frees the last
  // one.
  g_object_set_data_full(G_OBJECT(dialog), FIELD_AT_FOCUS_OUT, kept,
                         [](gpointer data) { delete static_cast<FieldAtFocusOut*>(data); });
}

// The folder a path typed into the shown location field names, if it names one: what the user typed,
// not the tail GTK's completion appended to it.
std::optional<std::string> typed_folder_of(GtkWidget* dialog) {
  GtkWidget* entry = location_entry(dialog);
  // A hidden field may still hold text, which must not override the folder selected in the list.
  if (entry == nullptr || !gtk_widget_is_visible(entry)) return std::nullopt;
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  std::optional<std::size_t> completed_at = completion_start(entry);
  const auto* kept = static_cast<const FieldAtFocusOut*>(g_object_get_data(G_OBJECT(dialog), FIELD_AT_FOCUS_OUT));
  // The record counts only while the focus is elsewhere and the text is the same; after an edit
  // its offset would cut the new text in the wrong place.
  if (!gtk_widget_has_focus(entry) && kept != nullptr && kept->text == text) completed_at = kept->completed_at;
  // May be null, as in the Recent view. It is then passed on as empty, and relative text names no
  // folder.
  char* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  const char* home = g_get_home_dir();
  auto folder = typed_folder_in_field(text, completed_at, shown ? shown : "", home ? home : "");
  g_free(shown);
  return folder;
}

Json chooser_answer(GtkWidget* dialog, const ChooserJob& job) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // A folder path typed into the location field is what is chosen.
  if (job.folders) {
    // With multiple selection the page expects a list, so a typed folder is answered as a list of
    // one. When nothing typed names a folder, the chooser's own selection is used.
    if (auto typed = typed_folder_of(dialog)) return job.multiple ? Json::array({*typed}) : Json(*typed);
  }
  if (job.multiple) {
    Json paths = Json::array();
    // The caller owns both the list and each name in it, so the names are freed in the loop and
    // the list after it.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it != nullptr; it = it->next) {
      paths.push_back(utf8_path(static_cast<char*>(it->data)));
      g_free(it->data);
    }
    g_slist_free(files);
    return paths;
  }
  char* file = gtk_file_chooser_get_filename(chooser);
  // Nothing chosen is answered with null, the same as a cancelled dialog.
  if (file == nullptr) return nullptr;
  Json path = utf8_path(file);
  g_free(file);
  return path;
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes the job back from the signal's data, so it is freed on return, after the reply has been
  // called.
  std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
  // The answer is read before the dialog is destroyed, because the field, the selection and the
  // focus record go with it. Cancel, Escape and closing the window arrive as other responses and
  // give null.
  const Json result = response == GTK_RESPONSE_ACCEPT ? chooser_answer(GTK_WIDGET(dialog), *job) : Json(nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  job->reply(result);
}

// Return in the location field of a folder picker chooses the typed folder at once. GTK would first
// go into it (the "/" of its completion) and answer the first folder found there.
gboolean on_folder_picker_key(GtkWidget* dialog, GdkEventKey* event, gpointer) {
  const guint key = event->keyval;
  // Returning FALSE leaves the key to GTK's own handling.
  if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  // All three must hold: something has the focus, it is the location field, and its text names an
  // existing folder. Otherwise Return keeps its usual meaning, such as opening the selected row.
  if (focus == nullptr || focus != location_entry(dialog) || !typed_folder_of(dialog)) return FALSE;
  // This runs on_chooser_response, which destroys the dialog, so the dialog must not be used
  // afterwards.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return TRUE;
}

void open_chooser(ShellServices& s, const Json& options, bool save, PluginReply reply) {
  // Saving picks exactly one file, so both options are ignored for it.
  const bool directory = !save && bool_member(options, "directory");
  const bool multiple = !save && bool_member(options, "multiple");
  // The page's title says what is chosen; without one, at least what kind of thing.
  const std::string title = text_member(options, "title")
                                .value_or(save        ? "Save"
                                          : directory ? (multiple ? "Choose folders" : "Choose a folder")
                                                      : (multiple ? "Choose files" : "Choose a file"));
  const GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  // GTK's own dialog (what GtkFileChooserNative shows on this desktop), so that a typed folder path
  // can be answered as typed.
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), s.window, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  save ? "_Save" : (directory ? "_Select" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  // Makes Return activate the accept button where a widget passes activation on to the default.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // Asks before replacing an existing file, when saving only.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  apply_filters(chooser, options);
  // An absent path is passed as empty, which leaves the chooser in the home folder.
  apply_default_path(chooser, text_member(options, "defaultPath").value_or(""), save);
  // The reply moves to the heap because this function returns as soon as the dialog is shown; the
  // answer comes later, from the response signal.
  auto* job = new ChooserJob{.reply = std::move(reply), .multiple = multiple, .save = save, .folders = directory};
  // Only folder pickers answer with typed text, so file dialogs keep GTK's handling of Return and
  // need no focus record.
  if (directory) {
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_folder_picker_key), nullptr);
    g_signal_connect(dialog, "set-focus", G_CALLBACK(keep_field_at_focus_out), nullptr);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), job);
  gtk_widget_show(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PluginReply> reply(static_cast<PluginReply*>(data));
  // The dialog goes away before the page hears the answer. Yes and OK give true; No and closing
  // the window give false.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*reply)(Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
}

// A message naming a file breaks a name without spaces (of any length) at the dialog's width, without
// adding hyphens the name does not have; GTK breaks lines only between words, so such a name made the
// dialog wider than the screen.
void break_long_words(GtkMessageDialog* dialog) {
  PangoAttrList* no_hyphens = pango_attr_list_new();
  pango_attr_list_insert(no_hyphens, pango_attr_insert_hyphens_new(FALSE));
  // Only the list belongs to the caller, not the labels in it, so g_list_free is enough.
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* it = children; it != nullptr; it = it->next) {
    if (!GTK_IS_LABEL(it->data)) continue;
    // Breaks between words where it can, and inside a word only when it does not fit on a line.
    gtk_label_set_line_wrap_mode(GTK_LABEL(it->data), PANGO_WRAP_WORD_CHAR);
    // The label takes its own reference to the attributes, so one list serves all labels and is
    // released once at the end.
    gtk_label_set_attributes(GTK_LABEL(it->data), no_hyphens);
  }
  g_list_free(children);
  pango_attr_list_unref(no_hyphens);
}

void show_message(ShellServices& s, const Json& args, PluginReply reply) {
  auto message = text_member(args, "message");
  // Without a text no dialog opens, and the page gets the error at once.
  if (!message) return reply(fail("invalid args `message` for command `plugin:dialog|message`: expected a string"));
  // Unknown kinds are shown as information, and unknown button sets get a single OK.
  const std::string kind = text_member(args, "kind").value_or("info");
  const std::string buttons = text_member(args, "buttons").value_or("Ok");
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
  // The message goes in as an argument of "%s", so a percent sign in it, as in "50% done", is
  // shown as written and not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(s.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, buttons == "YesNo" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", message->c_str());
  break_long_words(GTK_MESSAGE_DIALOG(dialog));
  if (auto title = text_member(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // The reply outlives this call on the heap; on_message_response takes it back and frees it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new PluginReply(std::move(reply)));
  gtk_widget_show(dialog);
}

// ---- updater ----

constexpr std::string_view UPDATER_EVENT = "kwd://updater-progress";

// The download's reports as the page's updater events.
void emit_download_event(EventSink& events, const updater::DownloadEvent& e) {
  using Kind = updater::DownloadEvent::Kind;
  switch (e.kind) {
    case Kind::Started: {
      Json data = Json::object();
      // An unknown length is sent as null, so the key is present in either case.
      data["contentLength"] = e.content_length ? Json(*e.content_length) : Json(nullptr);
      events.emit(UPDATER_EVENT, Json{{"event", "Started"}, {"data", data}});
      break;
    }
    case Kind::Progress:
      events.emit(UPDATER_EVENT, Json{{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}});
      break;
    case Kind::Finished:
      events.emit(UPDATER_EVENT, Json{{"event", "Finished"}});
      break;
  }
}

// Has three outcomes: an error when the check failed, an empty optional when there is no update,
// and otherwise the update's details.
std::expected<std::optional<updater::UpdateInfo>, std::string> check_update(const kwd_config::AppContext& ctx) {
  return updater::check_update(ctx.updater.endpoints, ctx.package.version);
}

// Blocks until the work has ended, so it belongs on a pool thread. Progress reaches the page
// through events while it runs.
std::expected<void, std::string> download_verify_install(const updater::UpdateInfo& update,
                                                         const kwd_config::AppContext& ctx, EventSink& events,
                                                         const std::string& program) {
  return updater::download_verify_install(
      update, ctx.updater.pubkey, program,
      [&events](const updater::DownloadEvent& e) { emit_download_event(events, e); });
}

// Shared by the check and install handlers. Both hold it through a shared_ptr, so it stays alive
// while a pool task still uses it.
struct UpdaterState {
  // Guards last, which pool threads read and write.
  std::mutex mutex;
  std::optional<updater::UpdateInfo> last;
  // Set from the moment an install is accepted until just before its reply.
  std::atomic<bool> busy{false};
};

Json update_json(const updater::UpdateInfo& u) {
  Json j = Json::object();
  j["version"] = u.version;
  j["currentVersion"] = u.current_version;
  // Date and body are left out when unknown, rather than sent as null.
  if (u.date) j["date"] = *u.date;
  if (u.body) j["body"] = *u.body;
  return j;
}

// ---- process ----

std::expected<void, std::string> spawn_program(const ShellServices& s) {
  // Holds pointers into the strings of args, so args must be complete before they are taken and
  // must not change until the spawn.
  std::vector<char*> argv;
  std::vector<std::string> args = s.argv;
  if (args.empty()) args.push_back(s.program_path);
  // The first argument is what gets run, and no search path is used, so the program's full path
  // replaces it: {"app", "--x"} becomes {program_path, "--x"}. The other arguments carry over
  // unchanged.
  args[0] = s.program_path;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Returns without waiting for the new program to end, but does report a failure to start it.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "could not start the program";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

}  // namespace

// The handlers keep a reference to s, so it must outlive the host. This holds for the other
// plugins here as well.
void add_dialog_plugin(PluginHost& host, ShellServices& s) {
#ifdef KWD_AUTOMATION
  // When the scripted dialogs report that they are in place, the real ones are not registered.
  if (add_scripted_dialog_plugin(host)) return;
#endif
  host.add("plugin:dialog|open", [&s](const Json& args, PluginReply reply) {
    const Json* options = member(args, "options");
    // Absent options become an empty object, which opens a plain single-file chooser.
    open_chooser(s, options ? *options : Json::object(), false, std::move(reply));
  });
  host.add("plugin:dialog|save", [&s](const Json& args, PluginReply reply) {
    const Json* options = member(args, "options");
    open_chooser(s, options ? *options : Json::object(), true, std::move(reply));
  });
  host.add("plugin:dialog|message",
           [&s](const Json& args, PluginReply reply) { show_message(s, args, std::move(reply)); });
}

void add_notification_plugin(PluginHost& host, ShellServices& s) {
  // Nobody is asked for permission: these three give fixed answers, and notify does not check
  // them.
  host.add("plugin:notification|is_permission_granted", [](const Json&, PluginReply reply) { reply(Json(true)); });
  host.add("plugin:notification|request_permission", [](const Json&, PluginReply reply) { reply(Json("granted")); });
  host.add("plugin:notification|permission_state", [](const Json&, PluginReply reply) { reply(Json("granted")); });
  host.add("plugin:notification|notify", [&s](const Json& args, PluginReply reply) {
    const Json* options = member(args, "options");
    // The fields may be nested under "options" or stand directly in the arguments.
    const Json& o = options ? *options : args;
    auto title = text_member(o, "title");
    if (!title) return reply(fail("invalid args `options` for command `plugin:notification|notify`: missing title"));
    GNotification* n = g_notification_new(title->c_str());
    if (auto body = text_member(o, "body")) g_notification_set_body(n, body->c_str());
    // Without an id a notification does not replace an earlier one. Sending does not take over the
    // reference, which is released below.
    g_application_send_notification(G_APPLICATION(s.app), nullptr, n);
    g_object_unref(n);
    reply(Json(nullptr));
  });
}

void add_updater_plugin(PluginHost& host, ShellServices& s) {
  auto state = std::make_shared<UpdaterState>();
  host.add("plugin:updater|check", [&s, state](const Json&, PluginReply reply) {
    // The check blocks, so it runs on the pool and leaves the main loop free.
    s.executor->run_blocking([&s, state, reply = std::move(reply)] {
      auto found = check_update(*s.context);
      if (!found) return reply(fail(found.error()));
      // Locked only after the check, so an install request does not wait on the network for the
      // mutex.
      std::lock_guard lock(state->mutex);
      // Finding no update clears the remembered one, while a failed check has returned above and
      // leaves it as it was.
      state->last = *found;
      reply(*found ? update_json(**found) : Json(nullptr));
    });
  });
  host.add("plugin:updater|download_and_install", [&s, state](const Json&, PluginReply reply) {
    // Testing and setting is one step: of two requests arriving together, the first reads false
    // and goes on, the second reads true and is refused. Each path below clears the flag before it
    // replies, so the page can try again as soon as it has its answer.
    if (state->busy.exchange(true)) return reply(fail("An update is already being installed."));
    s.executor->run_blocking([&s, state, reply = std::move(reply)] {
      std::optional<updater::UpdateInfo> update;
      {
        std::lock_guard lock(state->mutex);
        // Works on a copy, so the mutex is not held during the download.
        update = state->last;
      }
      // The page may install without checking first, or after a check that found nothing; the
      // check is then made here.
      if (!update) {
        auto found = check_update(*s.context);
        if (found && *found) update = **found;
        // A failed check is reported with its own error, apart from the case of no update below.
        if (!found) {
          state->busy = false;
          return reply(fail(found.error()));
        }
      }
      if (!update) {
        state->busy = false;
        return reply(fail("No update is available."));
      }
      auto done = download_verify_install(*update, *s.context, *s.events, s.program_path);
      state->busy = false;
      reply(done ? Answer(Json(nullptr)) : Answer(fail(done.error())));
    });
  });
}

void add_process_plugin(PluginHost& host, ShellServices& s) {
  host.add("plugin:process|restart", [&s](const Json&, PluginReply reply) {
    auto started = spawn_program(s);
    // The new program is started first. If that fails, this one keeps running and the page is told
    // why.
    if (!started) return reply(fail(started.error()));
    // Answered before the exit, since nothing can be sent after it.
    reply(Json(nullptr));
    s.exit(0);
  });
}

void add_autostart_plugin(PluginHost& host, ShellServices& s, std::vector<std::string> launch_args) {
  host.add("plugin:autostart|is_enabled", [](const Json&, PluginReply reply) {
    auto on = autostart_is_enabled();
    // Answer gives both branches of the conditional one type.
    reply(on ? Answer(Json(*on)) : Answer(fail(on.error())));
  });
  // The arguments are captured by value because the parameter is gone by the time the page calls.
  host.add("plugin:autostart|enable", [&s, launch_args](const Json&, PluginReply reply) {
    auto done = autostart_enable(AutostartEntry{
        .app_name = s.context->identity.product_name, .program = s.program_path, .arguments = launch_args});
    reply(done ? Answer(Json(nullptr)) : Answer(fail(done.error())));
  });
  host.add("plugin:autostart|disable", [](const Json&, PluginReply reply) {
    auto done = autostart_disable();
    reply(done ? Answer(Json(nullptr)) : Answer(fail(done.error())));
  });
}

void add_core_commands(PluginHost& host, ShellServices& s) {
  host.add("plugin:app|version", [&s](const Json&, PluginReply reply) { reply(Json(s.context->package.version)); });
  host.add("plugin:app|name", [&s](const Json&, PluginReply reply) { reply(Json(s.context->package.name)); });
  host.add("plugin:app|identifier",
           [&s](const Json&, PluginReply reply) { reply(Json(s.context->identity.identifier)); });
  host.add("plugin:app|shell_version", [](const Json&, PluginReply reply) {
    // These functions report the WebKit library loaded at run time, which can differ from the
    // headers the program was built with.
    reply(Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version())));
  });
  host.add("plugin:window|minimize", [&s](const Json&, PluginReply reply) {
    // Only a request to the window manager, as with the commands below; the null reply does not
    // confirm that the state has changed.
    gtk_window_iconify(s.window);
    reply(Json(nullptr));
  });
  host.add("plugin:window|maximize", [&s](const Json&, PluginReply reply) {
    gtk_window_maximize(s.window);
    reply(Json(nullptr));
  });
  host.add("plugin:window|unmaximize", [&s](const Json&, PluginReply reply) {
    gtk_window_unmaximize(s.window);
    reply(Json(nullptr));
  });
  host.add("plugin:window|toggle_maximize", [&s](const Json&, PluginReply reply) {
    // Goes by the state GTK knows now, so a toggle sent before an earlier one has taken effect may
    // repeat it.
    if (gtk_window_is_maximized(s.window)) {
      gtk_window_unmaximize(s.window);
    } else {
      gtk_window_maximize(s.window);
    }
    reply(Json(nullptr));
  });
  host.add("plugin:window|is_maximized",
           [&s](const Json&, PluginReply reply) { reply(Json(static_cast<bool>(gtk_window_is_maximized(s.window)))); });
  host.add("plugin:window|is_visible", [&s](const Json&, PluginReply reply) {
    reply(Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(s.window)))));
  });
  host.add("plugin:window|close", [&s](const Json&, PluginReply reply) {
    // Replies while the page that asked is still there, then asks for the close.
    reply(Json(nullptr));
    s.request_close();
  });
  host.add("plugin:window|start_dragging", [&s](const Json&, PluginReply reply) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(s.window));
    // Each step may yield null, and a single test of the pointer covers them all.
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return reply(fail("no pointer to drag the window with"));
    gint x = 0, y = 0;
    // Gives root-window coordinates, which the move expects.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // No button event is at hand here, so the primary button is assumed and the current time
    // stands in for the event's.
    gtk_window_begin_move_drag(s.window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    reply(Json(nullptr));
  });
  host.add("plugin:webview|set_webview_zoom", [&s](const Json& args, PluginReply reply) {
    const Json* value = member(args, "value");
    // The type is tested first, because reading a string as a double would throw. Accepted values
    // lie above 0 and up to 10, where 1 is normal size: 0.5 halves the page, while 0 and 10.5 are
    // refused.
    if (value == nullptr || !value->is_number() || value->get<double>() <= 0 || value->get<double>() > 10) {
      return reply(
          fail("invalid args `value` for command `plugin:webview|set_webview_zoom`: expected a positive number"));
    }
    webkit_web_view_set_zoom_level(s.view, value->get<double>());
    reply(Json(nullptr));
  });
}

}  // namespace korvane_drive_lib::shell
