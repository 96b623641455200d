#pragma once

#include <zel/testing/FakeMivex.h>

#include <QtGlobal>

#include <chrono>
#include <string>

namespace zel::testing::qt {

/// The shared fake Mivex service (zel/testing/FakeMivex.h) as the Qt tests
/// of the update manager use it: one version record on offer, counts in
/// the types that QCOMPARE compares them with. For the cases where a reply
/// must be forced; a real session otherwise comes from the reference
/// service.
class FakeMivex
{
public:
    struct Version
    {
        int major = 2, minor = 1, patch = 0, build = 3;
        std::string link = "http://127.0.0.1:9/Tessamix-2.1.0.exe";
        std::string changes = "Faster start-up";
    };

    FakeMivex() { offer(); }

    void setVersion(const Version& version)
    {
        version_ = version;
        offer();
    }
    /// Status of the next version replies, as its enumeration literal.
    void setVersionStatus(const std::string& literal)
    {
        status_ = literal;
        offer();
    }
    /// Every reply waits this long before it is sent, as a slow service's.
    void setReplyDelay(std::chrono::milliseconds delay) { service_.delayReplies(delay); }

    quint16 port() const { return service_.port(); }
    /// How many sessions were closed with "zdev:close".
    int closedSessions() const { return static_cast<int>(service_.count("close")); }
    /// How many "getVersionInfo2" requests arrived.
    int versionQueries() const { return static_cast<int>(service_.count("getVersionInfo2")); }

    zel::testing::FakeMivex& service() { return service_; }

private:
    void offer()
    {
        service_.answerVersion({version_.major, version_.minor, version_.patch, version_.build, version_.link, "",
                                version_.changes},
                               status_);
    }

    Version version_;
    std::string status_ = "MIVEX-SUCCESS";
    zel::testing::FakeMivex service_;
};

} // namespace zel::testing::qt
