/*
 * Exports a tray item and its menu as two objects on the session bus and turns the host's calls
 * into the callbacks of the TraySpec. Creation registers both objects, then asks for a bus name,
 * then watches for the StatusNotifier watcher; each time one appears, the item is announced to it
 * under that name. GDBus reaches the object through plain C functions that get the TrayIcon as
 * user data and forward to its public methods. Properties and menu layouts are built anew from
 * spec_ on each request. A GTK menu made from the same entries serves hosts that ask the item to
 * open its menu itself.
 */
#include "tray_sni.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

namespace korvane_drive_lib::shell {
namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";

// GDBus checks calls and property reads against this description, so on_item_call and
// item_property must keep to the names and types here. A property added with a type other than "s"
// needs its own branch in item_property, whose last line returns an empty string. Scroll is
// declared so that a host's call gets an answer, though nothing is done with it.
constexpr const char* ITEM_XML = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
 </interface>
</node>)xml";

// The signatures here are what lets on_menu_call unpack its arguments without checking their
// types: GDBus turns away a call whose arguments do not match. A method added here needs a branch
// there that answers the call.
constexpr const char* MENU_XML = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
 </interface>
</node>)xml";

// This function and the ones below adapt GDBus's C callbacks to the class. The last argument is
// the TrayIcon given at registration, which therefore has to outlive the registrations and the
// watch; the destructor ends them first.
void item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<TrayIcon*>(self)->on_item_call(method, params, invocation);
}
GVariant* item_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer self) {
  return static_cast<TrayIcon*>(self)->item_property(name);
}
void menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<TrayIcon*>(self)->on_menu_call(method, params, invocation);
}
GVariant* menu_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer self) {
  return static_cast<TrayIcon*>(self)->menu_property(name);
}
// The null third entry is the property setter: the properties are declared read-only, so there is
// nothing to set.
const GDBusInterfaceVTable ITEM_V_TABLE = {item_call, item_get, nullptr, {}};
const GDBusInterfaceVTable MENU_V_TABLE = {menu_call, menu_get, nullptr, {}};

void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
  static_cast<TrayIcon*>(self)->on_watcher_appeared();
}
void watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  static_cast<TrayIcon*>(self)->on_watcher_vanished();
}

}  // namespace

// Fills the handles one after another in an object that already has its owner. An early return
// therefore runs the destructor on a half-built icon, which is why the destructor tests each
// handle before releasing it.
std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(korvane_drive_lib::shell::TraySpec spec) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(spec)));
  // The image must hold four bytes for each pixel, as item_property sends it with this width and
  // height: a 22 by 22 icon needs 22 * 22 * 4 = 1936 bytes.
  if (tray->spec_.icon_rgba.size() != static_cast<std::size_t>(tray->spec_.icon_width * tray->spec_.icon_height * 4)) {
    return std::unexpected("the tray icon image is not RGBA of its size");
  }
  GError* error = nullptr;
  tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (tray->bus_ == nullptr) {
    std::string text = std::string("could not build the tray icon: no session bus: ") + (error ? error->message : "");
    g_clear_error(&error);
    return std::unexpected(text);
  }
  tray->item_info_ = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
  tray->menu_info_ = g_dbus_node_info_new_for_xml(MENU_XML, nullptr);
  tray->item_reg_ = g_dbus_connection_register_object(tray->bus_, ITEM_PATH, tray->item_info_->interfaces[0],
                                                      &ITEM_V_TABLE, tray.get(), nullptr, &error);
  // The menu is tried only after the item succeeded. A failed first call has already set error,
  // and GLib wants an empty error for the next call; the message below then tells of the first
  // failure.
  if (tray->item_reg_ != 0) {
    tray->menu_reg_ = g_dbus_connection_register_object(tray->bus_, MENU_PATH, tray->menu_info_->interfaces[0],
                                                        &MENU_V_TABLE, tray.get(), nullptr, &error);
  }
  if (tray->item_reg_ == 0 || tray->menu_reg_ == 0) {
    std::string text = std::string("could not build the tray icon: ") + (error ? error->message : "");
    g_clear_error(&error);
    return std::unexpected(text);
  }
  // The process id keeps the names of two running processes apart: process 4321 asks for
  // org.kde.StatusNotifierItem-4321-1. The ending is fixed, so a second icon in the same process
  // would ask for the same name.
  tray->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  tray->owner_id_ = g_bus_own_name_on_connection(tray->bus_, tray->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr);
  // Started last, so that both objects are exported before the item is announced. GLib reports the
  // present state through one of the two handlers later, from the main loop; until then
  // host_present() is false. Moving the unique_ptr out does not move the object, so the raw
  // pointer given here stays good.
  tray->watch_id_ =
      g_bus_watch_name_on_connection(tray->bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &watcher_appeared, &watcher_vanished, tray.get(), nullptr);
  return tray;
}

