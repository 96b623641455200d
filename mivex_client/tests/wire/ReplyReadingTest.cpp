// How replies are read: defaults, order, unknown elements, sequences,
// enumerations, Latin-1, base64, SOAP 1.2 and the shared reply element.

#include "ExchangeFixture.h"

#include "soapH.h"

#include <zel/mivex/client/PeerText.h>

using namespace zel::testing;
using zel::mivex::client::PeerText;

namespace zel::test {
namespace {

// Adds to the fixture the call that most tests here use, so that a test sets a reply, makes the
// call and looks at the record it filled.
class ReplyReading : public ExchangeFixture
{
protected:
    // Returns the toolkit's status and fills r. A record can be passed again for a second call.
    int getVersion(tolvar__getVersionInfo2Response& r)
    {
        return exchange([&](soap* s, const char* e) {
            return soap_call_tolvar__getVersionInfo2(s, e, "", 1, "Tessamix", r);
        });
    }

    // A copy of the bytes of the last binary reply, made while the context was still leased, or
    // "<null>" when the pointer was null.
    std::string last_;
};

TEST_F(ReplyReading, VersionRecordInDeclaredOrder)
{
    service_.setHandler([](const Request&) {
        return Reply::ok(
            tolvarReply("getVersionInfo2Response",
                        "<m:major>2</m:major><m:minor>1</m:minor><m:patch>0</m:patch>"
                        "<m:build>415</m:build><m:link>http://dl/x.zip</m:link>"
                        "<m:password>pw</m:password><m:changes>a &amp; b&#xD;</m:changes>"
                        "<m:status>MIVEX-SUCCESS</m:status>"));
    });
    tolvar__getVersionInfo2Response r;
    ASSERT_EQ(getVersion(r), 0) << lastFault();
    EXPECT_EQ(r.major, 2);
    EXPECT_EQ(r.minor, 1);
    EXPECT_EQ(r.patch, 0);
    EXPECT_EQ(r.build, 415);
    EXPECT_EQ(r.link, "http://dl/x.zip");
    EXPECT_EQ(r.password, "pw");
    // XML turns a literal carriage return into a line feed when it reads the text. Written as a
    // character reference it is kept, so the value ends in "\r".
    EXPECT_EQ(r.changes, "a & b\r");
    EXPECT_EQ(r.status, MIVEX_SUCCESS);
}

// The fields are found by name and not by position. The unknown element has a child, so skipping
// it has to pass over everything inside it before the next field is read.
TEST_F(ReplyReading, ReversedOrderUnknownElementsAndRepeatedFields)
{
    answer(Reply::ok(tolvarReply("getVersionInfo2Response",
                                 "<m:status>3</m:status><m:unknown><m:deep>x</m:deep></m:unknown>"
                                 "<m:build>7</m:build><m:build>8</m:build><m:major>5</m:major>")));
    tolvar__getVersionInfo2Response r;
    ASSERT_EQ(getVersion(r), 0) << lastFault();
    EXPECT_EQ(r.major, 5);
    EXPECT_EQ(r.build, 7); // the first element of a single-valued field counts
    EXPECT_EQ(r.status, 3);
}

TEST_F(ReplyReading, MissingFieldsTakeTheirDefaults)
{
    answer(
        Reply::ok(tolvarReply("getVersionInfo2Response", "<m:status>MIVEX-NOTFOUND</m:status>")));
    tolvar__getVersionInfo2Response r;
    // Old values are put in first, so the zero and the empty string below can only come from the
    // read itself.
    r.major = 99;
    r.link = "old";
    ASSERT_EQ(getVersion(r), 0);
    EXPECT_EQ(r.major, 0);
    EXPECT_EQ(r.link, "");
    EXPECT_EQ(r.status, MIVEX_NOTFOUND);
}

struct StatusCase
{
    // Null stands for a reply without a status element, an empty string for an element without
    // text; the two have different outcomes.
    const char* text;
    int expectedCallStatus; // 0, or nonzero for a failed call
    // Compared only when the call is expected to succeed; a failed call leaves it unchecked.
    int expectedStatus;
};

// gtest calls this to show the parameter. Null is tested first because a std::string must not be
// built from a null pointer.
void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << (c.text ? '"' + std::string(c.text) + '"' : std::string("no status element"));
}

/// "NoStatusElement", "EmptyText", "NOTFOUND" for "MIVEX-NOTFOUND",
/// "Number3", "NumberMinus1".
std::string nameOfStatusText(const char* text)
{
    // Null and empty are handled before the text is looked at; what is left starts with the prefix
    // or is a number.
    if (!text)
        return "NoStatusElement";
    const std::string t = text;
    if (t.empty())
        return "EmptyText";
    // rfind at position 0 asks whether the text starts with the prefix, whose six characters are
    // then cut off.
    if (t.rfind("MIVEX-", 0) == 0)
        return t.substr(6);
    // A minus sign is not allowed in a gtest name, so "-1" becomes "NumberMinus1" and "3" becomes
    // "Number3".
    return "Number" + (t[0] == '-' ? "Minus" + t.substr(1) : t);
}

class StatusText : public ReplyReading, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(StatusText, IsReadAsLiteralOrAnyNumber)
{
    const StatusCase c = GetParam();
    // For a null text the reply element stays empty, which is how the missing status is made.
    answer(Reply::ok(tolvarReply(
        "removeModelResponse", c.text ? std::string("<m:status>") + c.text + "</m:status>" : "")));
    tolvar__removeModelResponse r;
    int result = exchange(
        [&](soap* s, const char* e) { return soap_call_tolvar__removeModel(s, e, "", 1, "x", r); });
    if (c.expectedCallStatus == 0) {
        ASSERT_EQ(result, 0) << lastFault();
        EXPECT_EQ(r.status, c.expectedStatus);
    } else {
        EXPECT_EQ(result, c.expectedCallStatus) << lastFault();
    }
}

// A missing status reads as 0, but an empty one is a type error, as is an unknown name. Numbers
// are taken as they are, even 42 and -1.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusText,
    ::testing::Values(StatusCase{nullptr, 0, 0}, StatusCase{"MIVEX-ALREADYEXISTS", 0, 4},
                      StatusCase{"MIVEX-FORMATERROR", 0, 7}, StatusCase{"3", 0, 3},
                      StatusCase{"42", 0, 42}, StatusCase{"-1", 0, -1},
                      StatusCase{"MIVEX-WHATEVER", SOAP_TYPE, 0}, StatusCase{"", SOAP_TYPE, 0}),
    [](const auto& info) { return nameOfStatusText(info.param.text); });

