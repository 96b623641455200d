// Linked into the build of mivex that the failure tests run for a peer that
// never answers: the library's test seam shortens the receive time-out to a
// second before main runs, so that no test waits a minute for it.

#include "zel/webservice/client/BoundsForTests.h"

namespace {

[[maybe_unused]] const bool shortened = [] {
    zel::webservice::client::BoundsForTests::set(1);
    return true;
}();

} // namespace
