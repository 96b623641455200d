#pragma once

// The causes of failure of the client, each with a real peer that provokes
// it on 127.0.0.1: one table, driven through the library and through the
// mivex program.

#include <zel/mivex/client/Failure.h>
#include <zel/testing/EnvVarGuard.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::testing {

/// Where and how a case connects (the fields of the connection record).
struct Endpoint
{
    std::string url;
    std::string user;
    std::string password;
    std::string proxyHost;
    std::uint16_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
};

/// The peers of one case and the way to them; the peers live as long as
/// the scenario.
struct Scenario
{
    Endpoint endpoint;
    std::vector<std::shared_ptr<void>> peers;
    std::vector<testing::EnvVarGuard> environment;
    /// Text the failure must name, besides the case's own parts.
    std::vector<std::string> names;

    template <typename Peer>
    Peer& keep(std::shared_ptr<Peer> peer)
    {
        peers.push_back(peer);
        return *peer;
    }
};

struct CauseCase
{
    enum Reach {
        Everywhere,
        /// An address that the program refuses as wrong usage.
        LibraryOnly,
        /// Waits for the receive time-out, which its tests shorten through
        /// the library's test seam (BoundsForTests).
        WaitsForTheReceiveTimeout,
    };

    std::string name;
    std::function<Scenario()> make;
    mivex::client::Failure::Kind kind;
    std::vector<std::string> parts; // the text names these too
    Reach reach = Everywhere;
};

/// Put on every case, so that a leak into a text would show.
extern const std::string kUserPassword;
extern const std::string kProxyPassword;

const std::vector<CauseCase>& causeCases();

/// A mivexd with the demo data, and the account that works there.
Scenario againstMivexd();
inline const char* const kMivexdUser = "anna";
inline const char* const kMivexdPassword = "anna-demo";

} // namespace zel::testing
