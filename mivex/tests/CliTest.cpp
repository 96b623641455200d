// Runs the mivex program as a process against a fake service and checks what
// it sends, prints and returns.

#include <zel/testing/EnvVarGuard.h>
#include <zel/testing/FakeMivex.h>
#include <zel/testing/Process.h>
#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>
#include <zel/testing/TempDir.h>
#include <zel/testing/TestCertificates.h>

#include <gtest/gtest.h>

#include <cctype>
#include <utility>

namespace zel::mivex::cli::test {
namespace {

using zel::testing::base64;
using zel::testing::FakeMivex;
using zel::testing::ProcessOptions;
using zel::testing::ProcessResult;
using zel::testing::runProcess;
using zel::testing::withInput;

using Words = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

/// The repository device the fake lists; its time-out is long enough that
/// no keep-alive falls into a run of the program.
constexpr int kDeviceId = 3;
// Shared by the tests of the fixture, whose SetUp announces it. The last argument is the time-out
// in seconds; the keep-alive test sets a device with 1 instead.
const zel::testing::DeviceDescription kRepository = FakeMivex::device(kDeviceId, "Mivex", 600);

/// An element in compact form: "name=text" for a leaf, "name(child;child)"
/// for a record. Only the operation element's namespace is looked at by the
/// fake: the namespaces inside are the client library's business and are
/// tested there.
std::string compact(pugi::xml_node node)
{
    // A node without child elements counts as a leaf, so an empty element still shows up, as in
    // "de=".
    const auto children = zel::testing::children(node);
    const std::string name = zel::testing::localName(node);
    if (children.empty())
        return name + "=" + zel::testing::text(node);
    std::string inner;
    // The children keep their order in the document, so an expected string fixes the order of the
    // fields as well. A data element with "A" in en and nothing in de becomes "data(en=A;de=)".
    for (const auto& child : children)
        inner += (inner.empty() ? "" : ";") + compact(child.node);
    return name + "(" + inner + ")";
}

/// The first request of this operation; an empty one when none arrived.
zel::testing::Request httpRequestOf(const FakeMivex& fake, const std::string& operation)
{
    // The empty substitute lets a test go on to a readable failed comparison instead of reading
    // through an absent request.
    return fake.firstRequest(operation).value_or(zel::testing::Request{});
}

/// The children of the first request of this operation in compact form,
/// joined by ";"; empty when there is none.
std::string requestOf(const FakeMivex& fake, const std::string& operation)
{
    const auto request = fake.firstRequest(operation);
    if (!request)
        return {};
    // The message owns the document that the nodes point into.
    const zel::testing::SoapMessage message = zel::testing::SoapMessage::of(*request);
    // The operation element's own name is left out, unlike in compact(), because the caller asked
    // for the request by that name.
    std::string inner;
    for (const auto& child : zel::testing::children(message.operation()))
        inner += (inner.empty() ? "" : ";") + compact(child.node);
    return inner;
}

// The reply for the operations that return nothing but their status.
const Fields success = {{"status", "MIVEX-SUCCESS"}};

/// Every byte value once.
std::string allBytes()
{
    // Contains the zero byte, both line end characters and the bytes above 127, which a step that
    // treats data as text would cut, convert or reject.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// Runs the real program as a child process against a fake service. Each test gets a fixture of its
// own and with it a fake that has not recorded any request yet.
class MivexProgram : public ::testing::Test
{
protected:
    /// mivex --url <fake> WORDS...
    ProcessResult run(const Words& words, const ProcessOptions& options = {})
    {
        // The fake's URL comes first, so the words of a test follow in their own order. They may
        // hold another --url, as some usage cases do; the messages expected there name that second
        // one.
        Words arguments{"--url", fake.url()};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return runProcess(MIVEX_PROGRAM, arguments, options);
    }

    // Belongs to the fixture, so it is there before run passes on its URL and stays for the checks
    // on its requests after the program has ended.
    FakeMivex fake;

private:
    // The default for the whole fixture; a test that calls setDevices again replaces this list.
    void SetUp() override { fake.setDevices({kRepository}); }
};

// ---------------------------------------------------------------------------
// Every operation: its arguments in the request, its reply on standard output.

struct OperationCase
{
    // The operation comes first, because its name also serves as the test name and selects the
    // request to compare.
    Words words;
    // Holds the bytes to upload or the password lines, and is empty for the operations that read
    // neither.
    std::string input;   // standard input
    // A path gives one element for each entry: "models/new" becomes "path=models;path=new", and
    // the empty path of addDirectory gives none. Booleans are sent in words, so "0" becomes
    // "doit=false".
    std::string request; // the request's children in compact form
    // A success may be written as "MIVEX-SUCCESS", as "0" or not at all, as in
    // getRevisionsOwnersSizes; the table has all three.
    Fields reply;
    // The whole of standard output. Downloads show the bytes alone, and lists of the same length
    // are printed side by side, one row a line with tabs between the columns.
    std::string out;
};

// GoogleTest calls this to describe a failing case; without it the structure would be shown as raw
// bytes.
void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.words.front();
}

class EveryOperation : public MivexProgram, public ::testing::WithParamInterface<OperationCase>
{
};

TEST_P(EveryOperation, SendsItsArgumentsAndPrintsItsOutputs)
{
    const OperationCase& c = GetParam();
    // The reply has to be in place before run, which returns only when the program has ended.
    fake.answerRepository(c.reply);
    const ProcessResult result = run(c.words, withInput(c.input));

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Holds although --quiet is not given: the progress display that the program then sets up
    // leaves nothing in the captured stream.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
    const std::string& operation = c.words.front();
    // The complete conversation in its order. A repeated request or a keep-alive in between would
    // break the comparison, which is why the device has a long time-out.
    EXPECT_EQ(fake.operations(), (Words{"list", "list", "open", operation, "close"}));
    // The body is added on a mismatch, because the compact form leaves out namespaces and
    // attributes.
    EXPECT_EQ(requestOf(fake, operation), c.request) << httpRequestOf(fake, operation).body;
}

// The expected operation requests in the table begin with this field: the program has to send the
// session's token ahead of its arguments.
const std::string tokenField = "token=" + std::to_string(FakeMivex::kDefaultToken);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, EveryOperation, ::testing::Values(
    OperationCase{{"getVersionInfo2", "Tessamix"}, "",
        tokenField + ";id=Tessamix",
        {{"major", "2"}, {"minor", "1"}, {"patch", "0"}, {"build", "415"}, {"link", "http://dl/t.exe"},
         {"password", "pw"}, {"changes", "faster & <smaller>"}, {"status", "MIVEX-SUCCESS"}},
        "major: 2\nminor: 1\npatch: 0\nbuild: 415\nlink: http://dl/t.exe\npassword: pw\n"
        "changes: faster & <smaller>\n"},
    OperationCase{{"setVersionInfo2", "Tessamix", "2", "-1", "0", "415", "http://dl", "pw", "fixes"}, "",
        tokenField + ";id=Tessamix;data(major=2;minor=-1;patch=0;build=415;link=http://dl;"
                     "password=pw;changes=fixes)",
        success, ""},
    OperationCase{{"getContent", "obj1"}, "",
        tokenField + ";identifier=obj1", {{"data", base64("hello")}, {"status", "MIVEX-SUCCESS"}},
        "hello"},
    OperationCase{{"setContent", "obj1", "some text"}, "",
        tokenField + ";identifier=obj1;data(content=some text)", success, ""},
    OperationCase{{"getPreview", "obj1"}, "",
        tokenField + ";identifier=obj1",
        {{"data", base64("preview")}, {"rev", "3"}, {"size", "7"}, {"owner", "bob"}, {"status", "0"}},
        "preview"},
    OperationCase{{"getRevisionsOwnersSizes"}, "",
        tokenField,
        {{"ids", "a"}, {"ids", "b"}, {"revs", "1"}, {"revs", "2"}, {"owners", "x"}, {"owners", "y"},
         {"sizes", "10"}, {"sizes", "4294967295"}},
        "a\t1\tx\t10\nb\t2\ty\t4294967295\n"},
    OperationCase{{"getModel", "m1"}, "",
        tokenField + ";identifier=m1",
        {{"data", base64("model")}, {"rev", "5"}, {"owner", "al"}, {"status", "MIVEX-SUCCESS"}},
        "model"},
    OperationCase{{"addModel", "m1", "models/new", "true"}, "model-bytes",
        tokenField + ";identifier=m1;data(data=" + base64("model-bytes") + ";path=models;path=new;doit=true)",
        success, ""},
    OperationCase{{"modifyModel", "m1", "0"}, "xyz",
        tokenField + ";identifier=m1;data(data=" + base64("xyz") + ";doit=false)", success, ""},
    OperationCase{{"removeModel", "m1"}, "", tokenField + ";identifier=m1", success, ""},
    OperationCase{{"moveModel", "m1", "archive/old"}, "",
        tokenField + ";identifier=m1;data(newParent=archive;newParent=old)", success, ""},
    OperationCase{{"addDirectory", "", "Tools", "Werkzeuge", "Outils", "Herramientas"}, "",
        tokenField + ";data(en=Tools;de=Werkzeuge;fr=Outils;es=Herramientas)", success, ""},
    OperationCase{{"removeDirectory", "models/old"}, "",
        tokenField + ";data(path=models;path=old)", success, ""},
    OperationCase{{"modifyDirectory", "models/tools", "A", "", "C", "D"}, "",
        tokenField + ";data(path=models;path=tools;en=A;de=;fr=C;es=D)", success, ""},
    OperationCase{{"moveDirectory", "models/old", "archive"}, "",
        tokenField + ";data(path=models;path=old;newParent=archive)", success, ""},
    OperationCase{{"getUserList"}, "",
        tokenField, {{"user-ids", "alice"}, {"user-ids", "bob"}, {"status", "MIVEX-SUCCESS"}},
        "alice\nbob\n"},
    OperationCase{{"getUser", "alice"}, "",
        tokenField + ";user-id=alice",
        {{"role", "2"}, {"first", "Alice"}, {"last", "Smith"}, {"email", "a@example.org"},
         {"homepage", "http://a.example"}, {"country", "DE"}, {"zip", "10115"}, {"city", "Berlin"},
         {"address", "Street 1"}, {"phone", "030 1"}, {"cellphone", "0170 2"}, {"status", "MIVEX-SUCCESS"}},
        "role: 2\nfirst: Alice\nlast: Smith\nemail: a@example.org\nhomepage: http://a.example\n"
        "country: DE\nzip: 10115\ncity: Berlin\naddress: Street 1\nphone: 030 1\ncellphone: 0170 2\n"},
    OperationCase{{"addUser", "carol", "1", "Carol", "King", "c@x.org", "http://c.org", "DE",
                   "12345", "Berlin", "Street 1", "030", "0170", "--password-stdin"}, "s3cret\n",
        tokenField + ";user-id=carol;data(passwd=s3cret;role=1;first=Carol;last=King;email=c@x.org;"
                     "homepage=http://c.org;country=DE;zip=12345;city=Berlin;address=Street 1;"
                     "phone=030;cellphone=0170)",
        success, ""},
    OperationCase{{"modifyUser", "carol", "2", "Carol", "King", "c@x.org", "", "DE", "12345",
                   "Berlin", "Street 2", "030", "0170"}, "",
        tokenField + ";user-id=carol;data(role=2;first=Carol;last=King;email=c@x.org;homepage=;"
                     "country=DE;zip=12345;city=Berlin;address=Street 2;phone=030;cellphone=0170)",
        success, ""},
    OperationCase{{"setUserPassword", "carol", "--password-stdin"}, "old\nnew\n",
        tokenField + ";user-id=carol;data(own-password=old;new-password=new)", success, ""},
    OperationCase{{"removeUser", "carol"}, "", tokenField + ";user-id=carol", success, ""},
    OperationCase{{"setTranslation", "greeting", "de", "Hallo"}, "",
        tokenField + ";key=greeting;data(language=de;data=Hallo)", success, ""},
    OperationCase{{"setDocumentationSource", "3", "manual", "pdf"}, "",
        tokenField + ";index=3;data(name=manual;flags=pdf)", success, ""},
    OperationCase{{"setPelkoItem", "item7", "PN-1"}, "",
        tokenField + ";id=item7;data(partnumber=PN-1)", success, ""},
    OperationCase{{"setPelkoDocu", "item7", "2", "en", "http://doc"}, "",
        tokenField + ";id=item7;data(sourceindex=2;linklanguage=en;link=http://doc)", success, ""}),
    [](const auto& info) { return info.param.words.front(); });
// clang-format on

// ---------------------------------------------------------------------------
// Exit statuses

struct StatusCase
{
    // Either a name or a bare number; the program has to understand both.
    std::string status; // as the reply writes it
    int exitStatus;
    std::string err;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.status;
}

/// "NOTFOUND" for "MIVEX-NOTFOUND", "Number42" for "42".
std::string nameOfStatus(const std::string& status)
{
    // Names of parameterized tests may hold only letters, digits and underscores, so the part with
    // the hyphen is cut off, and a bare number gets a word in front.
    const std::string literal = "MIVEX-";
    return status.rfind(literal, 0) == 0 ? status.substr(literal.size()) : "Number" + status;
}

class ServiceStatus : public MivexProgram, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(ServiceStatus, BecomesTenPlusTheStatusWithItsNameOnStandardError)
{
    // The reply carries outputs too; a refusal must not print them.
    fake.answerRepository({{"role", "9"}, {"first", "Eve"}, {"status", GetParam().status}});
    // The command is the same for all cases; only the reply differs.
    const ProcessResult result = run({"getUser", "eve"});
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus);
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.out, "");
}

