// Every request of both protocols as it goes on the wire: element names,
// namespaces, order, texts, sequences, base64, enumerations and Latin-1.

#include "ExchangeFixture.h"

#include "soapH.h"

#include <functional>
#include <map>

using namespace zel::testing;

namespace zel::test {
namespace {

// Sends client calls of the zdev and tolvar protocols to a local service and compares what arrives
// with an element tree written out by hand. requestCases() pairs each call with its expected
// operation element, and RequestFormat runs once per pair: the handler names a matching reply so
// that the call can succeed, then the recorded request is examined. HttpHead leaves the table
// aside and uses removeModel to check the HTTP header fields and the reuse of a connection. The
// token below goes into the table's calls as a number and into their expectations as the text
// "-42", so the minus sign is covered too.
constexpr int kToken = -42;

// One row of the table. The call gets a soap context and an endpoint, and returns the stub's
// result code, where 0 means success. The namespace and the element tree describe the operation
// element that the call must put on the wire; the name becomes part of the test's name.
struct RequestCase
{
    std::string name;
    std::function<int(soap*, const char*)> call;
    std::string namespaceUri;
    Expected operation;
};

// GoogleTest finds this overload through the argument's type and uses it when it describes a
// parameter. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gives the reply element that the client stub waits for. Most operations append "Response" to
// their own name, so "open" gives "openResponse"; the ones in the map share a reply type with
// another operation. An operation added to the table that reuses another's response struct needs
// an entry here, or its exchange gets a reply under the wrong name.
std::string replyElementFor(const std::string& operation)
{
    // getVersionInfo2 is absent because it has a response type of its own and the general rule
    // fits it, whereas setVersionInfo2 is answered with the setVersionInfoResponse that the older
    // operations use.
    static const std::map<std::string, std::string> shared = {
        {"setVersionInfo2", "setVersionInfoResponse"},
        {"setVersionInfo", "setVersionInfoResponse"},
        {"setVersionInfoById", "setVersionInfoResponse"},
        {"getVersionInfoById", "getVersionInfoResponse"},
    };
    auto found = shared.find(operation);
    return found != shared.end() ? found->second : operation + "Response";
}

// Describes a repeated element: one sibling leaf per text, all with the same name and with no
// element wrapped around them. The texts {"x", "y"} under "newParent" give two newParent leaves,
// and an empty list gives no leaf at all.
std::vector<Expected> leaves(const std::string& name, const std::vector<std::string>& texts)
{
    std::vector<Expected> result;
    for (const auto& t : texts)
        result.push_back(leaf(name, t));
    return result;
}

// Joins two runs of sibling elements, with those of the first before those of the second. The
// order matters because the result stands for the sequence on the wire. The first list is taken by
// value, so extending it leaves the caller's list unchanged.
std::vector<Expected> concat(std::vector<Expected> a, const std::vector<Expected>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Wraps the string's own buffer without copying it. The string must therefore outlive the call
// that sends it and must not be changed meanwhile, which is why the callers pass static strings.
// The size is narrowed to int, so the string has to be shorter than 2 GiB.
xsd__base64Binary binary(std::string& bytes)
{
    xsd__base64Binary b;
    b.__ptr = reinterpret_cast<unsigned char*>(bytes.data());
    b.__size = static_cast<int>(bytes.size());
    return b;
}

// The expected counterpart of fillUser(): the values here and there have to be changed together.
// The leaves stand in wire order, not in the order of the assignments, and homepage is expected as
// an empty element because fillUser() leaves it unset.
std::vector<Expected> userFields(const std::string& first)
{
    return {leaf("role", "9"),    leaf("first", first),  leaf("last", "L"),
            leaf("email", "e@x"), leaf("homepage", ""),  leaf("country", "DE"),
            leaf("zip", "1"),     leaf("city", "C"),     leaf("address", "A"),
            leaf("phone", "P"),   leaf("cellphone", "M")};
}

// A template because the data structs of addUser and modifyUser are separate types that have these
// members in common. homepage is left out on purpose of the assignments' counterpart,
// userFields(), which lists it as empty. Only the first name varies, "F" for addUser and "G" for
// modifyUser.
template <typename Record>
void fillUser(Record& r, const std::string& first)
{
    r.role = 9;
    r.first = first;
    r.last = "L";
    r.email = "e@x";
    r.country = "DE";
    r.zip = "1";
    r.city = "C";
    r.address = "A";
    r.phone = "P";
    r.cellphone = "M";
}

// Builds the whole table. The lambdas capture nothing, so each call spells out its arguments and
// the expectation beside it repeats them as text; a change to one side needs the same change on
// the other. The calls run only after this function has returned, so they may refer to nothing but
// constants, statics and their own locals.
std::vector<RequestCase> requestCases()
{
    const std::string dm = deviceManagerNamespace();
    const std::string tv = ns::tolvar;
    const std::string token = std::to_string(kToken);
    // Static so that the bytes still exist when the lambdas run, and so that the lambdas can use
    // them without a capture. The explicit length of 10 is needed because the first byte is zero:
    // built from the literal alone, the string would end there and be empty.
    static std::string modelBytes = std::string("\x00\x01\xfe\xff model", 10);
    static std::string noBytes;

    std::vector<RequestCase> cases;
    // Takes its arguments in the order name, call, namespace, expected operation element. They
    // come by value and are moved into the row, so passing dm or tv many times copies the string
    // and leaves the original intact.
    auto add = [&](std::string name, std::function<int(soap*, const char*)> call, std::string ns,
                   Expected op) {
        cases.push_back({std::move(name), std::move(call), std::move(ns), std::move(op)});
    };

    // Device manager.
    add(
        "list",
        [](soap* s, const char* e) {
            zdev__listResponse r;
            return soap_call_zdev__list(s, e, "", r);
        },
        dm, emptyElement("list"));
    // The access mode travels as a literal and not as a number: the constant's underscore is
    // expected as a hyphen, so SERVICE_WRITE becomes "SERVICE-WRITE". The id stays a plain
    // decimal.
    add(
        "openRead",
        [](soap* s, const char* e) {
            int t;
            return soap_call_zdev__open(s, e, "", 3, SERVICE_WRITE, t);
        },
        dm, record("open", {leaf("id", "3"), leaf("accessMode", "SERVICE-WRITE")}));
    // Passes the bare number 7 to show that the literal is chosen by value: 7 is expected as
    // "SERVICE-EXCLUSIVE", just as 1 is expected as "SERVICE-READ" in openAuthenticatedEmptyUser.
    add(
        "openExclusive",
        [](soap* s, const char* e) {
            int t;
            return soap_call_zdev__open(s, e, "", 1, 7, t);
        },
        dm, record("open", {leaf("id", "1"), leaf("accessMode", "SERVICE-EXCLUSIVE")}));
    // A value that has no literal must still reach the wire. For 4 the expectation is the decimal
    // text "4", not an empty element or a failed call.
    add(
        "openAccessWithoutLiteral",
        [](soap* s, const char* e) {
            int t;
            return soap_call_zdev__open(s, e, "", 1, 4, t);
        },
        dm, record("open", {leaf("id", "1"), leaf("accessMode", "4")}));
    // Covers character conversion and escaping together. The client's strings are Latin-1, so the
    // single byte FC has to arrive as the UTF-8 pair C3 BC. The password holds markup characters
    // and a carriage return; an XML parser turns a literal carriage return into a line feed, so
    // this one survives only if it is sent as a character reference.
    add(
        "openAuthenticated",
        [](soap* s, const char* e) {
            zdev__Credentials c;
            c.user_id = "m\xfcller";
            c.user_password = "p<&>\r";
            int t;
            return soap_call_zdev__openAuthenticated(s, e, "", 2, c, SERVICE_READ_WRITE, t);
        },
        dm,
        record("openAuthenticated", {leaf("id", "2"),
                                     record("credentials", {leaf("user-id", "m\xc3\xbcller"),
                                                            leaf("user-password", "p<&>\r")}),
                                     leaf("accessMode", "SERVICE-READ-WRITE")}));
    // Credentials that nobody filled in are still sent: both elements are expected, empty, rather
    // than left out.
    add(
        "openAuthenticatedEmptyUser",
        [](soap* s, const char* e) {
            zdev__Credentials c;
            int t;
            return soap_call_zdev__openAuthenticated(s, e, "", 2, c, 1, t);
        },
        dm,
        record("openAuthenticated",
               {leaf("id", "2"),
                record("credentials", {leaf("user-id", ""), leaf("user-password", "")}),
                leaf("accessMode", "SERVICE-READ")}));
    add(
        "keepAlive",
        [](soap* s, const char* e) {
            zdev__keepAliveResponse r;
            return soap_call_zdev__keepAlive(s, e, "", kToken, &r);
        },
        dm, record("keepAlive", {leaf("token", token)}));
    add(
        "close",
        [](soap* s, const char* e) {
            zdev__closeResponse r;
            return soap_call_zdev__close(s, e, "", kToken, &r);
        },
        dm, record("close", {leaf("token", token)}));

    // Versions, contents, previews, models.
    add(
        "getVersionInfo2",
        [](soap* s, const char* e) {
            tolvar__getVersionInfo2Response r;
            return soap_call_tolvar__getVersionInfo2(s, e, "", kToken, "Tessamix", r);
        },
        tv, record("getVersionInfo2", {leaf("token", token), leaf("id", "Tessamix")}));
    // The changes text is Latin-1 as well, so byte E9 is expected as C3 A9, and the ampersand in
    // the link must come back as one character after parsing. The password is never assigned, yet
    // an empty element is expected for it between link and changes.
    add(
        "setVersionInfo2",
        [](soap* s, const char* e) {
            tolvar__setVersionInfo2Data d;
            d.major = 2;
            d.minor = 1;
            d.patch = 0;
            d.build = 415;
            d.link = "http://x/a?b=1&c";
            d.changes = "caf\xe9";
            tolvar__setVersionInfoResponse r;
            return soap_call_tolvar__setVersionInfo2(s, e, "", kToken, "Tessamix", d, r);
        },
        tv,
        record("setVersionInfo2",
               {leaf("token", token), leaf("id", "Tessamix"),
                record("data", {leaf("major", "2"), leaf("minor", "1"), leaf("patch", "0"),
                                leaf("build", "415"), leaf("link", "http://x/a?b=1&c"),
                                leaf("password", ""), leaf("changes", "caf\xc3\xa9")})}));
    add(
        "getContent",
        [](soap* s, const char* e) {
            tolvar__getContentResponse r;
            return soap_call_tolvar__getContent(s, e, "", kToken, "obj", r);
        },
        tv, record("getContent", {leaf("token", token), leaf("identifier", "obj")}));
    add(
        "setContent",
        [](soap* s, const char* e) {
            tolvar__setContentData d;
            d.content = "text";
            tolvar__setContentResponse r;
            return soap_call_tolvar__setContent(s, e, "", kToken, "obj", d, r);
        },
        tv,
        record("setContent", {leaf("token", token), leaf("identifier", "obj"),
                              record("data", {leaf("content", "text")})}));
    add(
        "getPreview",
        [](soap* s, const char* e) {
            tolvar__getPreviewResponse r;
            return soap_call_tolvar__getPreview(s, e, "", kToken, "obj", r);
        },
        tv, record("getPreview", {leaf("token", token), leaf("identifier", "obj")}));
    add(
        "getModel",
        [](soap* s, const char* e) {
            tolvar__getModelResponse r;
            return soap_call_tolvar__getModel(s, e, "", kToken, "obj", r);
        },
        tv, record("getModel", {leaf("token", token), leaf("identifier", "obj")}));
    // The base64 text can be checked by hand: the bytes 00 01 FE give "AAH+", FF 20 6D give
    // "/yBt", "ode" gives "b2Rl", and the single "l" left over gives "bA==". The path becomes
    // three sibling elements between data and doit.
    add(
        "addModelWithPath",
        [](soap* s, const char* e) {
            tolvar__addModelData d;
            d.data = binary(modelBytes);
            d.path = {"a", "b", "c"};
            d.doit = true;
            tolvar__addModelResponse r;
            return soap_call_tolvar__addModel(s, e, "", kToken, "m1", d, r);
        },
        tv,
        record("addModel", {leaf("token", token), leaf("identifier", "m1"),
                            record("data", concat({leaf("data", "AAH+/yBtb2RlbA==")},
                                                  concat(leaves("path", {"a", "b", "c"}),
                                                         {leaf("doit", "true")})))}));
    // The first of two cases that tell empty bytes from no bytes. Here the pointer is set and the
    // size is 0, for which an empty data element is expected; the empty path contributes no
    // element.
    add(
        "addModelEmptyPathEmptyBytes",
        [](soap* s, const char* e) {
            tolvar__addModelData d;
            d.data = binary(noBytes);
            // data() of an empty std::string is not null, and the case depends on that: a null
            // pointer would make it the situation of modifyModelNullBytes, where the element is
            // absent.
            d.data.__ptr = reinterpret_cast<unsigned char*>(noBytes.data());
            d.doit = false;
            tolvar__addModelResponse r;
            return soap_call_tolvar__addModel(s, e, "", kToken, "m1", d, r);
        },
        tv,
        record("addModel", {leaf("token", token), leaf("identifier", "m1"),
                            record("data", {leaf("data", ""), leaf("doit", "false")})}));
    // The bytes are never assigned here, and the inner data element is expected to be missing
    // altogether, leaving doit alone in the record. Compare addModelEmptyPathEmptyBytes, which
    // expects an empty element.
    add(
        "modifyModelNullBytes",
        [](soap* s, const char* e) {
            tolvar__modifyModelData d;
            d.doit = true;
            tolvar__modifyModelResponse r;
            return soap_call_tolvar__modifyModel(s, e, "", kToken, "m1", d, r);
        },
        tv,
        record("modifyModel", {leaf("token", token), leaf("identifier", "m1"),
                               record("data", {leaf("doit", "true")})}));
    add(
        "moveModel",
        [](soap* s, const char* e) {
            tolvar__moveModelData d;
            d.newParent = {"x", "y"};
            tolvar__moveModelResponse r;
            return soap_call_tolvar__moveModel(s, e, "", kToken, "m1", d, r);
        },
        tv,
        record("moveModel", {leaf("token", token), leaf("identifier", "m1"),
                             record("data", leaves("newParent", {"x", "y"}))}));
    add(
        "removeModel",
        [](soap* s, const char* e) {
            tolvar__removeModelResponse r;
            return soap_call_tolvar__removeModel(s, e, "", kToken, "m1", r);
        },
        tv, record("removeModel", {leaf("token", token), leaf("identifier", "m1")}));
    add(
        "getRevisionsOwnersSizes",
        [](soap* s, const char* e) {
            tolvar__getRevisionsOwnersSizesResponse r;
            return soap_call_tolvar__getRevisionsOwnersSizes(s, e, "", kToken, r);
        },
        tv, record("getRevisionsOwnersSizes", {leaf("token", token)}));

    // Users, directories, translations, documentation, partner items.
    add(
        "getUserList",
        [](soap* s, const char* e) {
            tolvar__getUserListResponse r;
            return soap_call_tolvar__getUserList(s, e, "", kToken, r);
        },
        tv, record("getUserList", {leaf("token", token)}));
    add(
        "getUser",
        [](soap* s, const char* e) {
            tolvar__getUserResponse r;
            return soap_call_tolvar__getUser(s, e, "", kToken, "u", r);
        },
        tv, record("getUser", {leaf("token", token), leaf("user-id", "u")}));
    // passwd comes ahead of the fields shared with modifyUser, hence the concat(). modifyUser
    // expects the same fields without it.
    add(
        "addUser",
        [](soap* s, const char* e) {
            tolvar__addUserData d;
            d.passwd = "pw";
            fillUser(d, "F");
            tolvar__addUserResponse r;
            return soap_call_tolvar__addUser(s, e, "", kToken, "u", d, r);
        },
        tv,
        record("addUser", {leaf("token", token), leaf("user-id", "u"),
                           record("data", concat({leaf("passwd", "pw")}, userFields("F")))}));
    add(
        "modifyUser",
        [](soap* s, const char* e) {
            tolvar__modifyUserData d;
            fillUser(d, "G");
            tolvar__modifyUserResponse r;
            return soap_call_tolvar__modifyUser(s, e, "", kToken, "u", d, r);
        },
        tv,
        record("modifyUser",
               {leaf("token", token), leaf("user-id", "u"), record("data", userFields("G"))}));
    // As with user_id in the credentials, an underscore in a member's name stands for a hyphen in
    // the element's name: own_password is expected as own-password.
    add(
        "setUserPassword",
        [](soap* s, const char* e) {
            tolvar__setUserPasswordData d;
            d.own_password = "old";
            d.new_password = "new";
            tolvar__setUserPasswordResponse r;
            return soap_call_tolvar__setUserPassword(s, e, "", kToken, "u", d, r);
        },
        tv,
        record("setUserPassword",
               {leaf("token", token), leaf("user-id", "u"),
                record("data", {leaf("own-password", "old"), leaf("new-password", "new")})}));
    add(
        "removeUser",
        [](soap* s, const char* e) {
            tolvar__removeUserResponse r;
            return soap_call_tolvar__removeUser(s, e, "", kToken, "u", r);
        },
        tv, record("removeUser", {leaf("token", token), leaf("user-id", "u")}));
    // A language left unset is still sent: de, fr and es are expected as empty elements after en.
    // Strings differ in this from lists, which vanish when they are empty.
    add(
        "addDirectoryOnlyEnglish",
        [](soap* s, const char* e) {
            tolvar__addDirectoryData d;
            d.parent = {"root"};
            d.en = "Models";
            tolvar__addDirectoryResponse r;
            return soap_call_tolvar__addDirectory(s, e, "", kToken, d, r);
        },
        tv,
        record("addDirectory", {leaf("token", token),
                                record("data", {leaf("parent", "root"), leaf("en", "Models"),
                                                leaf("de", ""), leaf("fr", ""), leaf("es", "")})}));
    // With an empty path nothing remains inside the record, but the data element itself must still
    // be there.
    add(
        "removeDirectoryEmptyPath",
        [](soap* s, const char* e) {
            tolvar__removeDirectoryData d;
            tolvar__removeDirectoryResponse r;
            return soap_call_tolvar__removeDirectory(s, e, "", kToken, d, r);
        },
        tv, record("removeDirectory", {leaf("token", token), emptyElement("data")}));
    // Both lists lie flat in the same record, so only the element names tell where one ends and
    // the other begins: two path elements, then one newParent.
    add(
        "moveDirectory",
        [](soap* s, const char* e) {
            tolvar__moveDirectoryData d;
            d.path = {"models", "old"};
            d.newParent = {"archive"};
            tolvar__moveDirectoryResponse r;
            return soap_call_tolvar__moveDirectory(s, e, "", kToken, d, r);
        },
        tv,
        record("moveDirectory",
               {leaf("token", token), record("data", {leaf("path", "models"), leaf("path", "old"),
                                                      leaf("newParent", "archive")})}));
    add(
        "modifyDirectory",
        [](soap* s, const char* e) {
            tolvar__modifyDirectoryData d;
            d.path = {"p"};
            d.en = "en";
            d.de = "de";
            d.fr = "fr";
            d.es = "es";
            tolvar__modifyDirectoryResponse r;
            return soap_call_tolvar__modifyDirectory(s, e, "", kToken, d, r);
        },
        tv,
        record("modifyDirectory",
               {leaf("token", token),
                record("data", {leaf("path", "p"), leaf("en", "en"), leaf("de", "de"),
                                leaf("fr", "fr"), leaf("es", "es")})}));
    add(
        "setTranslation",
        [](soap* s, const char* e) {
            tolvar__setTranslationData d;
            d.language = "de";
            d.data = "Hallo";
            tolvar__setTranslationResponse r;
            return soap_call_tolvar__setTranslation(s, e, "", kToken, "k", d, r);
        },
        tv,
        record("setTranslation",
               {leaf("token", token), leaf("key", "k"),
                record("data", {leaf("language", "de"), leaf("data", "Hallo")})}));
    add(
        "setDocumentationSource",
        [](soap* s, const char* e) {
            tolvar__setDocumentationSourceData d;
            d.name = "n";
            d.flags = "7";
            tolvar__setDocumentationSourceResponse r;
            return soap_call_tolvar__setDocumentationSource(s, e, "", kToken, "3", d, r);
        },
        tv,
        record("setDocumentationSource",
               {leaf("token", token), leaf("index", "3"),
                record("data", {leaf("name", "n"), leaf("flags", "7")})}));
    add(
        "setPelkoItem",
        [](soap* s, const char* e) {
            tolvar__setPelkoItemData d;
            d.partnumber = "PN-1";
            tolvar__setPelkoItemResponse r;
            return soap_call_tolvar__setPelkoItem(s, e, "", kToken, "i", d, r);
        },
        tv,
        record("setPelkoItem", {leaf("token", token), leaf("id", "i"),
                                record("data", {leaf("partnumber", "PN-1")})}));
    add(
        "setPelkoDocu",
        [](soap* s, const char* e) {
            tolvar__setPelkoDocuData d;
            d.sourceindex = "1";
            d.linklanguage = "en";
            d.link = "http://l";
            tolvar__setPelkoDocuResponse r;
            return soap_call_tolvar__setPelkoDocu(s, e, "", kToken, "i", d, r);
        },
        tv,
        record("setPelkoDocu",
               {leaf("token", token), leaf("id", "i"),
                record("data", {leaf("sourceindex", "1"), leaf("linklanguage", "en"),
                                leaf("link", "http://l")})}));

    // The older version operations, which servers answer.
    add(
        "getVersionInfo",
        [](soap* s, const char* e) {
            tolvar__getVersionInfoResponse r;
            return soap_call_tolvar__getVersionInfo(s, e, "", kToken, r);
        },
        tv, record("getVersionInfo", {leaf("token", token)}));
    add(
        "getVersionInfoById",
        [](soap* s, const char* e) {
            tolvar__getVersionInfoResponse r;
            return soap_call_tolvar__getVersionInfoById(s, e, "", kToken, "T", r);
        },
        tv, record("getVersionInfoById", {leaf("token", token), leaf("id", "T")}));
    // The older data has no patch and no changes, unlike that of setVersionInfo2, so neither
    // element may be expected here. Here the password is given a value, which setVersionInfo2
    // leaves empty.
    add(
        "setVersionInfo",
        [](soap* s, const char* e) {
            tolvar__setVersionInfoData d;
            d.major = 1;
            d.minor = 2;
            d.build = 3;
            d.link = "l";
            d.password = "p";
            tolvar__setVersionInfoResponse r;
            return soap_call_tolvar__setVersionInfo(s, e, "", kToken, d, r);
        },
        tv,
        record("setVersionInfo",
               {leaf("token", token),
                record("data", {leaf("major", "1"), leaf("minor", "2"), leaf("build", "3"),
                                leaf("link", "l"), leaf("password", "p")})}));
    // Uses the same data struct and the same reply type as setVersionInfo; the request differs in
    // its operation name and in the id between token and data.
    add(
        "setVersionInfoById",
        [](soap* s, const char* e) {
            tolvar__setVersionInfoData d;
            d.major = 1;
            d.minor = 2;
            d.build = 3;
            d.link = "l";
            d.password = "p";
            tolvar__setVersionInfoResponse r;
            return soap_call_tolvar__setVersionInfoById(s, e, "", kToken, "T", d, r);
        },
        tv,
        record("setVersionInfoById",
               {leaf("token", token), leaf("id", "T"),
                record("data", {leaf("major", "1"), leaf("minor", "2"), leaf("build", "3"),
                                leaf("link", "l"), leaf("password", "p")})}));
    return cases;
}

// Takes the parameter through WithParamInterface because ExchangeFixture already brings in
// GoogleTest's Test class; deriving from TestWithParam as well would bring it in a second time.
class RequestFormat : public ExchangeFixture, public ::testing::WithParamInterface<RequestCase>
{
};

// Runs one row: the exchange must succeed first, and only then is the recorded request compared
// with the row. The later checks use EXPECT, so a single run reports every mismatch in the
// envelope and not just the first.
TEST_P(RequestFormat, GoesOnTheWireAsSpecified)
{
    const RequestCase& c = GetParam();
    // The reply is derived from the request itself, so one handler serves the whole table: it
    // echoes the operation's namespace and looks up the reply's name. For getVersionInfoById it
    // sends an empty getVersionInfoResponse in the tolvar namespace.
    service_.setHandler([](const Request& request) {
        SoapMessage message = SoapMessage::of(request);
        Element op = message.operationElement();
        return Reply::ok(soap11Envelope(
            qualifiedElement("r", op.namespaceUri, replyElementFor(op.localName), "")));
    });

    // Stops here on failure, since without a completed exchange there may be no request to
    // examine; the fault text then says why.
    ASSERT_EQ(exchange(c.call), 0) << lastFault();

    const Request request = service_.request(0);
    SoapMessage message = SoapMessage::of(request);
    EXPECT_TRUE(isOperation(message, c.namespaceUri, c.operation));
    EXPECT_TRUE(hasNoEncodingAttributes(message));
    // The same six prefixes are expected for every row, so a device manager request has to declare
    // tolvar too, and a tolvar request zdev.
    EXPECT_TRUE(declaresNamespaces(message, {{"SOAP-ENV", ns::soap11Envelope},
                                             {"SOAP-ENC", ns::soap11Encoding},
                                             {"xsi", ns::xsi},
                                             {"xsd", ns::xsd},
                                             {"zdev", deviceManagerNamespace()},
                                             {"tolvar", ns::tolvar}}));
    EXPECT_FALSE(message.header());
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the body begins with the declaration, including the line feed after it.
    EXPECT_EQ(request.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
}

// GoogleTest appends the row's name to the test's name, as in
// AllOperations/RequestFormat.GoesOnTheWireAsSpecified/list. Names must therefore be unique in the
// table and consist of letters, digits and underscores, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(AllOperations, RequestFormat, ::testing::ValuesIn(requestCases()),
                         [](const auto& info) { return info.param.name; });

// A fixture without a parameter, because TEST_F cannot use the parameterised RequestFormat.
class HttpHead : public ExchangeFixture
{
};

// Checks the request line and header fields of one small call, including fields that must not be
// sent. Content-Length is compared with the number of bytes received, so the expectation holds
// however the body is serialised.
TEST_F(HttpHead, PostsLiteralSoapWithContentLengthAndKeepAlive)
{
    answerBody(qualifiedElement("m", ns::tolvar, "removeModelResponse", ""));
    ASSERT_EQ(exchange([](soap* s, const char* e) {
                  tolvar__removeModelResponse r;
                  return soap_call_tolvar__removeModel(s, e, "", 1, "x", r);
              }),
              0);
    const Request request = service_.request(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(service_.port()));
    EXPECT_EQ(request.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    // The stubs get an empty action string, and the field is expected to hold a pair of quotes
    // rather than to be empty or missing.
    EXPECT_EQ(request.header("SOAPAction"), "\"\"");
    EXPECT_EQ(request.header("Connection"), "keep-alive");
    EXPECT_TRUE(request.header("User-Agent").has_value());
    EXPECT_FALSE(request.hasHeader("Accept-Encoding"));
    // The body is delimited by Content-Length alone, so a chunked transfer would fail here.
    EXPECT_FALSE(request.hasHeader("Transfer-Encoding"));
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("Proxy-Authorization"));
}

// Makes three calls on one leased context and expects the service to have seen a single
// connection. It takes the lease itself instead of going through exchange(), so that all the calls
// demonstrably share the same soap context.
TEST_F(HttpHead, KeepsTheConnectionForTheNextCallOnTheSameContext)
{
    answerBody(qualifiedElement("m", ns::tolvar, "removeModelResponse", ""));
    webservice::client::SoapLease lease(cache(), webservice::client::OnFailure::Report);
    // Each round has a fresh response object and must succeed before the next begins, so a broken
    // call is reported as such and not as a wrong connection count.
    for (int i = 0; i < 3; ++i) {
        tolvar__removeModelResponse r;
        ASSERT_EQ(soap_call_tolvar__removeModel(lease.soap(), lease.endpoint(), "", 1, "x", r), 0);
    }
    lease.release();
    EXPECT_EQ(service_.connectionCount(), 1u);
}

} // namespace
} // namespace zel::test
