#pragma once

#include <zel/testing/TempDir.h>

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zel::testing {

// A real tinyproxy on 127.0.0.1 with an ephemeral port, requiring Basic
// authentication with the given account, allowing CONNECT to every port,
// serving 127.0.0.1 only. Its configuration, pid file and log live in a
// temporary directory. The constructor returns once it accepts connections
// (std::runtime_error, with the log, when it cannot be started); the
// destructor stops it (SIGTERM, then SIGKILL) and reaps the process.
class Tinyproxy
{
public:
    explicit Tinyproxy(std::string user = "proxyuser", std::string password = "proxy-secret");
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The value of a Proxy-Authorization header with this account: "Basic ...".
    std::string authorization() const;
    // What tinyproxy logged so far, for failure messages.
    std::string log() const;

private:
    bool start(std::uint16_t port);
    void stop() noexcept;

    std::string user_;
    std::string password_;
    TempDir directory_{"zel-tinyproxy"};
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// "Basic " + base64(user ":" password).
std::string basicAuthorization(const std::string& user, const std::string& password);

} // namespace zel::testing
