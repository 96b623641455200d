// The pages under /wsdl/ and the service address they name.

#include "CommandLine.h"
#include "ServiceDescriptions.h"

#include <gtest/gtest.h>

namespace zel::mivexd {
namespace {

// The address handed in has to appear in the location attribute in place of the built-in one. The
// schema is named by its bare file name, which a client resolves against the address of the WSDL
// itself.
TEST(ServiceDescriptions, EachWsdlNamesTheEndpointAndImportsItsSchemaBesideIt)
{
    for (const char* service : {"DeviceManager", "Mivex"}) {
        auto page = descriptionPage(std::string("/wsdl/") + service + ".wsdl",
                                    "https://mivex.example:8443/");
        ASSERT_TRUE(page) << service;
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(page->mediaType, "text/xml; charset=utf-8");
        EXPECT_NE(page->body.find("location=\"https://mivex.example:8443/\""), std::string::npos)
            << page->body;
        EXPECT_EQ(page->body.find("127.0.0.1:8080"), std::string::npos) << "the built-in address";
        // Mivex goes with tolvar.xsd, DeviceManager with zdev.xsd. One side of the comparison is
        // made a std::string, as == between two char pointers would compare addresses and not
        // text.
        EXPECT_NE(page->body.find(std::string("schemaLocation=\"")
                                  + (service == std::string("Mivex") ? "tolvar" : "zdev")
                                  + ".xsd\""),
                  std::string::npos);
    }
    // The address goes in as text of an attribute, whatever it holds.
    auto page = descriptionPage("/wsdl/Mivex.wsdl", "http://h/\"><x a=\"&");
    // The quotes, the angle brackets and the ampersand must come out as entities. A bare quote
    // would end the attribute, and what follows it would be read as markup.
    EXPECT_NE(page->body.find("location=\"http://h/&quot;&gt;&lt;x a=&quot;&amp;\""),
              std::string::npos);
}

TEST(ServiceDescriptions, IndexSchemasAndUnknownNames)
{
    for (const char* path : {"/wsdl", "/wsdl/"}) {
        auto index = descriptionPage(path, "http://127.0.0.1:9/");
        ASSERT_TRUE(index);
        EXPECT_EQ(index->mediaType, "text/html; charset=utf-8");
        for (const char* name : {"DeviceManager.wsdl", "Mivex.wsdl", "zdev.xsd", "tolvar.xsd"})
            EXPECT_NE(index->body.find(std::string("href=\"/wsdl/") + name + "\""),
                      std::string::npos)
                << name;
    }
    auto schema = descriptionPage("/wsdl/tolvar.xsd", "http://127.0.0.1:9/");
    ASSERT_TRUE(schema);
    EXPECT_NE(schema->body.find("<simpleType name=\"errorCode\">"), std::string::npos);
    // Below /wsdl/ an unknown name still gives a page, with status 404. Paths outside it, such as
    // /wsdlx, give no page at all, so the two outcomes are checked differently.
    EXPECT_EQ(descriptionPage("/wsdl/../etc/passwd", "x")->status, 404);
    EXPECT_EQ(descriptionPage("/wsdl/mivex.wsdl", "x")->status, 404) << "names are exact";
    EXPECT_FALSE(descriptionPage("/wsdlx", "x"));
    EXPECT_FALSE(descriptionPage("/downloads/Mivex.wsdl", "x"));
}

// A host that is a plain name, an IPv4 address or a bracketed IPv6 address, with or without a
// port, is repeated in the endpoint. Otherwise the address given as the last argument takes its
// place.
TEST(ServiceDescriptions, EndpointTakesAPlainHostHeaderOnly)
{
    struct Case
    {
        const char* host;
        const char* endpoint;
    };
    // Among the refused hosts, 99999 is above the highest port 65535, "host:" has a colon without
    // a port, and "[::1" lacks its closing bracket.
    const Case cases[] = {
        {"mivex.example", "http://mivex.example/"},
        {"mivex.example:8080", "http://mivex.example:8080/"},
        {"10.0.0.5:80", "http://10.0.0.5:80/"},
        {"[::1]:8080", "http://[::1]:8080/"},
        {"", "http://127.0.0.1:4711/"},
        {"host:99999", "http://127.0.0.1:4711/"},
        {"host:", "http://127.0.0.1:4711/"},
        {"user@host", "http://127.0.0.1:4711/"},
        {"host/path", "http://127.0.0.1:4711/"},
        {"a\"><x", "http://127.0.0.1:4711/"},
        {"[::1", "http://127.0.0.1:4711/"},
        {"-host", "http://127.0.0.1:4711/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestEndpoint(false, c.host, "127.0.0.1:4711"), c.endpoint) << c.host;
    // The first argument chooses the scheme: true gives https.
    EXPECT_EQ(requestEndpoint(true, "localhost:8443", "127.0.0.1:8443"), "https://localhost:8443/");
}

TEST(ServiceDescriptions, PublicUrlIsCheckedOnTheCommandLine)
{
    for (const char* good : {"http://mivex.example", "https://mivex.example:8443/soap",
                             "http://[2001:db8::1]:8080/a/b_c-d.e~f%20"})
        EXPECT_EQ(parseCommandLine({"--database", "d.db", "--public-url", good}).serve.publicUrl,
                  good);
    // Each of these breaks one rule: another scheme, no scheme, no host, a user name, a query, a
    // quote in the path, a port that is no number.
    for (const char* bad : {"ftp://mivex.example/", "mivex.example", "http://", "http://u@h/",
                            "http://h/?wsdl", "http://h/\"x", "http://h:port/"}) {
        // Caught by hand and not with EXPECT_THROW, because the message is checked as well as the
        // type.
        try {
            parseCommandLine({"--database", "d.db", "--public-url", bad});
            ADD_FAILURE() << bad << " was taken";
        } catch (const UsageError& e) {
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the message begins with the option's name.
            EXPECT_EQ(std::string(e.what()).rfind("--public-url ", 0), 0u) << e.what();
        }
    }
}

} // namespace
} // namespace zel::mivexd
