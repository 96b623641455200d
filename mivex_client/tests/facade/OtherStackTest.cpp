// The library against a service made with another SOAP stack (spyne): its
// own prefixes and declarations, HTTP/1.0 and a closed connection after
// every reply. Every reply it writes must also fit the generated schemas,
// or the test proves nothing about them.

#include <zel/mivex/client/Mivex.h>

#include <zel/testing/RecordingRelay.h>
#include <zel/testing/SpyneMivex.h>
#include <zel/testing/WireSchemas.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using zel::core::memory::ByteArray;
using zel::mivex::client::ConnectionParameters;
using zel::mivex::client::Mivex;
using zel::testing::RecordingRelay;
using zel::testing::SpyneMivex;

namespace {

// Runs the library against a service built on spyne. The first test puts a recording relay between
// the two, and once the session is over it checks each recorded reply against the schemas and
// collects the operation names. Those names are cut from the raw request: the text after "Body><"
// up to a blank, slash or '>', less its prefix, so "Body><m:list/>" gives "list" and a body
// without that marker gives an empty name. The other tests connect directly and cover refused
// accounts, anonymous use and SOAP 1.2.
std::string operationOf(const std::string& body)
{
    auto start = body.find("Body><");
    if (start == std::string::npos)
        return {};
    start += 6;
    // A colon counts only when it comes before the end of the name. In "<list xmlns:m=" the first
    // colon lies beyond it, belongs to the declaration, and the name is kept whole.
    auto colon = body.find(':', start);
    auto end = body.find_first_of(" />", start);
    return body.substr(colon < end ? colon + 1 : start, end - (colon < end ? colon + 1 : start));
}

TEST(SpyneService, LibraryReadsEveryReply)
{
    // A session time-out of 2 s: the keep-alive goes out within a second.
    SpyneMivex service(2);
    // The library is given the relay's address instead of the service's, so that every exchange is
    // recorded on its way.
    RecordingRelay relay(static_cast<std::uint16_t>(service.port()));
    std::set<std::string> operations;
    {
        Mivex mivex;
        int closings = 0;
        ASSERT_TRUE(mivex.setConnectionClosedCb([&] { ++closings; }));
        ConnectionParameters parameters;
        parameters.url = relay.url();
        parameters.user = "anna";
        parameters.password = "anna-demo";
        ASSERT_TRUE(mivex.connect(parameters)) << service.log();

        int major = 0, minor = 0, patch = 0, build = 0;
        std::string link, password, changes;
        EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link,
                                        &password, &changes),
                  0);
        EXPECT_EQ(std::vector<int>({major, minor, patch, build}),
                  std::vector<int>({1, 1, 0, 20100301}));
        EXPECT_EQ(link, "http://127.0.0.1:8080/downloads/Tessamix-1.1.0.zip");
        EXPECT_EQ(password, "");
        EXPECT_EQ(changes, "Tessamix 1.1.0 from spyne: faster model import");
        // The variables of the first query are reused, as only the status matters for an unknown
        // name.
        EXPECT_EQ(mivex.getVersionInfo2("Other", &major, &minor, &patch, &build, &link, &password,
                                        &changes),
                  2)
            << "MIVEX-NOTFOUND";

        ByteArray model;
        std::string owner;
        int rev = 0;
        EXPECT_EQ(mivex.getModel("gear", &model, &owner, &rev), 0);
        // The length has to be given because the first byte is zero, where a plain C string would
        // end: 3 bytes, 12 characters of text and 2 bytes make 17.
        EXPECT_EQ(model.toStdString(), std::string("\x00\x01\x02 gear model \xfe\xff", 17));
        EXPECT_EQ(owner, "anna");
        EXPECT_EQ(rev, 3);
        EXPECT_EQ(mivex.getModel("none", &model, &owner, &rev), 2);

