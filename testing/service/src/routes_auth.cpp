// Sign-in (password and second factor, browser exchange, refresh), the signed-in user, two-factor.
#include "internal.hpp"

namespace kwd::test_service::detail {

void add_auth_routes(Router&) {}

}  // namespace kwd::test_service::detail
