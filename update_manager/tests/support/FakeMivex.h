#pragma once

#include <zel/testing/FakeService.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace zel::update::testing {

/// A Mivex service that answers from a fixed version record: lists one
/// repository device, opens sessions, keeps them alive, closes them, and
/// answers "getVersionInfo2" with the record and a chosen status. For the
/// cases where a reply must be forced; a real session otherwise comes from
/// mivexd.
class FakeMivex
{
public:
    struct Version
    {
        int major = 2, minor = 1, patch = 0, build = 3;
        std::string link = "http://127.0.0.1:9/Tessamix-2.1.0.exe";
        std::string changes = "Faster start-up";
    };

    FakeMivex();

    void setVersion(const Version& version);
    /// Status of the next version replies, as its enumeration literal.
    void setVersionStatus(const std::string& literal);
    /// Every reply waits this long before it is sent, as a slow service's.
    void setReplyDelay(std::chrono::milliseconds delay) { delay_ = delay; }

    quint16 port() const { return service_.port(); }
    /// How many sessions were closed with "zdev:close".
    int closedSessions() const { return closed_; }
    /// How many "getVersionInfo2" requests arrived.
    int versionQueries() const { return queries_; }

private:
    zel::testing::Reply answer(const zel::testing::Request& request);

    mutable std::mutex mutex_;
    Version version_;
    std::string status_ = "MIVEX-SUCCESS";
    std::atomic<int> closed_{0};
    std::atomic<int> queries_{0};
    std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
    zel::testing::FakeService service_;
};

} // namespace zel::update::testing
