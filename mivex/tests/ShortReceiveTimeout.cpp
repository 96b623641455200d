// Linked into the build of mivex that the tests run for a peer that never
// answers or drips its TLS handshake: the library's test seam shortens the
// receive time-out to a second and the deadline of a connection's set-up to
// two before main runs, so that no test waits minutes for them.

#include "zel/webservice/client/BoundsForTests.h"

namespace {

[[maybe_unused]] const bool shortened = [] {
    zel::webservice::client::BoundsForTests::set(1);
    zel::webservice::client::BoundsForTests::setConnectionSetUp(std::chrono::seconds(2));
    return true;
}();

} // namespace
