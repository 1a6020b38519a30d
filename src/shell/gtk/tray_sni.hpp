#pragma once
// The tray icon as a StatusNotifierItem of our own over D-Bus: Activate delivers a left click,
// ItemIsMenu is false, and the menu is exported as com.canonical.dbusmenu. Where no StatusNotifier
// host runs yet, the item stays exported and registers as soon as a watcher appears; a watcher that
// goes away is told to TraySpec::on_host_gone.
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>

#include "lib/shell_api.hpp"

namespace korvane_drive_lib::shell {

class TrayIcon {
 public:
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(korvane_drive_lib::shell::TraySpec spec);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  void flush();  // sends pending D-Bus replies before the program ends
  // Whether a tray host (an owner of org.kde.StatusNotifierWatcher) is there to show the icon.
  bool host_present() const { return host_present_; }

  // D-Bus plumbing (public for the C callbacks).
  void on_item_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* item_property(const char* name);
  void on_menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* menu_property(const char* name);
  void on_watcher_appeared();
  void on_watcher_vanished();

 private:
  explicit TrayIcon(korvane_drive_lib::shell::TraySpec spec) : spec_(std::move(spec)) {}
  GVariant* layout_item(int id);
  void popup_menu();

  korvane_drive_lib::shell::TraySpec spec_;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  guint item_reg_ = 0;
  guint menu_reg_ = 0;
  bool host_present_ = false;
  GDBusNodeInfo* item_info_ = nullptr;
  GDBusNodeInfo* menu_info_ = nullptr;
  void* fallback_menu_ = nullptr;  // GtkMenu for hosts that call ContextMenu
};

}  // namespace korvane_drive_lib::shell
