/*
 * Plays the desktop services on the session bus and gives tests the client calls to drive a tray
 * item. A thread owned by BusFakes runs serve(), which sets up the bus objects and then a GLib
 * main loop that hands incoming calls to on_call(). What on_call() records goes into lists guarded
 * by mutex_; test threads read them through the accessors, and cv_ wakes a thread waiting for a
 * tray item. The constructor waits for the set-up to finish, and the destructor ends the loop
 * before joining the thread. The free functions at the end send their calls over the same
 * connection.
 */
#include "harness/bus_fakes.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kwd_e2e {

namespace {

// GDBus checks incoming arguments against this description before calling on_call(), so the
// signatures here and the format strings there must change together.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// The bus daemon's answer code to a name request (RequestName, ReleaseName), or 0 when it gave none.
guint32 bus_name_call(GDBusConnection* bus, const char* method, GVariant* args) {
  // The floating args value is consumed by the call, so callers don't unref it. A reply of another
  // type than (u) counts as an error too. The 0 given for a failure is no valid reply code, so
  // callers' comparisons simply fail.
  GError* error = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (r == nullptr) {
    g_clear_error(&error);
    return 0;
  }
  guint32 reply = 0;
  g_variant_get(r, "(u)", &reply);
  g_variant_unref(r);
  return reply;
}

bool own_name(GDBusConnection* bus, const char* name) {
  // Flag 4 asks D-Bus not to queue: a name held by another connection is answered with 3 at once,
  // which gives false here, instead of leaving this connection waiting in line.
  const guint32 reply = bus_name_call(bus, "RequestName", g_variant_new("(su)", name, 4u));
  return reply == 1 || reply == 4;  // primary owner, or already the owner
}

}  // namespace

BusFakes::BusFakes() {
  // Started in the body, not in the initialiser list: thread_ is declared before mutex_, cv_ and
  // the lists, so an earlier start would let serve() touch members not yet constructed.
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  // ready_ is set even when the bus or a name was refused, so a failed set-up ends the wait early
  // and shows in ok_.
  cv_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
}

BusFakes::~BusFakes() {
  {
    // serve() clears loop_ under this mutex, so a non-null loop_ seen here stays alive until the
    // quit source is attached.
    std::lock_guard lock(mutex_);
    if (loop_ != nullptr) {
      // Quit from inside the loop, so a loop that has not started running yet still ends.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(quit, context_);
      g_source_unref(quit);
    }
  }
  // The lock must be released by now: serve() takes mutex_ again after its loop ends, and a join
  // under the lock would deadlock.
  thread_.join();
}

