#include "lib/ping.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "kwd_client_core/http.hpp"
#include "lib/install_id.hpp"

namespace korvane_drive_lib {
namespace {

constexpr const char* processor_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

}  // namespace

std::string ping_body(std::string_view install_id) {
  // A sorted map: the keys come out in alphabetical order.
  nlohmann::json body = {
      {"app", "drive"}, {"appVersion", KWD_VERSION}, {"arch", processor_name()}, {"installId", std::string(install_id)},
      {"os", "macos"},  {"osVersion", ""},
  };
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void post_ping(const std::string& url, const std::string& body) {
  namespace http = kwd_client_core::http;
  http::Client client(http::ping_settings());
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string_view(body);
  // Whatever comes back (a reply of any status or a failure) is dropped.
  [[maybe_unused]] auto reply = client.send(request);
}

void send_telemetry_ping(std::string url, std::function<void()> finished) {
  auto work = [url = std::move(url), finished = std::move(finished)] {
    // An id that cannot be read now is not replaced by a new one: this ping is skipped.
    if (auto id = install_id()) post_ping(url, ping_body(*id));
    if (finished) finished();
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    // No thread: the ping is lost, like any other failed ping.
  }
}

}  // namespace korvane_drive_lib