TEST_F(ReplyReading, XsiTypeMustNameTheFieldsType)
{
    // The prefixes i and t are declared on the same element that uses them, so this string has to
    // go into each start tag with an xsi:type.
    const std::string xsi = " xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\""
                            " xmlns:t=\"http://www.w3.org/2001/XMLSchema\"";
    // An int field accepts its own type name, and the string field accepts a name that XML Schema
    // does not define.
    answer(Reply::ok(tolvarReply("getVersionInfo2Response", "<m:major i:type=\"t:int\"" + xsi
                                                                + ">4</m:major>"
                                                                  "<m:link i:type=\"t:anything\""
                                                                + xsi + ">l</m:link>")));
    tolvar__getVersionInfo2Response r;
    ASSERT_EQ(getVersion(r), 0) << lastFault();
    EXPECT_EQ(r.major, 4);
    EXPECT_EQ(r.link, "l");

    // The text is the same 4 as before and only the type name differs, so the error comes from the
    // type and not from the value.
    answer(Reply::ok(tolvarReply("getVersionInfo2Response",
                                 "<m:major i:type=\"t:string\"" + xsi + ">4</m:major>")));
    EXPECT_EQ(getVersion(r), SOAP_TYPE);
}

// The runtime decodes text as UTF-8; the wire's rule then gives one byte per
// character up to U+00FF and "?" beyond, never the low 8 bits (U+011B is no ESC).
TEST_F(ReplyReading, CharactersAreLatin1BytesAndQuestionMarksBeyond)
{
    // In order: U+20AC and U+00E9 as UTF-8, U+20AC as a reference, then U+011B in both forms,
    // U+202E and U+009B without a space between them. That gives "?", the byte E9, "?" and then
    // three question marks before the byte 9B.
    answer(Reply::ok(tolvarReply("getVersionInfo2Response",
                                 "<m:changes>\xe2\x82\xac \xc3\xa9 &#x20AC; "
                                 "\xc4\x9b&#x11B;\xe2\x80\xae\xc2\x9b</m:changes>")));
    tolvar__getVersionInfo2Response r;
    ASSERT_EQ(getVersion(r), 0) << lastFault();
    EXPECT_EQ(PeerText::fromWire(r.changes), "? \xe9 ? ???\x9b");
}

