// The usage ping: no token; the request log is what tests look at.
#include "internal.hpp"

namespace kwd_test_service::detail {

void add_telemetry_routes(Router& r) {
  r.add(
      "POST", "/public/telemetry/ping",
      [](Call& c) {
        if (!c.body_ok()) return reply_error(c.res, 400, "Invalid JSON body");
        reply_json(c.res, 200, json{{"ok", true}});
      },
      Auth::None);
}

}  // namespace kwd_test_service::detail
