// The demo account and its generated pictures.
#include "internal.hpp"

namespace kwd::test_service::detail {

void seed_demo(State&) {}

}  // namespace kwd::test_service::detail
