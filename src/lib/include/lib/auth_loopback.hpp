#pragma once
// Browser sign-in loopback: a listener on 127.0.0.1 (port chosen by the system) that shows the
// browser the "You're signed in" page and hands back the full address the page reports through the
// "Full-Url" header of its call-back request; after one such request it stops.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "lib/app.hpp"

namespace korvane_drive_lib {

inline constexpr std::string_view AUTH_CALLBACK_EVENT = "browser-auth-callback";

// The fixed signed-in page (3,164 bytes of UTF-8).
std::string_view signed_in_page();

// The page with the call-back script inserted right after "<head>"; the script asks
// http://HOST:PORT/cb with the header "Full-Url" set to the page's own address.
std::string page_with_callback(std::string_view host, std::uint16_t port);

struct LoopbackOptions {
  // How long one connection may stay open without sending its request. Connections are served side
  // by side, so one that opens and sends nothing (a browser's speculative pre-connect, a stray local
  // client) delays no other; it is only dropped once this time has passed.
  std::chrono::milliseconds read_timeout{10'000};
  // How many connections may wait for their request at once; a new one beyond this drops the one
  // that has waited longest, so a flood of idle connections cannot exhaust the descriptors.
  std::size_t max_waiting = 256;
};

// Each connection's request is read once, at most this many bytes.
inline constexpr std::size_t LOOPBACK_READ_LIMIT = 4048;

// What the listener does with the bytes of one read.
struct LoopbackVerdict {
  enum class Kind {
    Drop,    // not an HTTP request head: no answer
    Page,    // answer the signed-in page; `text` is the call-back host
    Finish,  // the call-back: stop listening; `text` is the address (empty: deliver nothing)
    Refuse,  // addressed to another host (or to none): answer `text`, a complete refusal, and go on
  };
  Kind kind = Kind::Drop;
  std::string text;

  bool operator==(const LoopbackVerdict&) const = default;
};

// Judges the bytes one read brought from a connection to the listener on `port` (any bytes at all:
// any local process, or a web page whose host name was rebound to 127.0.0.1, may connect). Only a
// request addressed to this listener, with exactly one Host header naming 127.0.0.1:<port> or
// localhost:<port>, is served or may end the listening; any other request head is refused. A head
// cut off by the read keeps its complete lines.
LoopbackVerdict judge_loopback_request(std::string_view bytes, std::uint16_t port);

// Binds 127.0.0.1:0, starts the listener thread and answers the port. `deliver` receives the one
// non-empty address, on the listener thread. Fails with the system's error text.
std::expected<std::uint16_t, std::string> start_loopback_listener(std::function<void(std::string)> deliver,
                                                                  LoopbackOptions options = {});

// The command: the listener delivers its address as the event "browser-auth-callback" to the page.
std::expected<std::uint16_t, std::string> start_auth_loopback(App& app);

}  // namespace korvane_drive_lib
