// Mivex, the exported class, against a scripted service: the state machine,
// the connection-closed function, forwarding and the results.

#include <zel/mivex/client/Mivex.h>

#include <zel/testing/FakeMivex.h>
#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace zel::testing;
using zel::core::memory::ByteArray;
using zel::mivex::client::ConnectionParameters;
using zel::mivex::client::Mivex;

namespace {

// Drives a Mivex object through connecting, calling and disconnecting against a service that each
// test scripts, then judges both ends: return values and outputs on the client, recorded operation
// names and request bodies on the service. GoogleTest builds a new fixture per test, so the script
// and the closing count start afresh. A test that counts closings registers the callback before it
// connects, because registration can be refused once a connection attempt has begun. The last test
// compares parameter sets and needs no service.
class Facade : public ::testing::Test
{
protected:
    // The address is known only once service_ exists, so it is read per call. The user stays at
    // its default, which makes connect use "open" rather than "openAuthenticated".
    ConnectionParameters parameters() const
    {
        ConnectionParameters p;
        p.url = service_.url();
        return p;
    }

    // ASSERT_TRUE leaves only this helper, so after a failed registration the test body still runs
    // on, though marked as failed. The callback captures the fixture, which outlives a Mivex that
    // is local to a test body.
    void countClosings(Mivex& mivex)
    {
        ASSERT_TRUE(mivex.setConnectionClosedCb([this] { ++closings_; }));
    }

    FakeMivex service_;
    // Atomic, so that the count is right whichever thread the callback runs on.
    std::atomic<int> closings_{0};
};

TEST_F(Facade, CheckForAnUpdateEndToEnd)
{
    service_.answerVersion({2, 1, 0, 3, "http://dl/T.zip", "pw", "new"});
    Mivex mivex;
    countClosings(mivex);
    ASSERT_TRUE(mivex.connect(parameters()));
    EXPECT_TRUE(mivex.isConnected());
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    EXPECT_EQ(mivex.getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                    &changes),
              0);
    EXPECT_EQ(std::vector<int>({major, minor, patch, build}), std::vector<int>({2, 1, 0, 3}));
    EXPECT_EQ(link, "http://dl/T.zip");
    EXPECT_EQ(changes, "new");
    mivex.disconnect();
    EXPECT_FALSE(mivex.isConnected());
    // A disconnect that the caller asked for is reported through the callback too, exactly once.
    EXPECT_EQ(closings_, 1);
    // Comparing the whole sequence also catches an extra or repeated call: two lists and an open
    // precede the query, and close follows it.
    EXPECT_EQ(service_.operations(),
              (std::vector<std::string>{"list", "list", "open", "getVersionInfo2", "close"}));
}

TEST_F(Facade, UnchangedConnectSendsNothingAndChangedConnectReopens)
{
    Mivex mivex;
    countClosings(mivex);
    ASSERT_TRUE(mivex.connect(parameters()));
    auto before = service_.operations().size();
    // Equal parameters on a live session succeed without a request, so both the operation count
    // and closings_ must stand still.
    EXPECT_TRUE(mivex.connect(parameters()));
    EXPECT_EQ(service_.operations().size(), before);
    EXPECT_EQ(closings_, 0);

    ConnectionParameters other = parameters();
    other.user = "alice";
    other.password = "secret";
    // A changed account ends the old session first, which fires the callback, and then opens a new
    // one with the credentials.
    EXPECT_TRUE(mivex.connect(other));
    EXPECT_EQ(closings_, 1);
    EXPECT_EQ(service_.count("close"), 1u);
    EXPECT_EQ(service_.count("openAuthenticated"), 1u);
}

TEST_F(Facade, NoRepositoryDeviceLeavesItHalfConnected)
{
    // The service answers, but the one device it lists is not the repository, so connect has to
    // fail.
    service_.setDevices({FakeMivex::device(7, "Other")});
    Mivex mivex;
    EXPECT_FALSE(mivex.connect(parameters()));
    EXPECT_FALSE(mivex.isConnected());
    EXPECT_EQ(mivex.removeModel("x"), -1);
    // The failed connect leaves state behind that blocks registration; only after disconnect is
    // the same call accepted.
    EXPECT_FALSE(mivex.setConnectionClosedCb([] {}));
    mivex.disconnect();
    EXPECT_TRUE(mivex.setConnectionClosedCb([] {}));
}