        std::vector<std::string> ids, owners;
        std::vector<int> revs;
        std::vector<unsigned int> sizes;
        EXPECT_EQ(mivex.getRevisionsOwnersSizes(&ids, &revs, &owners, &sizes), 0);
        EXPECT_EQ(ids, (std::vector<std::string>{"gear", "bolt", "caf\xe9"}))
            << "text arrives as ISO 8859-1 bytes";
        EXPECT_EQ(revs, (std::vector<int>{3, 1, 2}));
        EXPECT_EQ(owners, (std::vector<std::string>{"anna", "ben", "anna"}));
        // 17 is the length of the model downloaded above, and 4000000000 fits an unsigned 32-bit
        // integer but not a signed one.
        EXPECT_EQ(sizes, (std::vector<unsigned int>{17, 10, 4000000000u}));

        // The keep-alive thread confirms the session on its own.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Decided by the first keepAlive in the recording: true if it was answered with 200, false
        // if it failed or has not been sent yet.
        auto keptAlive = [&] {
            for (const auto& exchange : relay.exchanges())
                if (operationOf(exchange.request.body) == "keepAlive")
                    return exchange.response.status == 200;
            return false;
        };
        // Looks every 50 ms and stops as soon as the exchange is there; the ten seconds are only
        // spent when none arrives.
        while (!keptAlive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(keptAlive());
        EXPECT_TRUE(mivex.isConnected());
        mivex.disconnect();
        EXPECT_EQ(closings, 1);
    }

    // Read after the inner scope has ended the session, so that close is among the exchanges.
    for (const auto& exchange : relay.exchanges()) {
        operations.insert(operationOf(exchange.request.body));
        EXPECT_TRUE(zel::testing::isValidWireReply(exchange.response))
            << "spyne's reply to " << operationOf(exchange.request.body);
    }
    // The set folds repeated calls into one name. Equality fails on a missing operation, an
    // unexpected one, or an empty name from a body that could not be read.
    EXPECT_EQ(operations,
              (std::set<std::string>{"list", "openAuthenticated", "getVersionInfo2", "getModel",
                                     "getRevisionsOwnersSizes", "keepAlive", "close"}));
}

TEST(SpyneService, AnonymousSessionAndItsFaults)
{
    SpyneMivex service;
    Mivex mivex;
    ConnectionParameters parameters;
    parameters.url = service.url();
    parameters.user = "anna";
    parameters.password = "wrong";
    EXPECT_FALSE(mivex.connect(parameters)) << "spyne's fault refuses the account";
    // The same object connects again after the refusal, without a disconnect in between. With no
    // user it asks for an anonymous session.
    parameters.user.clear();
    parameters.password.clear();
    ASSERT_TRUE(mivex.connect(parameters)) << service.log();
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                    &changes),
              0);
    EXPECT_EQ(build, 20100301);
}

TEST(SpyneService, LibraryReadsSoap12RepliesAndFaults)
{
    // The first argument is the session time-out in seconds; the second makes the service reply in
    // SOAP 1.2.
    SpyneMivex service(60, SpyneMivex::Replies::Soap12);
    Mivex mivex;
    ConnectionParameters parameters;
    parameters.url = service.url();
    parameters.user = "anna";
    parameters.password = "bad-pw";
    EXPECT_FALSE(mivex.connect(parameters)) << "a SOAP 1.2 fault refuses the account";
    // A refusal alone is not enough: the service's own words must come through, which shows that
    // the fault's text was read from its SOAP 1.2 form.
    EXPECT_NE(mivex.lastFailure().text().find("wrong user or password"), std::string::npos)
        << mivex.lastFailure().text();
    parameters.password = "anna-demo";
    ASSERT_TRUE(mivex.connect(parameters)) << mivex.lastFailure().text() << service.log();
    std::vector<std::string> ids, owners;
    std::vector<int> revs;
    std::vector<unsigned int> sizes;
    EXPECT_EQ(mivex.getRevisionsOwnersSizes(&ids, &revs, &owners, &sizes), 0);
    EXPECT_EQ(ids, (std::vector<std::string>{"gear", "bolt", "caf\xe9"}));
    ByteArray model;
    std::string owner;
    int rev = 0;
    EXPECT_EQ(mivex.getModel("gear", &model, &owner, &rev), 0);
    // The same 17 bytes that the first test compares one by one.
    EXPECT_EQ(model.size(), 17u);
}

} // namespace