// The watch and the name go first so that no watcher callback reaches a dying object, and the
// objects are unregistered while the connection is still held. Destroying the fallback menu also
// frees the activation records that point into spec_; this happens in the body, before the members
// themselves are destroyed. The final unref gives back the reference popup_menu took.
TrayIcon::~TrayIcon() {
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  if (bus_ != nullptr) {
    if (item_reg_ != 0) g_dbus_connection_unregister_object(bus_, item_reg_);
    if (menu_reg_ != 0) g_dbus_connection_unregister_object(bus_, menu_reg_);
    g_object_unref(bus_);
  }
  if (item_info_ != nullptr) g_dbus_node_info_unref(item_info_);
  if (menu_info_ != nullptr) g_dbus_node_info_unref(menu_info_);
  if (fallback_menu_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(fallback_menu_));
    g_object_unref(fallback_menu_);
  }
}

// Blocks until the queued messages are written out. A failure is ignored, and without a connection
// there is nothing to do.
void TrayIcon::flush() {
  if (bus_ != nullptr) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Runs again for each new owner of the watcher's name, so a restarted watcher learns of the item
// too. No reply is asked for: host_present_ says that a watcher is there, not that it accepted the
// item.
void TrayIcon::on_watcher_appeared() {
  host_present_ = true;
  g_dbus_connection_call(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

// The first answer of the watch says that no host runs yet; only a host that was there goes away.
void TrayIcon::on_watcher_vanished() {
  const bool was_present = host_present_;
  // Cleared before the callback runs, so that a callback asking host_present() gets the new state.
  host_present_ = false;
  if (was_present && spec_.on_host_gone) spec_.on_host_gone();
}

void TrayIcon::on_item_call(const char* method, GVariant*, GDBusMethodInvocation* invocation) {
  using korvane_drive_lib::shell::TrayEvent;
  // The call is answered before any work is done, so the host does not wait for the menu or for
  // the callback. The null value stands for an empty reply, which fits every method of this
  // interface.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view m = method;
  if (m == "Activate") {
    // The same setting is reported to hosts as ItemIsMenu, so what the item announces and what a
    // left click does agree.
    if (spec_.menu_on_left_click) {
      popup_menu();
    } else if (spec_.on_tray_event) {
      spec_.on_tray_event(TrayEvent{TrayEvent::Kind::Click, korvane_drive_lib::shell::MouseButton::Left,
                                    korvane_drive_lib::shell::ButtonState::Up});
    }
  } else if (m == "ContextMenu") {
    popup_menu();
  } else if (m == "SecondaryActivate" && spec_.on_tray_event) {
    spec_.on_tray_event(TrayEvent{TrayEvent::Kind::Click, korvane_drive_lib::shell::MouseButton::Middle,
                                  korvane_drive_lib::shell::ButtonState::Up});
  }
}

// Returns a new floating value that GDBus takes over. Its type has to be the one ITEM_XML declares
// for the name.
GVariant* TrayIcon::item_property(const char* name) {
  const std::string_view n = name;
  // Builds an icon list with one picture or with none. The empty list still has the full type, as
  // the overlay, attention and tooltip pictures must be of type a(iiay) even when there is no
  // picture.
  const auto pixmaps = [this](bool with_icon) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (with_icon) {
      // ARGB32 in network byte order, from our RGBA.
      std::string argb(spec_.icon_rgba.size(), '\0');
      for (std::size_t i = 0; i + 3 < spec_.icon_rgba.size(); i += 4) {
        // Alpha moves from the last place to the first and the colours shift by one: the bytes 10,
        // 20, 30, 40 become 40, 10, 20, 30.
        argb[i] = static_cast<char>(spec_.icon_rgba[i + 3]);
        argb[i + 1] = static_cast<char>(spec_.icon_rgba[i]);
        argb[i + 2] = static_cast<char>(spec_.icon_rgba[i + 1]);
        argb[i + 3] = static_cast<char>(spec_.icon_rgba[i + 2]);
      }
      // The bytes are copied into the value, so argb may go out of scope before the reply is sent.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", spec_.icon_width, spec_.icon_height, bytes);
    }
    return g_variant_builder_end(&b);
  };
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string("korvane-drive");
  if (n == "Title") return g_variant_new_string(spec_.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(true);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(false);
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(false), spec_.tooltip.c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(spec_.menu_on_left_click);
  if (n == "Menu") return g_variant_new_object_path(MENU_PATH);
  return g_variant_new_string("");  // the icon names, theme path and movie: none
}

// Builds the (id, properties, children) triple of one menu node. Id 0 is the root and id n is
// spec_.menu[n - 1], so with three entries the root has the children 1, 2 and 3, and id 2 is
// spec_.menu[1]. Entries have no children, so the recursion ends after one level. Callers check
// the id first, because at() throws for one out of range. The result is floating and needs a
// container or an explicit sink to take it.
GVariant* TrayIcon::layout_item(int id) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
      g_variant_builder_add(&children, "v", layout_item(static_cast<int>(i) + 1));
    }
  } else {
    const auto& item = spec_.menu.at(static_cast<std::size_t>(id) - 1);
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_new("(i@a{sv}@av)", id, g_variant_builder_end(&props), g_variant_builder_end(&children));
}

// Each path answers the invocation exactly once, errors included; a new branch must do the same,
// or the host waits for a reply that does not come.
void TrayIcon::on_menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  const int count = static_cast<int>(spec_.menu.size());
  if (m == "GetLayout") {
    gint32 parent = 0;
    g_variant_get_child(params, 0, "i", &parent);
    if (parent < 0 || parent > count) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown menu item");
      return;
    }
    // The revision stays 1 because the entries do not change after creation. The requested depth
    // and property names are not read: the host gets the whole subtree with its full properties.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout_item(parent)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get_child(params, 0, "ai", &ids);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // An unknown id is left out, so the host still gets the properties of the others. The root,
      // id 0, counts as known here, unlike in GetProperty.
      if (id < 0 || id > count) continue;
      GVariant* item = layout_item(id);
      // Child 1 of the triple is its property dictionary, returned with a reference of its own
      // that is released below.
      GVariant* props = g_variant_get_child_value(item, 1);
      g_variant_builder_add(&out, "(i@a{sv})", id, props);
      g_variant_unref(props);
      // The triple is not handed to any container, so its floating reference is first made a real
      // one and then dropped.
      g_variant_unref(g_variant_ref_sink(item));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (id < 1 || id > count) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown menu item");
      return;
    }
    const auto& item = spec_.menu[static_cast<std::size_t>(id) - 1];
    GVariant* value = std::string_view(name) == "label" ? g_variant_new_string(item.text.c_str())
                                                        : g_variant_new_boolean(item.enabled);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  } else if (m == "Event" || m == "EventGroup") {
    // Clicks are collected first and delivered after the reply, so the host does not wait for the
    // callbacks and both methods share the checks below. Events of other kinds are answered and
    // otherwise ignored.
    std::vector<int> clicked;
    if (m == "Event") {
      gint32 id = 0;
      const char* event_id = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
      // event_id is borrowed from params, so it is compared before the reply gives the invocation
      // away.
      if (std::string_view(event_id) == "clicked") clicked.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      gint32 id = 0;
      const char* event_id = nullptr;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
        if (std::string_view(event_id) == "clicked") clicked.push_back(id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
    for (int id : clicked) {
      // The ids come from the host, so the range is tested before the index is used: with three
      // entries, 0 and 4 are dropped and 3 delivers the id of spec_.menu[2]. A click on a disabled
      // entry is dropped as well, whatever the host allowed.
      if (id >= 1 && id <= count && spec_.menu[static_cast<std::size_t>(id) - 1].enabled && spec_.on_menu_event) {
        spec_.on_menu_event(spec_.menu[static_cast<std::size_t>(id) - 1].id);
      }
    }
  } else if (m == "AboutToShow") {
    // The layout is fixed, so the host does not need to fetch it again before showing the menu.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    // GDBus itself refuses methods that MENU_XML does not declare, so this answers only for one
    // declared there without a branch here.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
  }
}

// The last line is the answer for IconThemePath, an empty list of strings. A new property of
// another type needs a branch above it.
GVariant* TrayIcon::menu_property(const char* name) {
  const std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);
}

namespace {
// What one entry of the fallback menu needs when it is activated. handler points into the icon's
// spec_, so the menu must not outlive the icon, while id is a copy.
struct MenuActivation {
  TrayIcon* tray;
  std::function<void(std::string_view)>* handler;
  std::string id;
};
}  // namespace

// For hosts that ask the item to show its own menu.
void TrayIcon::popup_menu() {
  // Built at the first request and then reused, which works because the entries stay as they were
  // at creation.
  if (fallback_menu_ == nullptr) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : spec_.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      // The signal connection owns the record: its destroy notifier deletes it when the entry goes
      // away. Whether a handler is set is tested at activation.
      auto* activation = new MenuActivation{this, &spec_.on_menu_event, item.id};
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* a = static_cast<MenuActivation*>(data);
            if (*a->handler) (*a->handler)(a->id);
          }),
          activation, +[](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); }, G_CONNECT_DEFAULT);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    // A new widget's reference is floating; sinking it gives the icon one of its own, which keeps
    // the menu alive between popups until the destructor drops it.
    fallback_menu_ = g_object_ref_sink(menu);
  }
  gtk_menu_popup_at_pointer(GTK_MENU(fallback_menu_), nullptr);
}

}  // namespace korvane_drive_lib::shell
