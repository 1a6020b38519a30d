#pragma once
// Desktop services played on the private session bus of the test run, on a thread of their own:
// a StatusNotifierWatcher (the tray host's registry) and a notification daemon
// (org.freedesktop.Notifications) that records every notification it is sent.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kwd_e2e {

struct Notification {
  std::string app_name;
  std::string summary;  // the title
  std::string body;
  std::string icon;
};

class BusFakes {
 public:
  BusFakes();
  ~BusFakes();
  BusFakes(const BusFakes&) = delete;
  BusFakes& operator=(const BusFakes&) = delete;

  // False when the session bus could not be reached or a name could not be owned.
  bool ok() const { return ok_; }
  GDBusConnection* bus() const { return bus_; }

  // Tray items: the bus name of the item that registered as number `count` (1-based), waiting for it.
  std::optional<std::string> wait_for_item(std::size_t count,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::size_t registered_items();
  // The tray host comes and goes: the watcher's name is released (no tray host on the bus, as on a
  // desktop without one) or owned again. False when the bus refused.
  bool set_tray_host(bool present);

  // Notifications received so far, oldest first.
  std::vector<Notification> notifications();
  void clear_notifications();

 private:
  void serve();
  static void on_call(GDBusConnection*, const char*, const char*, const char* iface, const char* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self);

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool ok_ = false;
  std::vector<std::string> items_;
  std::vector<Notification> notifications_;
  std::uint32_t next_id_ = 1;
  GDBusConnection* bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GMainContext* context_ = nullptr;
};

// The process-wide fakes, started on first use (before any app starts, so the app finds them).
BusFakes& bus_fakes();

// D-Bus helpers for the tray: a method call answered within 10 s (null and a test failure otherwise),
// the item's Activate, a click on a menu entry, and the item's menu layout as printed text.
GVariant* bus_call(const std::string& service, const char* path, const char* iface, const char* method, GVariant* args);
void tray_activate(const std::string& item);
void tray_click_menu(const std::string& item, int id);
std::string tray_menu_layout(const std::string& item);

}  // namespace kwd_e2e