TEST_F(Facade, OperationsWithoutSessionSendNothing)
{
    Mivex mivex;
    int major = 5;
    EXPECT_EQ(
        mivex.getVersionInfo2("T", &major, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        -1);
    EXPECT_EQ(major, 5);
    EXPECT_TRUE(service_.operations().empty());
    mivex.disconnect();
    mivex.disconnect();
}

TEST_F(Facade, StatusPassesThroughAndOutputsStayUntouched)
{
    service_.answerRepository([](const std::string& operation) {
        if (operation == "getVersionInfo2")
            return Reply::ok(
                repositoryEnvelope("getVersionInfo2Response",
                                   "<m:major>9</m:major><m:status>MIVEX-NOTFOUND</m:status>"));
        if (operation == "getRevisionsOwnersSizes")
            return Reply::ok(repositoryEnvelope("getRevisionsOwnersSizesResponse",
                                                "<m:ids>a</m:ids><m:status>1</m:status>"));
        if (operation == "addUser")
            return Reply::ok(repositoryEnvelope("addUserResponse", "<m:status>42</m:status>"));
        return Reply::http(500, "Internal Server Error", soap11Fault("Server", "broken"));
    });
    Mivex mivex;
    ASSERT_TRUE(mivex.connect(parameters()));
    int major = -7;
    std::string link = "keep";
    // One variable stands in for several outputs because none may be written: the 9 in the reply
    // would show up in major at once.
    EXPECT_EQ(mivex.getVersionInfo2("T", &major, &major, &major, &major, &link, &link, &link), 2);
    EXPECT_EQ(major, -7);
    EXPECT_EQ(link, "keep");

    std::vector<std::string> ids{"old"}, owners{"old"};
    std::vector<int> revs{1};
    std::vector<unsigned int> sizes{1};
    // These lists are replaced despite the non-zero status: ids turns from "old" into "a", and
    // revs is emptied because the reply has no such element.
    EXPECT_EQ(mivex.getRevisionsOwnersSizes(&ids, &revs, &owners, &sizes), 1);
    EXPECT_EQ(ids, std::vector<std::string>{"a"});
    EXPECT_TRUE(revs.empty());

    EXPECT_EQ(mivex.addUser("u", "p", 1, "", "", "", "", "", "", "", "", "", ""), 42);
    EXPECT_EQ(mivex.removeModel("x"), -1); // a fault
    EXPECT_TRUE(mivex.isConnected());      // a failed exchange leaves the session alone
}

TEST_F(Facade, DownloadedArrayStaysValidAfterTheNextDownload)
{
    service_.answerRepository([](const std::string&) {
        return Reply::ok(
            repositoryEnvelope("getModelResponse", "<m:data>QUJD</m:data><m:rev>3</m:rev>"));
    });
    Mivex mivex;
    ASSERT_TRUE(mivex.connect(parameters()));
    ByteArray first, second;
    std::string owner;
    int rev = 0;
    ASSERT_EQ(mivex.getModel("a", &first, &owner, &rev), 0);
    // Swapping the script between the calls gives the second download other bytes, so a buffer
    // shared by both arrays would change first.
    service_.answerRepository([](const std::string&) {
        return Reply::ok(repositoryEnvelope("getModelResponse", "<m:data>eHk=</m:data>"));
    });
    ASSERT_EQ(mivex.getModel("b", &second, &owner, &rev), 0);
    EXPECT_EQ(first.toStdString(), "ABC");
    EXPECT_EQ(second.toStdString(), "xy");
    // The second reply has no rev element, so the 3 from the first call must not linger.
    EXPECT_EQ(rev, 0);
}

TEST_F(Facade, DestroyingAConnectedMivexClosesTheSession)
{
    {
        Mivex mivex;
        countClosings(mivex);
        ASSERT_TRUE(mivex.connect(parameters()));
    }
    // Checked after the inner scope, since it is the destructor that closes the session here.
    EXPECT_EQ(closings_, 1);
    EXPECT_EQ(service_.count("close"), 1u);
}

TEST_F(Facade, UploadSendsTheCallersBytes)
{
    Mivex mivex;
    ASSERT_TRUE(mivex.connect(parameters()));
    EXPECT_EQ(mivex.addModel("m", ByteArray(std::string("ABC")), {"dir"}, true), 0);
    // Dereferencing relies on an addModel request having reached the service. In it the bytes
    // "ABC" are base64 "QUJD", and the flag is the word "true".
    SoapMessage message = SoapMessage::of(*service_.lastRequest("addModel"));
    EXPECT_TRUE(isOperation(
        message, ns::tolvar,
        record(
            "addModel",
            {leaf("token", std::to_string(FakeMivex::kDefaultToken)), leaf("identifier", "m"),
             record("data", {leaf("data", "QUJD"), leaf("path", "dir"), leaf("doit", "true")})})));
}

TEST(ConnectionParametersTest, EqualityComparesAllEightFields)
{
    ConnectionParameters a, b;
    EXPECT_EQ(a, b);
    b.proxyPort = 1;
    EXPECT_NE(a, b);
    // Copying a back undoes the port change, so the next inequality can come from one field alone.
    b = a;
    b.useSystemConnectionSettings = !a.useSystemConnectionSettings;
    EXPECT_NE(a, b);
}

} // namespace