TEST_F(ReplyReading, SequencesCollectEveryElementWhereverItStands)
{
    // The ids are parted by elements of other fields and still end up in one vector, in the order
    // of the document. 4294967295 is the largest value of a 32-bit unsigned int and would not fit
    // a signed one.
    answer(Reply::ok(tolvarReply("getRevisionsOwnersSizesResponse",
                                 "<m:ids>a</m:ids><m:revs>1</m:revs><m:ids>b</m:ids>"
                                 "<m:status>MIVEX-DATABASEERROR</m:status><m:ids>c</m:ids>"
                                 "<m:sizes>4294967295</m:sizes><m:owners></m:owners>")));
    tolvar__getRevisionsOwnersSizesResponse r;
    ASSERT_EQ(exchange([&](soap* s, const char* e) {
                  return soap_call_tolvar__getRevisionsOwnersSizes(s, e, "", 1, r);
              }),
              0)
        << lastFault();
    EXPECT_EQ(r.ids, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(r.revs, std::vector<int>{1});
    // An element without text is still an entry, so the vector holds one empty string and is not
    // empty.
    EXPECT_EQ(r.owners, std::vector<std::string>{""});
    EXPECT_EQ(r.sizes, std::vector<unsigned int>{4294967295u});
    EXPECT_EQ(r.status, MIVEX_DATABASEERROR);
}

// The SOAP encoding's multi-reference forms inside sequences: an href to an
// entry of another sequence, a reference forward to a later entry, and an
// entry with an id among enough others that the vector grows meanwhile.
TEST_F(ReplyReading, SequenceEntriesWithIdAndHref)
{
    // These 100 entries follow the one with the id, so its vector grows many times after the id
    // was noted; 1 + 100 gives the 101 checked below, from 7 at the front to 99 at the back.
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "<m:revs>" + std::to_string(i) + "</m:revs>";
    // The second of the ids points forward to the second owner and becomes "b", while the first
    // owner points back to the first of the ids and becomes "a". The first size points forward to
    // the second, so both are 9. Each reference must keep its place in the order although its
    // value may come later.
    answer(Reply::ok(
        tolvarReply("getRevisionsOwnersSizesResponse",
                    "<m:ids id=\"first\">a</m:ids><m:ids href=\"#later\"/><m:ids>c</m:ids>"
                    "<m:revs id=\"rev\">7</m:revs>"
                        + many
                        + "<m:sizes href=\"#size\"/>"
                          "<m:owners href=\"#first\"/><m:owners id=\"later\">b</m:owners>"
                          "<m:sizes id=\"size\">9</m:sizes><m:status>MIVEX-SUCCESS</m:status>")));
    tolvar__getRevisionsOwnersSizesResponse r;
    ASSERT_EQ(exchange([&](soap* s, const char* e) {
                  return soap_call_tolvar__getRevisionsOwnersSizes(s, e, "", 1, r);
              }),
              0)
        << lastFault();
    EXPECT_EQ(r.ids, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(r.revs.size(), 101u);
    EXPECT_EQ(r.revs.front(), 7);
    EXPECT_EQ(r.revs.back(), 99);
    EXPECT_EQ(r.owners, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.sizes, (std::vector<unsigned int>{9, 9}));
}

// A member of a listed device that refers to a member of another.
TEST_F(ReplyReading, DeviceMembersWithIdAndHref)
{
    // The first device's type points forward into the second device, so it can be filled only once
    // that one has been read.
    answer(Reply::ok(zdevReply(
        "listResponse",
        "<dm:devices><dm:id>1</dm:id><dm:type href=\"#type\"/></dm:devices>"
        "<dm:devices><dm:id>2</dm:id><dm:type id=\"type\">Mivex</dm:type></dm:devices>")));
    // The device list is memory of the context, so the lease is held by hand until the checks are
    // done; exchange would give the context back before them.
    webservice::client::SoapLease lease(cache(), webservice::client::OnFailure::Report);
    zdev__listResponse reply;
    ASSERT_EQ(soap_call_zdev__list(lease.soap(), lease.endpoint(), "", reply), 0)
        << webservice::client::completeAndDescribeFault(lease.soap());
    ASSERT_NE(reply.devices, nullptr);
    ASSERT_EQ(reply.devices->size(), 2u);
    EXPECT_EQ(reply.devices->front().id, 1);
    EXPECT_EQ(reply.devices->front().type, "Mivex");
    EXPECT_EQ(reply.devices->back().type, "Mivex");
    lease.release();
}

// Sequence entries are read by readers of our own, which take plain text
// straight from the input buffer; every entry must read exactly as the same
// text reads in a single field of its type, which the runtime reads.
class SequenceEntryText : public ReplyReading, public ::testing::WithParamInterface<const char*>
{
protected:
    /// The call's status and the values read: from the sequences, or from
    /// the single fields of a preview reply.
    struct Outcome
    {
        // The statuses of two calls in one number, the first times 1000 plus the second, so 0
        // means that both succeeded.
        int call;
        std::string text;
        int signedValue;
        unsigned int unsignedValue;
        // The statuses must agree in any case. The values count only when both calls succeeded,
        // because a failed read leaves nothing that has to match.
        bool operator==(const Outcome& o) const
        {
            return call == o.call
                   && (call != 0
                       || (text == o.text && signedValue == o.signedValue
                           && unsignedValue == o.unsignedValue));
        }
    };

    // Puts the same text into a string, an int and an unsigned sequence. The unsigned one gets a
    // reply of its own, because a text such as "2147483648" is too large for the int and would end
    // a shared call before the sizes were compared.
    Outcome fromSequences(const std::string& text)
    {
        answer(Reply::ok(
            tolvarReply("getRevisionsOwnersSizesResponse",
                        "<m:owners>" + text + "</m:owners><m:revs>" + text + "</m:revs>")));
        tolvar__getRevisionsOwnersSizesResponse r;
        Outcome o{exchange([&](soap* s, const char* e) {
                      return soap_call_tolvar__getRevisionsOwnersSizes(s, e, "", 1, r);
                  }),
                  "", 0, 0};
        // After a failed call the vectors may be empty, and at(0) would then throw.
        if (o.call == 0) {
            o.text = r.owners.at(0);
            o.signedValue = r.revs.at(0);
        }
        answer(Reply::ok(
            tolvarReply("getRevisionsOwnersSizesResponse", "<m:sizes>" + text + "</m:sizes>")));
        tolvar__getRevisionsOwnersSizesResponse u;
        const int call = exchange([&](soap* s, const char* e) {
            return soap_call_tolvar__getRevisionsOwnersSizes(s, e, "", 1, u);
        });
        // With 4 from the first call and 0 from the second this is 4000, the other way round 4.
        // Statuses below 1000 therefore cannot be mixed up.
        o.call = o.call * 1000 + call;
        if (call == 0)
            o.unsignedValue = u.sizes.at(0);
        return o;
    }

    // The counterpart of fromSequences: the same text in the same three types and the same split
    // into two calls, but in fields that occur once.
    Outcome fromFields(const std::string& text)
    {
        answer(Reply::ok(tolvarReply("getPreviewResponse", "<m:owner>" + text + "</m:owner><m:rev>"
                                                               + text + "</m:rev>")));
        tolvar__getPreviewResponse r;
        // Initializers in braces are evaluated from left to right, so the call has filled r before
        // r.owner and r.rev are read.
        Outcome o{exchange([&](soap* s, const char* e) {
                      return soap_call_tolvar__getPreview(s, e, "", 1, "x", r);
                  }),
                  r.owner, r.rev, 0};
        answer(Reply::ok(tolvarReply("getPreviewResponse", "<m:size>" + text + "</m:size>")));
        tolvar__getPreviewResponse u;
        const int call = exchange([&](soap* s, const char* e) {
            return soap_call_tolvar__getPreview(s, e, "", 1, "x", u);
        });
        o.call = o.call * 1000 + call;
        // Taken without looking at the status, since the comparison ignores the values once a call
        // has failed.
        o.unsignedValue = u.size;
        return o;
    }
};

TEST_P(SequenceEntryText, ReadsAsInASingleField)
{
    // Neither side has a fixed expected value. A text that is no number must fail in both with the
    // same status, and one that is read must give equal values.
    const Outcome sequence = fromSequences(GetParam());
    const Outcome field = fromFields(GetParam());
    EXPECT_TRUE(sequence == field)
        << "text \"" << GetParam() << "\": call " << sequence.call << " vs " << field.call << ", \""
        << sequence.text << "\" vs \"" << field.text << "\", " << sequence.signedValue << " vs "
        << field.signedValue << ", " << sequence.unsignedValue << " vs " << field.unsignedValue;
}

// The numbers stand on both sides of the limits: 2147483647 and 2147483648, -2147483648 and
// -2147483649, 4294967295 and 4294967296. The reference in "1&#48;" makes the text "10", and
// CDATA, comments and white space are further forms that plain text copying could get wrong. Such
// texts cannot serve as test names, so gtest numbers the cases.
INSTANTIATE_TEST_SUITE_P(Texts, SequenceEntryText,
                         ::testing::Values("5", "-5", "007", "-0", " 5", "5 ", "+5", "2147483647",
                                           "2147483648", "-2147483648", "-2147483649", "4294967295",
                                           "4294967296", "99999999999", "", "x", "1&#48;",
                                           "a &amp; b", "caf\xc3\xa9", " spaced ", "tab\tx",
                                           "line\nx", "cr\rx", "<![CDATA[7]]>", "<!-- c -->8"));

TEST_F(ReplyReading, DeviceListAbsentEmptyAndFilled)
{
    // Gives the context back before it returns, which is enough for the first reply because its
    // list is a null pointer.
    auto list = [&](zdev__listResponse& r) {
        return exchange([&](soap* s, const char* e) { return soap_call_zdev__list(s, e, "", r); });
    };
    answer(Reply::ok(zdevReply("listResponse", "")));
    zdev__listResponse none;
    ASSERT_EQ(list(none), 0) << lastFault();
    // Without any devices element there is no vector at all, so a caller must test the pointer
    // before using the list.
    EXPECT_EQ(none.devices, nullptr);

    answer(Reply::ok(zdevReply("listResponse",
                               "<dm:devices><dm:status>ready</dm:status><dm:type>Mivex</dm:type>"
                               "<dm:maxTimeout>60</dm:maxTimeout><dm:id>3</dm:id></dm:devices>"
                               "<dm:devices><dm:type>Other</dm:type></dm:devices>")));
    // Held by hand because the two devices are read after the call and live in the context.
    webservice::client::SoapLease lease(cache(), webservice::client::OnFailure::Report);
    zdev__listResponse two;
    ASSERT_EQ(soap_call_zdev__list(lease.soap(), lease.endpoint(), "", two), 0);
    ASSERT_NE(two.devices, nullptr);
    ASSERT_EQ(two.devices->size(), 2u);
    EXPECT_EQ(two.devices->front().id, 3);
    EXPECT_EQ(two.devices->front().type, "Mivex");
    EXPECT_EQ(two.devices->front().maxTimeout, 60);
    // The first device names no vendor and the second no id; each then has the default of its
    // type, the empty string or 0.
    EXPECT_EQ(two.devices->front().vendor, "");
    EXPECT_EQ(two.devices->back().type, "Other");
    EXPECT_EQ(two.devices->back().id, 0);
    lease.release();
}

TEST_F(ReplyReading, OpenTokenAndEmptyReplies)
{
    answer(Reply::ok(zdevReply("openResponse", "<dm:token>-17</dm:token>")));
    // Starts at neither of the expected values, so -17 must come from the reply. The variable is
    // used again for the second call, where the missing element has to turn -17 into 0.
    int token = 5;
    ASSERT_EQ(exchange([&](soap* s, const char* e) {
                  return soap_call_zdev__open(s, e, "", 1, 1, token);
              }),
              0);
    EXPECT_EQ(token, -17);

    answer(Reply::ok(zdevReply("openResponse", "")));
    ASSERT_EQ(exchange([&](soap* s, const char* e) {
                  return soap_call_zdev__open(s, e, "", 1, 1, token);
              }),
              0);
    EXPECT_EQ(token, 0);

    answer(Reply::ok(zdevReply("keepAliveResponse", "")));
    // This reply has no fields, so the status of the call is all there is to check.
    zdev__keepAliveResponse k;
    EXPECT_EQ(exchange([&](soap* s, const char* e) {
                  return soap_call_zdev__keepAlive(s, e, "", 1, &k);
              }),
              0);
}

TEST_F(ReplyReading, Soap12Envelope)
{
    // Only the envelope differs from the other tests: the element inside has the same namespace
    // and name and must be read in the same way.
    answer(Reply::ok(soap12Envelope(
        qualifiedElement("m", ns::tolvar, "getVersionInfo2Response", "<m:major>3</m:major>"))));
    tolvar__getVersionInfo2Response r;
    ASSERT_EQ(getVersion(r), 0) << lastFault();
    EXPECT_EQ(r.major, 3);
}

TEST_F(ReplyReading, HeaderEntriesAreSkippedUnlessMustUnderstand)
{
    // Both replies share this body, so the mustUnderstand attribute is the only difference that
    // can change the outcome.
    const std::string body =
        qualifiedElement("m", ns::tolvar, "getVersionInfo2Response", "<m:major>1</m:major>");
    answer(Reply::ok("<?xml version=\"1.0\"?>\n<e:Envelope "
                     "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                     "<e:Header><h:x xmlns:h=\"urn:other\">1</h:x></e:Header><e:Body>"
                     + body + "</e:Body></e:Envelope>"));
    tolvar__getVersionInfo2Response r;
    ASSERT_EQ(getVersion(r), 0) << lastFault();
    EXPECT_EQ(r.major, 1);

    answer(Reply::ok(
        "<?xml version=\"1.0\"?>\n<e:Envelope "
        "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<e:Header><h:x xmlns:h=\"urn:other\" e:mustUnderstand=\"1\">1</h:x></e:Header><e:Body>"
        + body + "</e:Body></e:Envelope>"));
    // The client does not know the header entry. Marked with "1" it must not be skipped, so the
    // call fails although the body is the one that was read before.
    EXPECT_EQ(getVersion(r), SOAP_MUSTUNDERSTAND);
}

TEST_F(ReplyReading, SetVersionInfo2IsAnsweredBySetVersionInfoResponse)
{
    // The empty braces give every member without a default of its own a zero value, so the request
    // does not send undefined numbers.
    tolvar__setVersionInfo2Data d{};
    tolvar__setVersionInfoResponse r;
    auto set = [&] {
        return exchange([&](soap* s, const char* e) {
            return soap_call_tolvar__setVersionInfo2(s, e, "", 1, "T", d, r);
        });
    };
    // The reply element has no 2 in its name although the call does, and this is the form the
    // client has to accept.
    answer(Reply::ok(
        tolvarReply("setVersionInfoResponse", "<m:status>MIVEX-ACCESSDENIED</m:status>")));
    ASSERT_EQ(set(), 0) << lastFault();
    EXPECT_EQ(r.status, MIVEX_ACCESSDENIED);

    // The name one would expect from the call is refused, even with a status of success inside.
    // Anyone renaming the reply element breaks the call.
    answer(Reply::ok(tolvarReply("setVersionInfo2Response", "<m:status>MIVEX-SUCCESS</m:status>")));
    EXPECT_NE(set(), 0);
    EXPECT_NE(lastFault().find("neither the expected SOAP reply"), std::string::npos)
        << lastFault();
}

TEST_F(ReplyReading, BinaryAbsentEmptyAndFilled)
{
    tolvar__getModelResponse r;
    // The three outcomes are told apart by last_: "<null>" for a null pointer, an empty string for
    // a pointer with size 0, otherwise the bytes.
    auto get = [&] {
        return exchange([&](soap* s, const char* e) {
            int status = soap_call_tolvar__getModel(s, e, "", 1, "m", r);
            // The bytes live in the context; look at them before it is cleaned.
            last_ = r.data.__ptr ? std::string(reinterpret_cast<char*>(r.data.__ptr), r.data.__size)
                                 : "<null>";
            return status;
        });
    };
    answer(Reply::ok(tolvarReply("getModelResponse", "<m:owner>o</m:owner>")));
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(last_, "<null>");
    EXPECT_EQ(r.data.__size, 0);

    // An empty element differs from a missing one: the pointer is set and the size is 0. The field
    // behind it must still be read.
    answer(Reply::ok(tolvarReply("getModelResponse", "<m:data/><m:rev>2</m:rev>")));
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(last_, "");
    EXPECT_EQ(r.rev, 2);

    // Without the line end and the space the groups are "AAH+", "/yBt", "b2Rl" and "bA==", which
    // give 3 + 3 + 3 + 1 = 10 bytes. Both breaks fall inside a group, so white space must not end
    // one.
    answer(Reply::ok(tolvarReply("getModelResponse", "<m:data>AAH+/y\r\nBtb2R lbA==</m:data>")));
    ASSERT_EQ(get(), 0) << lastFault();
    // The length is given because the value starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(last_, std::string("\x00\x01\xfe\xff model", 10));

    // The asterisk is outside the alphabet, and the whole call has to fail instead of returning
    // the bytes before it.
    answer(Reply::ok(tolvarReply("getModelResponse", "<m:data>AB*C</m:data>")));
    EXPECT_NE(get(), 0);
}

} // namespace
} // namespace zel::test
