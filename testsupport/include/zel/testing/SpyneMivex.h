#pragma once

#include <zel/testing/Process.h>
#include <zel/testing/TempDir.h>

#include <memory>
#include <string>

namespace zel::testing {

// A Mivex service made with spyne, a general SOAP server library that is not
// ours (testsupport/python/spyne_mivex.py, whose comment lists what it
// answers and its data), as a process on a free port of 127.0.0.1: the
// replies of another SOAP stack, for the client, mivex and the window.
class SpyneMivex
{
public:
    enum class Replies { Soap11, Soap12 };

    // Starts it and waits (bounded) until it listens; throws when it does
    // not. `sessionTimeoutSeconds` is the device's maxTimeout: a client
    // keeps its session alive at half of it. Its replies are SOAP 1.1 or
    // 1.2 envelopes (and faults); requests are SOAP 1.1 either way.
    explicit SpyneMivex(int sessionTimeoutSeconds = 60, Replies replies = Replies::Soap11);
    SpyneMivex(const SpyneMivex&) = delete;
    SpyneMivex& operator=(const SpyneMivex&) = delete;
    ~SpyneMivex();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string url() const;
    // What it wrote to standard error (Python's tracebacks, if any).
    std::string log() const;

private:
    TempDir dir_{"spyne-mivex"};
    std::string logFile_ = dir_.file("stderr.log");
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
};

} // namespace zel::testing