// NOTFOUND is status 2 and gives 10 + 2 = 12. The bare 7 is reported by its name all the same,
// while 42 has none and stays a number. A sum that does not fit the range of exit statuses becomes
// 125.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceStatus,
    ::testing::Values(
        StatusCase{"MIVEX-DATABASEERROR", 11, "mivex: getUser: MIVEX-DATABASEERROR (status 1)\n"},
        StatusCase{"MIVEX-NOTFOUND", 12, "mivex: getUser: MIVEX-NOTFOUND (status 2)\n"},
        StatusCase{"MIVEX-ACCESSDENIED", 15, "mivex: getUser: MIVEX-ACCESSDENIED (status 5)\n"},
        StatusCase{"7", 17, "mivex: getUser: MIVEX-FORMATERROR (status 7)\n"},
        StatusCase{"42", 52, "mivex: getUser: status 42\n"},
        // 10 + 246 would wrap around to 0, success
        StatusCase{"246", 125, "mivex: getUser: status 246\n"}),
    [](const auto& info) { return nameOfStatus(info.param.status); });

// One way for the session or the exchange to fail: what the fake is made to do, and what the
// program must return and say.
struct FailureCase
{
    // Becomes the test name, so it may hold only letters, digits and underscores.
    const char* name;
    // Takes the fake as a parameter because the table is built before a fixture, and with it a
    // fake, exists.
    std::function<void(FakeMivex&)> arrange;
    int exitStatus;  // 200 + the number of the failure's kind
    std::string err; // "{url}" and "{server}" stand for the fake's URL and host:port
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Puts the address of a running fake into an expected message. The port is not known when the
// table is written, hence the placeholders.
std::string filledIn(std::string text, const std::string& url)
{
    // Steps over the scheme and its two slashes. Everything up to the end is taken as host and
    // port, so the URL must have no path.
    const std::string server = url.substr(url.find("//") + 2);
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{url}", url}, {"{server}", server}}) {
        // The search goes on behind the inserted text, so a value that contained its own key could
        // not keep the loop going forever.
        for (auto at = text.find(key); at != std::string::npos;
             at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// The beginning of the messages for failures before a session exists; the program writes the
// operation's name there once it is connected.
const std::string noSession = "mivex: cannot open a session on {url}: ";

class NoSessionOrFailedExchange : public MivexProgram,
                                  public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(NoSessionOrFailedExchange, ExitsWithTheStatusOfTheCauseAndNamesIt)
{
    // Runs after SetUp, so a device list set by the case replaces the default one.
    GetParam().arrange(fake);
    const ProcessResult result = run({"getUser", "eve"});
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus);
    // Compared as a whole, so a missing hint line or an additional one fails the test too.
    EXPECT_EQ(result.err, filledIn(GetParam().err, fake.url()));
    EXPECT_EQ(result.out, "");
}

// The first two cases fail while the session is being opened, the last two during the operation.
// The same kind of answer therefore has two statuses: a SOAP fault gives 216 when it refuses the
// session and 220 when it answers the operation.
INSTANTIATE_TEST_SUITE_P(
    Table, NoSessionOrFailedExchange,
    ::testing::Values(
        FailureCase{"NoMivexDevice",
                    [](FakeMivex& f) { f.setDevices({FakeMivex::device(kDeviceId, "Printer")}); },
                    215,
                    noSession + "{server} offers no \"Mivex\" device; it lists id "
                        + std::to_string(kDeviceId)
                        + ", type \"Printer\", time-out 60 s\n"
                          "mivex: hint: the service offers no repository device: is it a Mivex "
                          "repository?\n"},
        FailureCase{"SessionRefused",
                    [](FakeMivex& f) { f.refuseSessions("Server", "access denied"); }, 216,
                    noSession
                        + "the service refused an anonymous session ({server} answered with a SOAP "
                          "fault: access denied)\n"
                          "mivex: hint: check the user name (--user) and the password\n"},
        FailureCase{"Fault",
                    [](FakeMivex& f) {
                        // The fault arrives with HTTP status 500, yet the message must give the
                        // fault's own text. Only an error answer without a fault, such as the 404
                        // below, is reported by its HTTP status.
                        f.answerRepository(zel::testing::Reply::http(
                            500, "Internal Server Error",
                            zel::testing::soap11Fault("Server", "database on fire")));
                    },
                    220, "mivex: getUser: {server} answered with a SOAP fault: database on fire\n"},
        FailureCase{
            "HttpError",
            [](FakeMivex& f) { f.answerRepository(zel::testing::Reply::http(404, "Not Found")); },
            213,
            "mivex: getUser: {server} answered HTTP 404 Not Found\n"
            "mivex: hint: the web server refused the request: check the URL and the server's "
            "log\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MivexProgram, ExitsWithTheStatusOfARefusedConnectionWhenNothingListens)
{
    std::string url;
    {
        // Takes a free port and gives it up again at the end of the block, which leaves a
        // well-formed URL on which nothing listens.
        zel::testing::FakeService gone;
        url = gone.url();
    }
    // Calls runProcess directly, because run would add the URL of the fixture's fake, which does
    // listen.
    const ProcessResult result = runProcess(MIVEX_PROGRAM, {"--url", url, "getUserList"});
    EXPECT_EQ(result.exitStatus, 204);
    // The last colon is the one before the port; the scheme has a colon as well.
    const std::string port = url.substr(url.rfind(':') + 1);
    EXPECT_EQ(result.err, filledIn(noSession
                                       + "{server} refused the connection: nothing accepts "
                                         "connections on port "
                                       + port
                                       + "\n"
                                         "mivex: hint: check that the service runs and the port "
                                         "in --url\n",
                                   url));
}

struct UsageCase
{
    Words words;
    // Only the modifyModel case supplies input: its wrong boolean is refused even though the bytes
    // are there.
    std::string input;
    // Without the leading "mivex: " and the line end, which the test adds.
    std::string err;
};

// Prints all the words, because several cases begin with the same one, such as --url.
void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.words);
}

/// The words as a test name: letters and digits kept, every other run of
/// characters one underscore.
std::string nameOfWords(const Words& words)
{
    std::string name;
    for (const std::string& word : words) {
        for (const char c : word) {
            // The cast is needed because isalnum is defined only for values of unsigned char and
            // EOF, while a plain char may be negative.
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        // The end of a word separates too, so that "a", "b" and the single word "ab" get different
        // names.
        if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    // A test name cannot be empty, which the case without words would otherwise cause. Names must
    // also be unique within the table: two cases that differ only in punctuation would clash.
    return name.empty() ? "NoWords" : name;
}

class WrongUsage : public MivexProgram, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(WrongUsage, ExitsWithTwoBeforeAnyTraffic)
{
    // run still puts the fake's URL in front, so even the case without words starts the program
    // with an option but no operation.
    const ProcessResult result = run(GetParam().words, withInput(GetParam().input));
    EXPECT_EQ(result.exitStatus, 2);
    // The full comparison also shows what a message leaves out: a URL given with an account is
    // quoted without the user name and password, and surplus arguments of addUser are counted, not
    // repeated.
    EXPECT_EQ(result.err, "mivex: " + GetParam().err + "\n");
    EXPECT_EQ(result.out, "");
    // Refusals must come before the first request, even for a file that cannot be opened:
    // certificates and input files are read before the program connects.
    EXPECT_EQ(fake.service().requestCount(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, WrongUsage, ::testing::Values(
    UsageCase{{}, "", "no operation given; see 'mivex --help'"},
    UsageCase{{"getVersion"}, "",
              "unknown operation 'getVersion' (did you mean getVersionInfo2?); see 'mivex --help'"},
    UsageCase{{"getuserlist"}, "",
              "unknown operation 'getuserlist' (did you mean getUserList?); see 'mivex --help'"},
    UsageCase{{"removeUsr", "x"}, "",
              "unknown operation 'removeUsr' (did you mean removeUser?); see 'mivex --help'"},
    UsageCase{{"frobnicate"}, "", "unknown operation 'frobnicate'; see 'mivex --help'"},
    UsageCase{{"-x", "getUserList"}, "", "unknown option -x; see 'mivex --help'"},
    UsageCase{{"--jsn", "getUserList"}, "", "unknown option --jsn (did you mean --json?); see 'mivex --help'"},
    UsageCase{{"addUser", "carol", "s3cret", "1", "C", "K", "c@x.org", "", "DE", "1", "B", "S", "0", "0"}, "",
              "addUser takes 12 arguments (userId role first last email homepage country zip city "
              "address phone cellphone), got 13; see 'mivex addUser --help'"},
    UsageCase{{"setUserPassword", "carol"}, "",
              "--password-stdin is needed: there is no terminal to ask for the password on"},
    UsageCase{{"--url", "ftp://x", "getUserList"}, "", "--url: 'ftp://x' does not begin with http://HOST or https://HOST"},
    UsageCase{{"--url", "ftp://carol:s3cret@x", "getUserList"}, "",
              "--url: 'ftp://x' does not begin with http://HOST or https://HOST"},
    UsageCase{{"--url", "carol:s3cret@x:8080", "getUserList"}, "",
              "--url: 'x:8080' does not begin with http://HOST or https://HOST"},
    UsageCase{{"--ca-file", "/nonexistent/ca.pem", "getUserList"}, "",
              "--ca-file /nonexistent/ca.pem: No such file or directory"},
    UsageCase{{"--verbse", "getUserList"}, "", "unknown option --verbse (did you mean --verbose?); see 'mivex --help'"},
    UsageCase{{"getUser"}, "", "getUser takes 1 argument (userId), got 0; see 'mivex getUser --help'"},
    UsageCase{{"getUserList", "x"}, "", "getUserList takes no arguments, got 1; see 'mivex getUserList --help'"},
    UsageCase{{"modifyModel", "m", "yes"}, "x", "argument doit: 'yes' is not a boolean (true, false, 1 or 0)"},
    UsageCase{{"setVersionInfo2", "T", "1", "2", "3", "4x", "l", "p", "c"}, "",
              "argument build: '4x' is not a whole number from -2147483648 to 2147483647"},
    UsageCase{{"removeDirectory", "a//b"}, "",
              "argument path: the path 'a//b' has an empty entry (write a path as a/b/c)"},
    UsageCase{{"--output", "f", "getUser", "x"}, "", "--output: getUser downloads no bytes"},
    UsageCase{{"--json", "getModel", "m"}, "", "--json: getModel needs --output FILE (or --output - for the bytes on standard output and the JSON on standard error)"},
    UsageCase{{"--password-stdin", "getUserList"}, "", "--password-stdin needs --user"},
    UsageCase{{"--user", "alice", "--password-stdin", "getUserList"}, "",
              "--password-stdin: standard input holds no password line"},
    UsageCase{{"--user", "alice", "getUserList"}, "",
              "--password-stdin is needed: there is no terminal to ask for the password on"},
    UsageCase{{"--proxy", "proxy", "getUserList"}, "",
              "--proxy: 'proxy' is not HOST:PORT with a port from 1 to 65535"},
    UsageCase{{"addModel", "m", "", "true", "--input", "/nonexistent/model"}, "",
              "cannot open /nonexistent/model: No such file or directory"}),
    [](const auto& info) { return nameOfWords(info.param.words); });
// clang-format on

TEST_F(MivexProgram, RefusesToWriteBytesToATerminal)
{
    ProcessOptions options;
    // Makes the program see a terminal as its standard output; with the usual captured output the
    // download would be allowed.
    options.stdoutIsTerminal = true;
    const ProcessResult result = run({"getModel", "m1"}, options);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err,
              "mivex: getModel downloads bytes: give --output FILE or redirect standard output\n");
    // The refusal comes before the download and even before the session, so no request has
    // arrived.
    EXPECT_EQ(fake.service().requestCount(), 0u);
}

TEST(MivexHelp, DescribesTheProgramAndEachOperation)
{
    // No URL is given here: the help is printed without contacting a service.
    const ProcessResult general = runProcess(MIVEX_PROGRAM, {"--help"});
    EXPECT_EQ(general.exitStatus, 0);
    EXPECT_NE(general.out.find("Usage: mivex [options] OPERATION [ARGUMENTS...]"),
              std::string::npos);
    // The name must stand at the start of a line, indented by two blanks and followed by another,
    // so a mention within a sentence does not count.
    for (const char* operation : {"getVersionInfo2", "getRevisionsOwnersSizes", "setPelkoDocu"})
        EXPECT_NE(general.out.find("\n  " + std::string(operation) + " "), std::string::npos)
            << operation;

    const ProcessResult one = runProcess(MIVEX_PROGRAM, {"addModel", "--help"});
    EXPECT_EQ(one.exitStatus, 0);
    // Searching backwards from position 0 tests the beginning only. The model's bytes are missing
    // from the usage line because they come from --input or standard input.
    EXPECT_EQ(one.out.rfind("Usage: mivex [options] addModel IDENTIFIER PATH DOIT\n", 0), 0u)
        << one.out;
}

// ---------------------------------------------------------------------------
// JSON

TEST_F(MivexProgram, PrintsOneJsonObject)
{
    // The empty password must stay in the object as an empty string, and the line feed and
    // quotation marks in the changes must come out escaped.
    fake.answerRepository({{"major", "2"},
                           {"minor", "1"},
                           {"patch", "0"},
                           {"build", "415"},
                           {"link", "http://dl"},
                           {"password", ""},
                           {"changes", "line 1\nline \"2\""},
                           {"status", "MIVEX-SUCCESS"}});
    const ProcessResult result = run({"--json", "getVersionInfo2", "Tessamix"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Values of numeric outputs stand without quotation marks, although the reply carries
    // everything as text. The keys follow a fixed order, with the operation and its status first.
    EXPECT_EQ(result.out,
              "{\"operation\":\"getVersionInfo2\",\"status\":0,\"statusName\":\"MIVEX-SUCCESS\","
              "\"major\":2,\"minor\":1,\"patch\":0,\"build\":415,\"link\":\"http://dl\","
              "\"password\":\"\",\"changes\":\"line 1\\nline \\\"2\\\"\"}\n");
}

TEST_F(MivexProgram, PrintsListsAndRefusalsAsJson)
{
    fake.answerRepository({{"user-ids", "alice"}, {"user-ids", "b\xc3\xb6rk"}, {"status", "0"}});
    // The option stands behind the operation here and before it in the test above; both places are
    // accepted.
    ProcessResult result = run({"getUserList", "--json"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The repeated user-ids elements become one array, under the parameter's name userIds instead
    // of the element's name.
    EXPECT_EQ(result.out, "{\"operation\":\"getUserList\",\"status\":0,\"statusName\":"
                          "\"MIVEX-SUCCESS\",\"userIds\":[\"alice\",\"b\\u00f6rk\"]}\n");

    // Replaces the earlier reply. A refusal still prints an object under --json, but without the
    // userIds key, so a script can tell it from an empty list.
    fake.answerRepository({{"status", "MIVEX-NOTFOUND"}});
    result = run({"getUserList", "--json"});
    EXPECT_EQ(result.exitStatus, 12);
    EXPECT_EQ(result.out, "{\"operation\":\"getUserList\",\"status\":2,\"statusName\":"
                          "\"MIVEX-NOTFOUND\"}\n");
    // The plain message appears as well, because --json changes only standard output.
    EXPECT_EQ(result.err, "mivex: getUserList: MIVEX-NOTFOUND (status 2)\n");
}

// ---------------------------------------------------------------------------
// Bytes through files and pipes

TEST_F(MivexProgram, WritesDownloadedBytesToTheOutputFile)
{
    zel::testing::TempDir directory("mivex-cli");
    const std::string file = directory.file("model.bin");
    // The reply has no status field and still counts as a success, as the status 0 in the expected
    // JSON shows.
    fake.answerRepository({{"data", base64(allBytes())}, {"rev", "5"}, {"owner", "al"}});
    const ProcessResult result = run({"getModel", "m1", "--output", file, "--json"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Byte for byte the same, so the zero byte did not end the data and no line end was converted.
    EXPECT_EQ(zel::testing::readFile(file), allBytes());
    // The data entry names the file and the number of bytes, 256, instead of the content. The
    // owner comes before rev although the reply has them the other way round, so the order is not
    // taken from the reply.
    EXPECT_EQ(result.out, "{\"operation\":\"getModel\",\"status\":0,\"statusName\":"
                          "\"MIVEX-SUCCESS\",\"data\":{\"file\":\""
                              + file + "\",\"size\":256},\"owner\":\"al\",\"rev\":5}\n");
}

TEST_F(MivexProgram, WritesDownloadedBytesToAPipeAndTheOtherOutputsWithOutput)
{
    // The size here is a separate output that the service reports; the count in the "data" line
    // below is that of the bytes written.
    fake.answerRepository(
        {{"data", base64(allBytes())}, {"rev", "3"}, {"size", "256"}, {"owner", "bob"}});
    ProcessResult result = run({"getPreview", "p"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Without --output the program stops after the bytes, so rev, size and owner are not shown;
    // mixed in, they would damage the data.
    EXPECT_EQ(result.out, allBytes());

    zel::testing::TempDir directory("mivex-cli");
    const std::string file = directory.file("preview.png");
    result = run({"getPreview", "p", "--output", file});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // With a file for the bytes, standard output is free for the other outputs, and a line about
    // the file takes the place of the data.
    EXPECT_EQ(result.out,
              "data: 256 bytes written to " + file + "\nrev: 3\nsize: 256\nowner: bob\n");
}

TEST_F(MivexProgram, LeavesTheOutputFileAloneWhenRefused)
{
    zel::testing::TempDir directory("mivex-cli");
    // An existing file with known content, so that emptying it would be noticed as well as
    // overwriting it.
    const std::string file = directory.writeFile("content", "earlier");
    // The refusal carries data on purpose: a program that stored the bytes before looking at the
    // status would put "new" into the file.
    fake.answerRepository({{"data", base64("new")}, {"status", "MIVEX-ACCESSDENIED"}});
    const ProcessResult result = run({"getContent", "c", "--output", file});
    EXPECT_EQ(result.exitStatus, 15);
    EXPECT_EQ(zel::testing::readFile(file), "earlier");
}

TEST_F(MivexProgram, UploadsBytesFromTheInputFileAndFromStandardInput)
{
    zel::testing::TempDir directory("mivex-cli");
    const std::string file = directory.writeFile("model.bin", allBytes());
    // The options stand before the operation here, and the upload contains every byte value, so
    // the file has to be read as binary.
    ProcessResult result = run({"--input", file, "modifyModel", "m1", "true"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(requestOf(fake, "modifyModel"),
              tokenField + ";identifier=m1;data(data=" + base64(allBytes()) + ";doit=true)");

    // requestOf looks at the first request of an operation, so without this the second comparison
    // would see the first upload again.
    fake.service().clearRequests();
    // Twice the bytes, 512 in all, so that the two uploads differ. The first zero byte or line end
    // must not stop the reading.
    result = run({"modifyModel", "m1", "true"}, withInput(allBytes() + allBytes()));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(requestOf(fake, "modifyModel"),
              tokenField + ";identifier=m1;data(data=" + base64(allBytes() + allBytes())
                  + ";doit=true)");
}

// ---------------------------------------------------------------------------
// Passwords

TEST_F(MivexProgram, ReadsThePasswordFromStandardInputAndNeverPrintsIt)
{
    const std::string password = "pw-Xq7!zz";
    ProcessResult result = run({"--user", "alice", "--password-stdin", "getUserList", "--json"},
                               withInput(password + "\n"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // With a user the session is opened by openAuthenticated instead of open. The line feed that
    // ended the password line is not part of the password.
    EXPECT_EQ(requestOf(fake, "openAuthenticated"),
              "id=" + std::to_string(kDeviceId) + ";credentials(user-id=alice;user-password="
                  + password + ");accessMode=SERVICE-READ");

    // Sessions are refused from here on, so the search below covers the messages of a failed
    // login.
    fake.refuseSessions("Server", "access denied");
    result =
        run({"--user", "alice", "--password-stdin", "getUserList"}, withInput(password + "\n"));
    // The same status as for a refused anonymous session.
    EXPECT_EQ(result.exitStatus, 216);
    // Searches both streams; the output is added on a failure to show where the password appeared.
    for (const std::string& printed : {result.out, result.err})
        EXPECT_EQ(printed.find(password), std::string::npos) << printed;
}

TEST_F(MivexProgram, AsksForThePasswordOnTheTerminalWithoutEcho)
{
    ProcessOptions options;
    // Pairs the prompt with the line typed in answer to it, including its line end.
    options.terminalDialogue = ProcessOptions::Dialogue{"Password for alice: ", "typed-pw\n"};
    // Without --password-stdin the program has to turn to the terminal; where there is none, the
    // same words end as wrong usage.
    const ProcessResult result = run({"--user", "alice", "getUserList"}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(requestOf(fake, "openAuthenticated"),
              "id=" + std::to_string(kDeviceId)
                  + ";credentials(user-id=alice;user-password=typed-pw);accessMode=SERVICE-READ");
    // The prompt, then only the line end that the terminal echoes.
    EXPECT_EQ(result.terminal, "Password for alice: \r\n");
    // The terminal is separate from the two streams, so they have to be searched as well.
    EXPECT_EQ(result.out.find("typed-pw"), std::string::npos);
    EXPECT_EQ(result.err.find("typed-pw"), std::string::npos);
}

TEST_F(MivexProgram, TakesTheUserThenTheProxyPasswordThenTheBytesFromStandardInput)
{
    // The fake service stands in for the proxy: a request for a plain HTTP
    // endpoint goes to the proxy with the whole URL and the proxy's account.
    const std::string endpoint = "http://mivex.invalid:8080";
    // The endpoint's host ends in .invalid, a domain reserved never to resolve, so the run can
    // succeed only by way of the proxy.
    const std::string proxy = "127.0.0.1:" + std::to_string(fake.service().port());
    // Standard input is used up in order: the first line is the user's password, the second the
    // proxy's without its "\r\n", and the remaining 11 bytes are the model, including the line
    // feed in their middle. run would add the fake's own URL, hence runProcess.
    const ProcessResult result = runProcess(
        MIVEX_PROGRAM,
        {"--url", endpoint, "--user", "alice", "--password-stdin", "--proxy", proxy, "--proxy-user",
         "pu", "--proxy-password-stdin", "addModel", "m1", "models", "false"},
        withInput("user-pw\nproxy-pw\r\nMODEL\nBYTES"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(requestOf(fake, "openAuthenticated"),
              "id=" + std::to_string(kDeviceId)
                  + ";credentials(user-id=alice;user-password=user-pw);accessMode=SERVICE-READ");
    // A reader that fetched more than a line at a time would have swallowed the beginning of these
    // bytes.
    EXPECT_EQ(requestOf(fake, "addModel"),
              tokenField + ";identifier=m1;data(data=" + base64("MODEL\nBYTES")
                  + ";path=models;doit=false)");
    const auto request = httpRequestOf(fake, "addModel");
    EXPECT_EQ(request.target.rfind(endpoint, 0), 0u) << request.target;
    // Basic authentication encodes user, colon and password together, so a carriage return left on
    // the password would change the value.
    EXPECT_EQ(request.header("Proxy-Authorization"), "Basic " + base64("pu:proxy-pw"));
}

// ---------------------------------------------------------------------------
// Standard output carries the program's own output only

TEST_F(MivexProgram, KeepsTheLibrarysKeepAliveLinesOutOfDownloadedBytes)
{
    // The reply takes long enough for two keep-alives to fail meanwhile; the
    // library writes a line for each on its standard output.
    // A device that asks for a keep-alive every half second, each answered
    // by a SOAP fault.
    fake.setDevices({FakeMivex::device(kDeviceId, "Mivex", 1)});
    fake.scriptKeepAlive({}, false);
    // Built by hand because the delay below belongs to the Reply; a plain list of fields has no
    // place for it.
    zel::testing::Reply reply =
        zel::testing::Reply::ok(zel::testing::soap11Envelope(zel::testing::qualifiedElement(
            "r", zel::testing::ns::tolvar, "getModelResponse",
            zel::testing::textElement("r", "data", base64("model-bytes"))
                + zel::testing::textElement("r", "rev", "1")
                + zel::testing::textElement("r", "owner", "al")
                + zel::testing::textElement("r", "status", "MIVEX-SUCCESS"))));
    // With a keep-alive due every 500 ms, 2000 ms leave time for the two expected ones and some to
    // spare. The operation's reply must still be outstanding when they fail.
    reply.delay = std::chrono::milliseconds(2000);
    fake.answerRepository(reply);

    const ProcessResult result = run({"getModel", "m1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The lines must not appear here even though the library writes them to its standard output,
    // which the program has pointed at standard error.
    EXPECT_EQ(result.out, "model-bytes");
    // Shows that a keep-alive really failed meanwhile; without this check the test could pass with
    // nothing to keep out.
    EXPECT_NE(result.err.find("failure keep-alive\n"), std::string::npos) << result.err;
}

// ---------------------------------------------------------------------------
// Passwords of the operations

TEST_F(MivexProgram, ReadsTheOperationsPasswordsAfterTheAccountsAndNeverTakesThemAsArguments)
{
    // The three lines are handed out in turn: the account's password opens the session, and the
    // next two fill own-password and new-password in the order of the operation's parameters.
    const ProcessResult result =
        run({"--user", "admin", "--password-stdin", "setUserPassword", "carol"},
            withInput("admin-pw\nown-pw\nnew-pw\n"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The 3 is kDeviceId.
    EXPECT_EQ(requestOf(fake, "openAuthenticated"),
              "id=3;credentials(user-id=admin;user-password=admin-pw);accessMode=SERVICE-READ");
    // None of the passwords was given as an argument; the only one here is the user name "carol".
    EXPECT_EQ(requestOf(fake, "setUserPassword"),
              tokenField + ";user-id=carol;data(own-password=own-pw;new-password=new-pw)");

    const ProcessResult help = runProcess(MIVEX_PROGRAM, {"addUser", "--help"});
    // ROLE follows USERID directly, although the request carries passwd before the role: the usage
    // line leaves the password out.
    EXPECT_EQ(help.out.rfind("Usage: mivex [options] addUser USERID ROLE FIRST", 0), 0u)
        << help.out;
    // The help still has to list the password, so that a reader learns it will be asked for.
    EXPECT_NE(help.out.find("passwd          password, not an argument"), std::string::npos)
        << help.out;
}

TEST_F(MivexProgram, AsksForTheOperationsPasswordOnTheTerminalWithoutEcho)
{
    ProcessOptions options;
    // This prompt names the operation and its parameter, whereas the one for the account names the
    // user.
    options.terminalDialogue = ProcessOptions::Dialogue{"addUser passwd: ", "typed-pw\n"};
    // The user, the role and ten empty texts make up the twelve arguments that addUser demands;
    // the password is not counted among them.
    const ProcessResult result =
        run({"addUser", "carol", "1", "", "", "", "", "", "", "", "", "", ""}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Only the beginning is compared, since the remaining fields are empty.
    EXPECT_NE(requestOf(fake, "addUser").find("data(passwd=typed-pw;role=1;"), std::string::npos)
        << requestOf(fake, "addUser");
    // There is a single prompt, because without --user the session is anonymous and needs no
    // password.
    EXPECT_EQ(result.terminal, "addUser passwd: \r\n");
}

// ---------------------------------------------------------------------------
// Version, service address from the environment, trusted certificates

TEST(MivexVersion, PrintsTheProgramAndItsVersion)
{
    const ProcessResult result = runProcess(MIVEX_PROGRAM, {"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    // Only the form is checked, so the test does not have to follow each change of the version
    // number.
    EXPECT_EQ(result.out.rfind("mivex ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.err, "");
}

TEST_F(MivexProgram, TakesTheServiceFromMivexUrlUnlessUrlIsGiven)
{
    // The program inherits the variable from the test process; runProcess is called without --url
    // so that the variable counts.
    zel::testing::EnvVarGuard environment("MIVEX_URL", fake.url());
    ProcessResult result = runProcess(MIVEX_PROGRAM, {"getUserList"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Two lists, open, getUserList and close, the same conversation as in EveryOperation.
    EXPECT_EQ(fake.service().requestCount(), 5u);

    // --url takes precedence: nothing listens on the port of this URL.
    result = runProcess(MIVEX_PROGRAM, {"--url", "http://127.0.0.1:1", "getUserList"});
    EXPECT_EQ(result.exitStatus, 204) << "connection refused";
    // Still five: after the refused connection the program did not fall back to the service in the
    // variable.
    EXPECT_EQ(fake.service().requestCount(), 5u);

    // Set over the first value, which is no longer needed. The message must then blame MIVEX_URL
    // and not an option that nobody gave.
    zel::testing::EnvVarGuard wrong("MIVEX_URL", "localhost:8080");
    result = runProcess(MIVEX_PROGRAM, {"getUserList"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(
        result.err,
        "mivex: MIVEX_URL: 'localhost:8080' does not begin with http://HOST or https://HOST\n");
}

TEST(MivexTrust, TrustsTheCertificatesOfCaFileInsteadOfTheSystems)
{
    using zel::testing::CertificateKind;
    using zel::testing::TestCertificates;
    // This fake serves HTTPS with a certificate from the test CA. It needs no call of setDevices
    // here: the devices it lists by itself are enough for a session.
    FakeMivex fake(TestCertificates::instance().server(CertificateKind::Localhost));
    // Uses the name localhost and not a numeric address, so that the host matches the certificate
    // and trust alone decides the result.
    const std::string url = "https://localhost:" + std::to_string(fake.service().port());
    // OpenSSL takes trusted certificates from the places that these variables name, so values in
    // the tester's environment could change the outcome.
    zel::testing::EnvVarGuard noFile = zel::testing::EnvVarGuard::unset("SSL_CERT_FILE");
    zel::testing::EnvVarGuard noDir = zel::testing::EnvVarGuard::unset("SSL_CERT_DIR");

    ProcessResult result = runProcess(MIVEX_PROGRAM, {"--url", url, "getUserList"});
    EXPECT_EQ(result.exitStatus, 210) << "the test CA is no system CA: certificate not trusted";

    // Same server and same URL as before; the option is the only difference, so it alone turns 210
    // into success.
    result = runProcess(MIVEX_PROGRAM, {"--url", url, "--ca-file",
                                        TestCertificates::instance().caFile(), "getUserList"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;

    // A directory of certificates needs OpenSSL's hashed names; one without
    // the test CA trusts nothing here, not even the system's.
    zel::testing::TempDir empty{"mivex-ca-dir"};
    result =
        runProcess(MIVEX_PROGRAM, {"--url", url, "--ca-dir", empty.path().string(), "getUserList"});
    EXPECT_EQ(result.exitStatus, 210);
}

// ---------------------------------------------------------------------------
// Readable output that a script can read back

TEST_F(MivexProgram, EscapesLineEndsTabsAndBackslashesInReadableOutput)
{
    // The values hold the characters that matter to output made of lines and columns: backslashes,
    // a tab and line feeds.
    fake.answerRepository({{"major", "1"},
                           {"minor", "0"},
                           {"patch", "0"},
                           {"build", "2"},
                           {"link", "C:\\dl\\t.exe"},
                           {"password", "a\tb"},
                           {"changes", "first line\nsecond line\n"},
                           {"status", "MIVEX-SUCCESS"}});
    const ProcessResult result = run({"getVersionInfo2", "Tessamix"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Backslashes are doubled, so the "\t" within the path cannot be mistaken for the escaped tab
    // in the password. Both line feeds of the changes are written out, which keeps the value on
    // one line.
    EXPECT_NE(result.out.find("\nlink: C:\\\\dl\\\\t.exe\npassword: a\\tb\n"
                              "changes: first line\\nsecond line\\n\n"),
              std::string::npos)
        << result.out;
}

// ---------------------------------------------------------------------------
// Bash completion

/// What the completion offers for the words typed so far, the last one being
/// completed; one entry per line.
std::string complete(const Words& typed)
{
    // The program's path is word 0, as in a real command line.
    std::string words = std::string("'") + MIVEX_PROGRAM + "'";
    // Single quotes keep the shell from interpreting a word, so a word passed to this function
    // must not contain one itself.
    for (const auto& word : typed)
        words += " '" + word + "'";
    // Does by hand what Bash does for a completion: fills COMP_WORDS and COMP_CWORD, calls the
    // function and reads COMPREPLY. As the program is word 0, the number of typed words is also
    // the index of the last one: for "getUs" alone it is 1.
    const std::string script = std::string("source '") + MIVEX_COMPLETION + "'; COMP_WORDS=("
                               + words + "); COMP_CWORD=" + std::to_string(typed.size())
                               + "; _mivex; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const ProcessResult result = runProcess("/bin/bash", {"-c", script});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
}

TEST(MivexCompletion, OffersOperationsAndOptionsFromTheProgramsHelp)
{
    EXPECT_EQ(complete({"getUs"}), "getUserList\ngetUser\n"); // in the order of the help
    // The value of --url must not be taken for the operation, or "setVersion" would count as its
    // argument and get no offer.
    EXPECT_EQ(complete({"--url", "http://h:1", "--json", "setVersion"}), "setVersionInfo2\n");
    // A word that begins with a dash is completed to options instead of operations.
    EXPECT_EQ(complete({"--ca-"}), "--ca-file\n--ca-dir\n");
    // With an empty COMPREPLY printf still writes its format once, so a lone line end means that
    // nothing was offered.
    EXPECT_EQ(complete({"getUser", "al"}), "\n") << "arguments are free text";
    // An empty word stands for the cursor behind a blank: all operations are offered, and options
    // only once a dash has been typed.
    const std::string all = complete({""});
    EXPECT_NE(all.find("setPelkoDocu\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("--"), std::string::npos) << all;
}

} // namespace
} // namespace zel::mivex::cli::test
