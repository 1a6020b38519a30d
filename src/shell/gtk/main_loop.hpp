#pragma once
// Executor and EventSink on the GLib main loop: work posted to the main thread, a pool of blocking
// threads, and events delivered to the page in the order they were sent.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <string>

#include "lib/app.hpp"

namespace korvane_drive_lib::shell {

class MainLoopExecutor final : public korvane_drive_lib::Executor {
 public:
  MainLoopExecutor();
  ~MainLoopExecutor() override;
  void post_main(std::function<void()> fn) override;
  void run_blocking(std::function<void()> fn) override;

 private:
  GThreadPool* pool_ = nullptr;
};

class PageEvents final : public korvane_drive_lib::EventSink {
 public:
  explicit PageEvents(WebKitWebView* view) : view_(view) {}
  void emit(std::string_view event, const korvane_drive_lib::Json& payload) override;

 private:
  static gboolean drain(gpointer self);
  WebKitWebView* view_;
  std::mutex mutex_;
  std::deque<std::string> scripts_;
  bool drain_scheduled_ = false;
};

}  // namespace korvane_drive_lib::shell
