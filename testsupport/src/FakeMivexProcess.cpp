/*
 * Runs a FakeMivex in a forked child and keeps its URL in the parent. One pipe brings the URL
 * back, ended by a newline; the other carries no data, and its closing tells the child to exit.
 */
#include <zel/testing/FakeMivexProcess.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace zel::testing {

FakeMivexProcess::FakeMivexProcess(std::function<void(FakeMivex&)> configure)
{
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("FakeMivexProcess: pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("FakeMivexProcess: fork failed");
    if (pid_ == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        {
            // Built after the fork because fork copies just the calling thread, so a service
            // started earlier would have no threads here. Whatever configure changes stays in the
            // child's memory.
            FakeMivex service;
            if (configure)
                configure(service);
            const std::string url = service.url() + "\n";
            if (::write(fromChild[1], url.data(), url.size()) != static_cast<ssize_t>(url.size()))
                ::_exit(1);
            // Serves until the parent closes its end (or dies).
            char byte;
            while (::read(toChild[0], &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    control_ = toChild[1];
    char c;
    // End of file without any text means that the child ended before reporting its URL.
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n')
        url_ += c;
    ::close(fromChild[0]);
    if (url_.empty())
        throw std::runtime_error("FakeMivexProcess: the service did not start");
}

FakeMivexProcess::~FakeMivexProcess()
{
    ::close(control_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

} // namespace zel::testing
