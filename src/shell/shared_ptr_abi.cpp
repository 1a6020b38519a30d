// Libraries built without sanitizers (JavaScriptCore) call std::shared_ptr's out-of-line release
// through the program's own copy of it. Under the sanitizers' vptr check that copy would reject their
// objects, so the program takes its copy from this file: linked first, built without that check.
#include <memory>

void kwd_shared_ptr_release(std::shared_ptr<int>& owner);
void kwd_shared_ptr_release(std::shared_ptr<int>& owner) { owner.reset(); }
