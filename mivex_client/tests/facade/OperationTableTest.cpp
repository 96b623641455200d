// The 25 repository operations of Mivex as one table: what each request
// carries, which reply fields reach which outputs, the status passed on, and
// the outputs left alone when the service refuses.

#include <zel/mivex/client/Mivex.h>

#include <zel/testing/FakeMivex.h>
#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace zel::testing;
using zel::core::memory::ByteArray;
using zel::mivex::client::ConnectionParameters;
using zel::mivex::client::Mivex;

namespace {

// Runs every row of one table twice against a scripted service, once with a success status and
// once refused. A row couples a call with the request it must produce, the reply fields that the
// service sends back and a check of the outputs. The fixture opens a session and keeps the reply
// text, which its handler wraps in an envelope for each repository request. A test therefore sets
// the reply first, then invokes the row, and only then looks at the outputs or the last recorded
// request.
constexpr int kToken = 77;

/// Every output an operation may write, preset to values no reply carries.
struct Outputs
{
    int i1 = -99, i2 = -99, i3 = -99, i4 = -99;
    unsigned int u1 = 99;
    std::string s[11] = {"untouched", "untouched", "untouched", "untouched",
                         "untouched", "untouched", "untouched", "untouched",
                         "untouched", "untouched", "untouched"};
    std::vector<std::string> ids{"untouched"}, owners{"untouched"}, users{"untouched"};
    std::vector<int> revs{-99};
    std::vector<unsigned int> sizes{99};
    ByteArray bytes{std::string("untouched")};
};

// One row of the table. Adding an operation means adding a row in cases(); both tests pick it up
// without further code.
struct OperationCase
{
    std::string name;
    // Gets the client and the outputs as arguments, because the rows are built before any fixture
    // exists. The result is the status that the operation returned.
    std::function<int(Mivex&, Outputs&)> invoke;
    std::vector<Expected> request; // children after the token
    std::string reply;             // reply fields before the status
    // Runs after a success. For an operation that writes nothing it is expectNoOutputs.
    std::function<void(const Outputs&)> expectOutputs;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so a
// failure shows the operation's name instead of the raw bytes of the struct.
void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gives the expected children that follow the token; the token itself is the same for all rows and
// is put in front by the test.
std::vector<Expected> tail(std::initializer_list<Expected> children)
{
    return children;
}

// The fields that addUser and modifyUser share, in the order of the request. The values mirror the
// arguments of both calls, role 3 and then "a" to "j", so an argument sent under a neighbour's
// name does not match.
std::vector<Expected> user(const std::string& first)
{
    return {leaf("role", "3"),     leaf("first", first), leaf("last", "b"),     leaf("email", "c"),
            leaf("homepage", "d"), leaf("country", "e"), leaf("zip", "f"),      leaf("city", "g"),
            leaf("address", "h"),  leaf("phone", "i"),   leaf("cellphone", "j")};
}

// Takes a by value and extends that copy, so the elements of a stay in front of those of b and the
// caller's lists are unchanged.
std::vector<Expected> join(std::vector<Expected> a, std::vector<Expected> b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// For operations that only return a status: the presets must still stand after the call.
void expectNoOutputs(const Outputs& o)
{
    EXPECT_EQ(o.i1, -99);
    EXPECT_EQ(o.s[0], "untouched");
}

std::vector<OperationCase> cases()
{
    // The rows below capture path by copy, because they are invoked long after this function has
    // returned and a reference would dangle.
    const std::vector<std::string> path{"a", "b"};
    return {
        {"getVersionInfo2",
         [](Mivex& m, Outputs& o) {
             return m.getVersionInfo2("T", &o.i1, &o.i2, &o.i3, &o.i4, &o.s[0], &o.s[1], &o.s[2]);
         },
         tail({leaf("id", "T")}),
         "<m:major>2</m:major><m:minor>1</m:minor><m:patch>0</m:patch><m:build>3</m:build>"
         "<m:link>L</m:link><m:password>P</m:password><m:changes>C</m:changes>",
         [](const Outputs& o) {
             // The four numbers differ from each other, so outputs filled in the wrong order fail
             // here.
             EXPECT_EQ(std::vector<int>({o.i1, o.i2, o.i3, o.i4}), std::vector<int>({2, 1, 0, 3}));
             // Joining the strings checks values and order together: a swap of link and password
             // would give "PLC".
             EXPECT_EQ(o.s[0] + o.s[1] + o.s[2], "LPC");
         }},
        {"setVersionInfo2",
         [](Mivex& m, Outputs&) { return m.setVersionInfo2("T", 1, 2, 3, 4, "l", "p", "c"); },
         tail({leaf("id", "T"),
               record("data", {leaf("major", "1"), leaf("minor", "2"), leaf("patch", "3"),
                               leaf("build", "4"), leaf("link", "l"), leaf("password", "p"),
                               leaf("changes", "c")})}),
         "", expectNoOutputs},
        {"getContent", [](Mivex& m, Outputs& o) { return m.getContent("obj", &o.bytes); },
         tail({leaf("identifier", "obj")}), "<m:data>QUJD</m:data>",
         [](const Outputs& o) { EXPECT_EQ(o.bytes.toStdString(), "ABC"); }},
        {"setContent", [](Mivex& m, Outputs&) { return m.setContent("obj", "text"); },
         tail({leaf("identifier", "obj"), record("data", {leaf("content", "text")})}), "",
         expectNoOutputs},
        {"getPreview",
         [](Mivex& m, Outputs& o) { return m.getPreview("obj", &o.bytes, &o.i1, &o.u1, &o.s[0]); },
         tail({leaf("identifier", "obj")}),
         "<m:data>eHk=</m:data><m:rev>5</m:rev><m:size>4000000000</m:size><m:owner>o</m:owner>",
         [](const Outputs& o) {
             EXPECT_EQ(o.bytes.toStdString(), "xy");
             EXPECT_EQ(o.i1, 5);
             // 4000000000 is above 2147483647, the largest 32-bit signed value, so it arrives
             // intact only if the size is handled as unsigned.
             EXPECT_EQ(o.u1, 4000000000u);
             EXPECT_EQ(o.s[0], "o");
         }},
        {"getRevisionsOwnersSizes",
         [](Mivex& m, Outputs& o) {
             return m.getRevisionsOwnersSizes(&o.ids, &o.revs, &o.owners, &o.sizes);
         },
         {},
         "<m:ids>a</m:ids><m:ids>b</m:ids><m:revs>1</m:revs><m:owners>x</m:owners><m:sizes>9</"
         "m:sizes>",
         [](const Outputs& o) {
             // The lists are filled independently of each other: two ids arrive with a single
             // revision, owner and size, and none is padded or cut to match.
             EXPECT_EQ(o.ids, (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(o.revs, std::vector<int>{1});
             EXPECT_EQ(o.owners, std::vector<std::string>{"x"});
             EXPECT_EQ(o.sizes, std::vector<unsigned int>{9});
         }},
        {"getModel",
         [](Mivex& m, Outputs& o) { return m.getModel("obj", &o.bytes, &o.s[0], &o.i1); },
         tail({leaf("identifier", "obj")}), "<m:data></m:data><m:rev>2</m:rev><m:owner>w</m:owner>",
         [](const Outputs& o) {
             // An empty data element must clear the array; the preset "untouched" may not survive
             // a successful call.
             EXPECT_EQ(o.bytes.size(), 0u);
             EXPECT_EQ(o.s[0], "w");
             EXPECT_EQ(o.i1, 2);
         }},
        {"addModel",
         [path](Mivex& m, Outputs&) {
             // Each element of path becomes a path leaf of its own, here "a" and then "b", and the
             // flag is sent as "false" rather than left out.
             return m.addModel("obj", ByteArray(std::string("ABC")), path, false);
         },
         tail({leaf("identifier", "obj"),
               record("data", {leaf("data", "QUJD"), leaf("path", "a"), leaf("path", "b"),
                               leaf("doit", "false")})}),
         "", expectNoOutputs},
        {"addModelWithoutBytes",
         [](Mivex& m, Outputs&) { return m.addModel("obj", ByteArray(), {}, true); },
         tail({leaf("identifier", "obj"), record("data", {leaf("doit", "true")})}), "",
         expectNoOutputs},
        {"modifyModel",
         [](Mivex& m, Outputs&) {
             // Unlike addModel, this sends no path: the record holds just the bytes, "xy" as
             // base64 "eHk=", and the flag.
             return m.modifyModel("obj", ByteArray(std::string("xy")), true);
         },
         tail({leaf("identifier", "obj"),
               record("data", {leaf("data", "eHk="), leaf("doit", "true")})}),
         "", expectNoOutputs},
        {"removeModel", [](Mivex& m, Outputs&) { return m.removeModel("obj"); },
         tail({leaf("identifier", "obj")}), "", expectNoOutputs},
        {"moveModel", [path](Mivex& m, Outputs&) { return m.moveModel("obj", path); },
         tail({leaf("identifier", "obj"),
               record("data", {leaf("newParent", "a"), leaf("newParent", "b")})}),
         "", expectNoOutputs},
        {"addDirectory",
         [path](Mivex& m, Outputs&) { return m.addDirectory(path, "en", "", "fr", ""); },
         tail({record("data", {leaf("parent", "a"), leaf("parent", "b"), leaf("en", "en"),
                               leaf("de", ""), leaf("fr", "fr"), leaf("es", "")})}),
         "", expectNoOutputs},
        {"removeDirectory", [path](Mivex& m, Outputs&) { return m.removeDirectory(path); },
         tail({record("data", {leaf("path", "a"), leaf("path", "b")})}), "", expectNoOutputs},
        {"modifyDirectory",
         [path](Mivex& m, Outputs&) { return m.modifyDirectory(path, "1", "2", "3", "4"); },
         tail({record("data", {leaf("path", "a"), leaf("path", "b"), leaf("en", "1"),
                               leaf("de", "2"), leaf("fr", "3"), leaf("es", "4")})}),
         "", expectNoOutputs},
        {"moveDirectory", [path](Mivex& m, Outputs&) { return m.moveDirectory(path, {"z"}); },
         tail({record("data", {leaf("path", "a"), leaf("path", "b"), leaf("newParent", "z")})}), "",
         expectNoOutputs},
        {"getUserList",
         [](Mivex& m, Outputs& o) { return m.getUserList(&o.users); },
         {},
         "<m:user-ids>u1</m:user-ids><m:user-ids>u2</m:user-ids>",
         [](const Outputs& o) {
             EXPECT_EQ(o.users, (std::vector<std::string>{"u1", "u2"}));
         }},
        {"getUser",
         [](Mivex& m, Outputs& o) {
             // The string outputs are passed in the order of the reply fields, first name to
             // cellphone, which the joined comparison below depends on.
             return m.getUser("u", &o.i1, &o.s[0], &o.s[1], &o.s[2], &o.s[3], &o.s[4], &o.s[5],
                              &o.s[6], &o.s[7], &o.s[8], &o.s[9]);
         },
         tail({leaf("user-id", "u")}),
         "<m:role>3</m:role><m:first>a</m:first><m:last>b</m:last><m:email>c</"
         "m:email><m:homepage>d</m:homepage>"
         "<m:country>e</m:country><m:zip>f</m:zip><m:city>g</m:city><m:address>h</"
         "m:address><m:phone>i</m:phone>"
         "<m:cellphone>j</m:cellphone>",
         [](const Outputs& o) {
             EXPECT_EQ(o.i1, 3);
             std::string all;
             for (int i = 0; i < 10; ++i)
                 all += o.s[i];
             // Each field carries a letter of its own, so one comparison finds a missing, repeated
             // or misplaced output.
             EXPECT_EQ(all, "abcdefghij");
         }},
        {"addUser",
         [](Mivex& m, Outputs&) {
             // The password comes before the role in the call and is the first leaf of the data
             // record, ahead of the fields from user().
             return m.addUser("u", "pw", 3, "a", "b", "c", "d", "e", "f", "g", "h", "i", "j");
         },
         tail({leaf("user-id", "u"), record("data", join({leaf("passwd", "pw")}, user("a")))}), "",
         expectNoOutputs},
        {"modifyUser",
         [](Mivex& m, Outputs&) {
             // Takes no password; a change of password has its own operation and its own row.
             return m.modifyUser("u", 3, "a", "b", "c", "d", "e", "f", "g", "h", "i", "j");
         },
         tail({leaf("user-id", "u"), record("data", user("a"))}), "", expectNoOutputs},
        {"setUserPassword", [](Mivex& m, Outputs&) { return m.setUserPassword("u", "old", "new"); },
         tail({leaf("user-id", "u"),
               record("data", {leaf("own-password", "old"), leaf("new-password", "new")})}),
         "", expectNoOutputs},
        {"removeUser", [](Mivex& m, Outputs&) { return m.removeUser("u"); },
         tail({leaf("user-id", "u")}), "", expectNoOutputs},
        {"setTranslation", [](Mivex& m, Outputs&) { return m.setTranslation("k", "de", "Hallo"); },
         tail({leaf("key", "k"), record("data", {leaf("language", "de"), leaf("data", "Hallo")})}),
         "", expectNoOutputs},
        {"setDocumentationSource",
         [](Mivex& m, Outputs&) { return m.setDocumentationSource("4", "n", "f"); },
         tail({leaf("index", "4"), record("data", {leaf("name", "n"), leaf("flags", "f")})}), "",
         expectNoOutputs},
        {"setPelkoItem", [](Mivex& m, Outputs&) { return m.setPelkoItem("i", "PN"); },
         tail({leaf("id", "i"), record("data", {leaf("partnumber", "PN")})}), "", expectNoOutputs},
        {"setPelkoDocu",
         [](Mivex& m, Outputs&) { return m.setPelkoDocu("i", "1", "en", "http://l"); },
         tail(
             {leaf("id", "i"), record("data", {leaf("sourceindex", "1"), leaf("linklanguage", "en"),
                                               leaf("link", "http://l")})}),
         "", expectNoOutputs},
    };
}

// Test names must be unique, yet two rows call addModel. This maps the second row's name back to
// the element name that its request carries.
std::string operationOfCase(const std::string& caseName)
{
    return caseName == "addModelWithoutBytes" ? "addModel" : caseName;
}

// Opens a session before each test, so the rows can invoke their operation at once.
class OperationTable : public ::testing::TestWithParam<OperationCase>
{
protected:
    void SetUp() override
    {
        // Set before connect, so that the session gets a token that the test knows and can expect
        // as the first child of every request.
        service_.setToken(kToken);
        // Installed once: the handler reads replyInner_ afresh for each request, so a later
        // reply() takes effect without another handler. The lock keeps it from reading the text
        // while a test replaces it.
        service_.answerRepository([this](const std::string& operation) {
            std::lock_guard<std::mutex> lock(mutex_);
            return Reply::ok(repositoryEnvelope(repositoryReplyName(operation), replyInner_));
        });
        ConnectionParameters parameters;
        parameters.url = service_.url();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no row is invoked
        // without a session.
        ASSERT_TRUE(mivex_.connect(parameters));
    }

    // Sets the inner fields of the replies to all following repository requests, until the next
    // call.
    void reply(std::string inner)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replyInner_ = std::move(inner);
    }

    // Declared before mivex_ and so destroyed after it: a Mivex that is still connected sends
    // close from its destructor.
    FakeMivex service_;
    Mivex mivex_;
    std::mutex mutex_;
    std::string replyInner_;
};

TEST_P(OperationTable, SendsItsRequestAndWritesItsOutputs)
{
    const OperationCase& c = GetParam();
    // The status goes after the row's own fields. Its name comes back from the call as 0.
    reply(c.reply + "<m:status>MIVEX-SUCCESS</m:status>");
    Outputs outputs;
    ASSERT_EQ(c.invoke(mivex_, outputs), 0);
    c.expectOutputs(outputs);

    // Picks the newest request by index, so nothing else may be sent between the invocation and
    // this line.
    SoapMessage request =
        SoapMessage::of(service_.service().request(service_.service().requestCount() - 1));
    // The expected tree is the operation, the token and then the row's own children. For
    // removeUser that means token 77 followed by user-id "u".
    EXPECT_TRUE(isOperation(
        request, ns::tolvar,
        record(operationOfCase(c.name), join({leaf("token", std::to_string(kToken))}, c.request))));
}

TEST_P(OperationTable, PassesTheStatusOnAndLeavesOutputsAloneOnRefusal)
{
    const OperationCase& c = GetParam();
    // The refusal carries the same fields as the success did. Untouched outputs thus show that the
    // library held values back, not that there were none to write.
    reply(c.reply + "<m:status>MIVEX-NOTFOUND</m:status>");
    Outputs outputs;
    ASSERT_EQ(c.invoke(mivex_, outputs), 2);
    // The one exception. Its row's success check applies here too, and the return skips the
    // comparisons with the presets below, which its users and bytes alone would not need.
    if (c.name == "getRevisionsOwnersSizes") {
        c.expectOutputs(outputs); // replaced whatever the status
        return;
    }
    // A fresh object supplies the presets, so they are written down in one place only.
    const Outputs untouched;
    EXPECT_EQ(outputs.i1, untouched.i1);
    EXPECT_EQ(outputs.u1, untouched.u1);
    EXPECT_EQ(outputs.s[0], untouched.s[0]);
    // The last string that getUser fills; together with s[0] it covers both ends of its list.
    EXPECT_EQ(outputs.s[9], untouched.s[9]);
    EXPECT_EQ(outputs.users, untouched.users);
    EXPECT_EQ(outputs.bytes, untouched.bytes);

    // A numeric status is passed on as it is, while the named one above became 2. The used outputs
    // can serve again because only the return value counts now.
    reply(c.reply + "<m:status>117</m:status>");
    EXPECT_EQ(c.invoke(mivex_, outputs), 117);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, which limits what a row may be called.
INSTANTIATE_TEST_SUITE_P(Mivex, OperationTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
