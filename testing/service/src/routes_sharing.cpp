// Share links and folder members.
#include "internal.hpp"

namespace kwd::test_service::detail {

void add_sharing_routes(Router&) {}

}  // namespace kwd::test_service::detail
