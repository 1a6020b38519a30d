// The page's lists and file operations.
#include "internal.hpp"

namespace kwd::test_service::detail {

void add_page_routes(Router&) {}

}  // namespace kwd::test_service::detail
