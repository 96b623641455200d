#pragma once

#include <zel/testing/FakeMivex.h>

#include <functional>
#include <string>

namespace zel::testing {

// A FakeMivex in a child process, so that its memory and threads are not
// counted with those of the client under test. `configure` runs in the
// child before it serves. Construct it before this process starts any
// thread (the child is forked); it ends when the object goes, or with this
// process.
class FakeMivexProcess
{
public:
    explicit FakeMivexProcess(std::function<void(FakeMivex&)> configure = {});
    ~FakeMivexProcess();
    FakeMivexProcess(const FakeMivexProcess&) = delete;
    FakeMivexProcess& operator=(const FakeMivexProcess&) = delete;

    std::string url() const { return url_; }

private:
    int pid_ = -1;
    int control_ = -1; // closing it tells the child to stop
    std::string url_;
};

} // namespace zel::testing
