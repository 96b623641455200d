// The endpoint URL as the transport, the failure texts, the connection check
// and the command-line client all read it.

#include "zel/webservice/Url.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

using webservice::Url;

struct UrlCase
{
    const char* text;
    const char* host;
    int port;
    const char* server;
    const char* problem; // a part of it; "" for none
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.text;
}

class UrlForm : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(UrlForm, GivesHostPortAndProblem)
{
    const UrlCase& c = GetParam();
    const Url url(c.text);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.server(), c.server);
    if (*c.problem)
        EXPECT_NE(url.problem().find(c.problem), std::string::npos) << url.problem();
    else
        EXPECT_EQ(url.problem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlForm,
    ::testing::Values(
        UrlCase{"http://example.org:8080/soap", "example.org", 8080, "example.org:8080", ""},
        // The runtime connects to the scheme's port.
        UrlCase{"http://example.org", "example.org", 80, "example.org:80", ""},
        UrlCase{"HTTPS://example.org/x", "example.org", 443, "example.org:443", ""},
        UrlCase{"https://anna:secret@[::1]:8443", "::1", 8443, "[::1]:8443", ""},
        UrlCase{"http://[::1]", "::1", 80, "[::1]:80", ""},
        UrlCase{"http://host:", "host", 0, "host:0", "it has no port"},
        UrlCase{"127.0.0.1:8080", "127.0.0.1", 8080, "127.0.0.1:8080", "it has no scheme"},
        UrlCase{"ftp://host:21", "host", 21, "host:21", "neither http nor https"},
        UrlCase{"http://:80", "", 80, ":80", "it has no host"},
        UrlCase{"http://[::1:80", "::1:80", 80, "[::1:80]:80", "closing bracket"},
        UrlCase{"http://ho st:80", "ho st", 80, "ho st:80", "no host name has"},
        UrlCase{"http://host:8x", "host", 0, "host:0", "\"8x\" is not a number"},
        UrlCase{"http://host:70000", "host", 70000, "host:70000",
                "port 70000 is not between 1 and 65535"},
        UrlCase{"http://host:0", "host", 0, "host:0", "port 0 is not between"}));

TEST(Url, IsShownWithoutItsAccount)
{
    EXPECT_EQ(Url("https://anna:secret@host:443/p@q").shown(), "https://host:443/p@q");
    EXPECT_EQ(Url("http://host:80/p@q").shown(), "http://host:80/p@q");
    // Also when it is no URL of a known scheme, or lacks the scheme's colon.
    EXPECT_EQ(Url("ftp//anna:secret@host").shown(), "ftp//host");
    EXPECT_EQ(Url("anna:secret@host:80").shown(), "host:80");
}

TEST(Url, TellsHttpsAsTheRuntimeDoes)
{
    EXPECT_TRUE(Url("HTTPS://host").isHttps());
    EXPECT_FALSE(Url("http://host").isHttps());
    EXPECT_TRUE(Url::isHttps("Https://host"));
    EXPECT_FALSE(Url::isHttps("http://host"));
    EXPECT_FALSE(Url::isHttps(nullptr));
}

} // namespace
} // namespace zel::test
