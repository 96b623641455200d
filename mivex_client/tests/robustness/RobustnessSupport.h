#pragma once

#include <zel/mivex/client/Mivex.h>
#include <zel/testing/FakeMivex.h>
#include <zel/testing/FakeMivexProcess.h>
#include <zel/testing/ProcessStatus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

using testing::FakeMivex;
using testing::FakeMivexProcess;
using testing::httpHead;
using testing::kResidentSizeMeansSomething;
using testing::peakResidentBytes;
using testing::repositoryEnvelope;
using testing::residentBytes;
using testing::threadCount;


/// A connected Mivex (anonymous session), or null when connect failed.
std::unique_ptr<mivex::client::Mivex> connectTo(const std::string& url);

/// A getVersionInfo2 reply with the record that readsGoodVersion() checks.
testing::Reply goodVersionReply();
/// Calls getVersionInfo2 and checks the record of goodVersionReply().
::testing::AssertionResult readsGoodVersion(mivex::client::Mivex& mivex);

/// A TCP peer on 127.0.0.1 that reads each request and answers with the
/// bytes it is given, then ends the connection with a reset (RST) instead
/// of an orderly close: a server or middlebox that dies mid-reply.
class ResettingPeer
{
public:
    explicit ResettingPeer(std::string bytesBeforeReset);
    ~ResettingPeer();
    ResettingPeer(const ResettingPeer&) = delete;
    ResettingPeer& operator=(const ResettingPeer&) = delete;

    std::string url() const;

private:
    void serve();

    std::string bytes_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace zel::test
