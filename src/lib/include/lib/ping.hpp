#pragma once
// The usage ping: one small JSON record (which app, version, platform and the random install id;
// nothing about the account, no token) sent on a thread of its own; the outcome is never reported.
#include <functional>
#include <string>
#include <string_view>

namespace korvane_drive_lib {

// The compact body, keys in alphabetical order: app, appVersion, arch, installId, os, osVersion.
std::string ping_body(std::string_view install_id);

// Sends one ping to `url` on a plain detached thread and returns at once. `finished` (tests only)
// runs on that thread after the request has ended, whatever its outcome.
void send_telemetry_ping(std::string url, std::function<void()> finished = {});

// The ping thread's work: POST `body` to `url` with an overall time-out of 6 seconds; the reply
// and any failure are dropped.
void post_ping(const std::string& url, const std::string& body);

}  // namespace korvane_drive_lib
