// A program built against the installed library only, as its README shows:
// it uses Mivex alone, so with --as-needed it links libzel_mivex_client only,
// which must find libzel_core by itself.
#include <zel/mivex/client/Mivex.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// A loopback port that nothing listens on: taken and released again.
static int closedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

int main()
{
    zel::mivex::client::Mivex mivex;
    bool closed = false;
    if (!mivex.setConnectionClosedCb([&closed] { closed = true; }))
        return 1;

    int major = 0;
    if (mivex.getVersionInfo2("Tessamix", &major, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr)
        != -1)
        return 2; // no session yet

    zel::mivex::client::ConnectionParameters parameters;
    parameters.url = "http://127.0.0.1:" + std::to_string(closedPort());
    if (mivex.connect(parameters))
        return 3; // nothing listens there
    mivex.disconnect();

    std::printf("consumer ok\n");
    return closed ? 4 : 0;
}
