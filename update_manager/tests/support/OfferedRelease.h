#pragma once

#include <zel/testing/FakeMivex.h>

namespace zel::update::testing {

/// The release that the fake service offers in these tests.
inline const zel::testing::VersionRecord kOfferedRelease{
    2, 1, 0, 3, "http://127.0.0.1:9/Tessamix-2.1.0.exe", "", "Faster start-up"};

} // namespace zel::update::testing