// Runs on the serve() thread. The interface is looked at first, then the method, and one reply is
// sent on whichever path is taken. Strings read with & point into params, so they are copied
// before the call returns.
void BusFakes::on_call(GDBusConnection*, const char*, const char*, const char* iface, const char* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* fakes = static_cast<BusFakes*>(self);
  const std::string_view m = method;
  if (std::string_view(iface) == "org.kde.StatusNotifierWatcher") {
    if (m == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lock(fakes->mutex_);
      // An item may register with its object path; the sender's bus name is what a host calls.
      const std::string_view given = service;
      // "/StatusNotifierItem" sent by ":1.42" is stored as ":1.42", while a bus name is stored as
      // given. Repeated registrations are appended again and count separately.
      fakes->items_.emplace_back(given.starts_with('/') ? g_dbus_method_invocation_get_sender(invocation) : service);
      fakes->cv_.notify_all();
    }
    // RegisterStatusNotifierHost also ends here: it is acknowledged without being recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (m == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The null pointers skip the actions, the hints and the timeout, which are not recorded.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
    std::uint32_t id = 0;
    {
      std::lock_guard lock(fakes->mutex_);
      fakes->notifications_.push_back(Notification{.app_name = app, .summary = summary, .body = body, .icon = icon});
      // A call with replaces 7 gets 7 back and leaves next_id_ alone; with 0 it takes the next
      // number, starting at 1. A replacement is still appended as a further record, so tests see
      // both versions.
      id = replaces != 0 ? replaces : fakes->next_id_++;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    return;
  }
  if (m == "GetCapabilities") {
    const char* caps[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    return;
  }
  if (m == "GetServerInformation") {
    // The specification's order is name, vendor, version, specification version.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "kwd-e2e", "Korvane", "1", "1.2"));
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);  // CloseNotification
}

void BusFakes::serve() {
  context_ = g_main_context_new();
  // GDBus delivers calls on the context that is the thread default when an object is registered,
  // so this push must come before the registrations.
  g_main_context_push_thread_default(context_);
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusNodeInfo* watcher = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  GDBusNodeInfo* notifications = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&BusFakes::on_call, nullptr, nullptr, {}};
  bool owned = false;
  if (bus_ != nullptr) {
    // Objects are registered before the names are requested, so a client that sees a name appear
    // finds its object there.
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", watcher->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", notifications->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    owned = own_name(bus_, "org.kde.StatusNotifierWatcher") && own_name(bus_, "org.freedesktop.Notifications");
  }
  {
    std::lock_guard lock(mutex_);
    loop_ = g_main_loop_new(context_, FALSE);
    ok_ = owned;
    ready_ = true;
    cv_.notify_all();
  }
  // The loop runs even without a bus, which gives the destructor the same loop to quit in both
  // cases.
  g_main_loop_run(loop_);
  {
    std::lock_guard lock(mutex_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
  g_dbus_node_info_unref(watcher);
  g_dbus_node_info_unref(notifications);
  if (bus_ != nullptr) g_object_unref(bus_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

// Counts start at 1: with count 2 and one item registered, this sleeps until on_call() adds the
// second and returns items_[1]. Items registered before the call count as well.
std::optional<std::string> BusFakes::wait_for_item(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [&] { return items_.size() >= count; })) return std::nullopt;
  return items_[count - 1];
}

std::size_t BusFakes::registered_items() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// Returns a copy, so the caller can walk it while on_call() appends more.
std::vector<Notification> BusFakes::notifications() {
  std::lock_guard lock(mutex_);
  return notifications_;
}

// next_id_ is kept, so new ids go on rising after a clear.
void BusFakes::clear_notifications() {
  std::lock_guard lock(mutex_);
  notifications_.clear();
}

// Just the bus name comes and goes; the registered object and items_ stay. Releasing a name that
// another connection holds is answered with 3 and gives false.
bool BusFakes::set_tray_host(bool present) {
  if (bus_ == nullptr) return false;
  if (present) return own_name(bus_, "org.kde.StatusNotifierWatcher");
  const guint32 reply = bus_name_call(bus_, "ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
  return reply == 1 || reply == 2;  // released, or not owned
}

BusFakes& bus_fakes() {
  static BusFakes fakes;
  return fakes;
}

// The caller owns the returned value and must unref it. A floating args is consumed. Any reply
// type is accepted, so callers must know the method's signature.
GVariant* bus_call(const std::string& service, const char* path, const char* iface, const char* method,
                   GVariant* args) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus_fakes().bus(), service.c_str(), path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return r;
}

void tray_activate(const std::string& item) {
  if (GVariant* r = bus_call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 0, 0))) {
    g_variant_unref(r);
  }
}

void tray_click_menu(const std::string& item, int id) {
  if (GVariant* r = bus_call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u))) {
    g_variant_unref(r);
  }
}

std::string tray_menu_layout(const std::string& item) {
  // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty list of names asks
  // for all properties.
  GVariant* layout = bus_call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (layout == nullptr) return {};
  gchar* printed = g_variant_print(layout, FALSE);
  std::string text = printed;
  g_free(printed);
  g_variant_unref(layout);
  return text;
}

}  // namespace kwd_e2e
