/*
 * Makes SOAP request bodies from fuzzer bytes and runs them through the service in this process.
 * requestBody decides once whether a body may use odd forms, then writes prolog, envelope and one
 * operation by recursive functions that share a single cursor over the input. RequestProbe::check
 * sorts the body by the XML subset check, compares that verdict with what libxml2 makes of the
 * body, and serves the accepted form under a time bound. The probe keeps one service and database
 * for its whole life, so what a request stores is there for later ones.
 */
#include "RequestGrammar.h"

#include "Database.h"
#include "DeviceManager.h"
#include "Dispatcher.h"
#include "PasswordHasher.h"
#include "Repository.h"
#include "SessionTable.h"
#include "SoapEndpoint.h"
#include "SourcePenalties.h"
#include "UserStore.h"
#include "XmlRewrite.h"
#include "XmlSubset.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace zel::fuzz {

// Each call uses one byte, and a used-up input answers 0 from then on. The bound must not be 0, as
// it divides.
unsigned InputChoices::below(unsigned bound)
{
    if (at_ >= size_)
        return 0;
    return data_[at_++] % bound;
}

namespace {

/// The choices, and whether this body goes for the odd forms: most bodies
/// keep to what clients write, so that the runtime gets to read them.
struct Grammar
{
    // A reference, so that every function handed this Grammar advances the caller's cursor.
    Choices& choices;
    // Fixed for the whole body. While it is false, odd() returns without using up a byte.
    bool hostile;
    unsigned below(unsigned bound) { return choices.below(bound); }
    /// Whether an odd form is due now.
    bool odd() { return hostile && choices.below(3) == 0; }
};

// The list must not be empty, as its size becomes the divisor. The result points at a string
// literal, so it outlives the list.
const char* pick(Grammar& c, std::initializer_list<const char*> options)
{
    return options.begin()[c.below(static_cast<unsigned>(options.size()))];
}

std::string blank(Grammar& c)
{
    if (!c.odd())
        return " ";
    // The space is listed twice and so comes up twice as often. The empty string leaves out the
    // separator altogether.
    return pick(c, {" ", " ", "\t", "\n", "\r\n", "\x01", "\x0B", "", "  "});
}

/// A piece of text in one of many spellings.
std::string textPiece(Grammar& c)
{
    // An ordinary piece draws 7 to 15, which skips the odd spellings but can still give the long
    // run of case 7. An odd one draws from 0 to 15 and so may turn out plain as well.
    switch (c.odd() ? c.below(16) : 7 + c.below(9)) {
    case 0:
        return "&amp;";
    case 1:
        return "&#" + std::to_string(c.below(400)) + ";";
    case 2:
        // The number is written in decimal digits but read as hexadecimal: 200 becomes U+0200, not
        // U+00C8.
        return "&#x" + std::to_string(c.below(100000)) + ";";
    case 3:
        return pick(c, {"&abcdefg", "&lt", "&nbsp;", "&#x0000041;", "&#;", "&#0;", "&quot;"});
    case 4:
        return pick(c, {"caf\xC3\xA9", "\xC4\x80", "\xC0\x80", "\xE2\x82\xAC", "\xC2\x9B", "\xFF"});
    case 5:
        return std::string(1, static_cast<char>(c.below(32)));
    case 6:
        return pick(c, {"]]>", "<", ">", "\"", "'", "="});
    case 7:
        return std::string(1 + c.below(3000), 'A');
    default:
        return pick(c, {"text", "Tessamix", "welcome", "1", "-5", "arch-bridge", "QUJD"});
    }
}

std::string text(Grammar& c)
{
    std::string out;
    // The count is drawn once, before the first piece, and is 0 to 4.
    for (unsigned i = 0, n = c.below(5); i < n; ++i)
        out += textPiece(c);
    return out;
}

std::string quoted(Grammar& c)
{
    // Ordinary values get double quotes. Of the six odd draws, 0 gives single quotes, 1 gives
    // none, and 2 to 5 fall back to double quotes.
    switch (c.odd() ? c.below(6) : 2) {
    case 0:
        return "'" + text(c) + "'";
    case 1:
        return text(c); // unquoted
    default:
        return "\"" + text(c) + "\"";
    }
}

// The number appended to the name makes repeats within a tag possible but uncommon.
std::string attributeName(Grammar& c)
{
    if (!c.odd())
        return std::string(pick(c, {"a", "xsi:type", "xmlns:n", "b"}))
               + std::to_string(c.below(50));
    return pick(c, {"a", "xsi:type", "xmlns:n", "xmlns", "href", "id", "enc:ref", "identifier",
                    "x\xC3\xA9", "1bad", "n:"})
           + (c.below(2) ? std::to_string(c.below(50)) : std::string());
}

std::string attributes(Grammar& c)
{
    std::string out;
    // Up to 39 attributes when an odd form is due, otherwise at most two.
    const unsigned count = c.odd() ? c.below(40) : c.below(3);
    for (unsigned i = 0; i < count; ++i)
        out +=
            blank(c) + attributeName(c) + (c.odd() ? pick(c, {" = ", "", "=="}) : "=") + quoted(c);
    return out;
}

std::string markup(Grammar& c)
{
    // Outside the odd forms this is plain text; comments, processing instructions, CDATA and
    // document types belong to hostile bodies.
    switch (c.odd() ? c.below(6) : 4) {
    case 0:
        return "<!--" + text(c) + pick(c, {"-->", "-- >", "--->"});
    case 1:
        return "<?pi " + text(c) + pick(c, {"?>", "? >"});
    case 2:
        return "<![CDATA[" + text(c) + "]]>";
    case 3:
        return "<!DOCTYPE x [<!ENTITY e \"" + text(c) + "\">]>";
    default:
        return text(c);
    }
}

std::string element(Grammar& c, int depth)
{
    // The long name has 302 characters with its prefix, and the closing tag repeats it.
    const std::string name = c.odd() && c.below(10) == 0
                                 ? "t:" + std::string(300, 'n')
                                 : pick(c, {"t:content", "t:x", "t:data", "n"});
    std::string out = "<" + name + attributes(c);
    // A used-up input draws 0 and closes the element here, so the recursion ends soon after the
    // bytes do.
    if (c.below(4) == 0)
        return out + blank(c) + "/>";
    out += ">";
    // Elements at depth 8 get no children, which limits the nesting to nine levels whatever the
    // input says.
    for (unsigned i = 0, n = depth < 8 ? c.below(4) : 0; i < n; ++i)
        out += c.below(3) ? element(c, depth + 1) : markup(c);
    out += text(c);
    // The odd ending closes with a name that was not opened, which makes the body ill-formed.
    return out + (c.odd() && c.below(4) == 0 ? "</other>" : "</" + name + ">");
}

/// Contents for an operation: a small form, or one repeated many times.
std::string contents(Grammar& c)
{
    std::string one = c.below(2) ? element(c, 0) : markup(c);
    // Three times in four the form is used once.
    if (c.below(4) != 0)
        return one;
    std::string many;
    // The size is tested before each copy, so the result can pass 1 MiB by less than one copy. The
    // same string is repeated, including its attributes, which gives many equal names and values.
    for (unsigned i = 0, n = 1 + c.below(4000); i < n && many.size() < (1u << 20); ++i)
        many += one;
    return many;
}

std::string operation(Grammar& c)
{
    // Drawn for every operation, even those that do not use it, so the byte after it is the one
    // that selects the operation.
    const std::string token =
        "<t:token>" + std::string(pick(c, {"1", "0", "abc", "99999999999"})) + "</t:token>";
    switch (c.below(5)) {
    case 0:
        return "<t:setContent>" + token + "<t:identifier>" + text(c)
               + "</t:identifier><t:data><t:content>" + text(c) + "</t:content>" + contents(c)
               + "</t:data></t:setContent>";
    case 1:
        return "<t:addModel>" + token + "<t:identifier>m</t:identifier><t:data><t:data>"
               + std::string(c.below(20000), 'Q') + "</t:data>" + contents(c)
               + "<t:path>Models</t:path></t:data></t:addModel>";
    case 2:
        return "<d:openAuthenticated><d:id>1</d:id><d:credentials><user-id>" + text(c)
               + "</user-id><user-password>x</user-password></d:credentials>"
                 "<d:accessMode>SERVICE-READ</d:accessMode></d:openAuthenticated>";
    case 3:
        return "<t:getVersionInfo2>" + token + "<t:id>Tessamix</t:id>" + contents(c)
               + "</t:getVersionInfo2>";
    default:
        // Puts the contents straight into the body, with no operation element around them.
        return contents(c);
    }
}

} // namespace

std::string requestBody(Choices& choices)
{
    // One body in three is hostile. An empty input draws 0 and so is hostile too, with odd() then
    // true at every call.
    Grammar c{choices, choices.below(3) == 0};
    std::string out;
    if (c.odd())
        out += "\xEF\xBB\xBF";
    if (c.below(2))
        out += pick(c, {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<?xml version='1.0'?>",
                        "<?xml version=\"1.1\"?>", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
                        "<?xml?>"});
    if (c.below(6) == 0)
        out += markup(c);
    out += "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:t=\"urn:tolvar\" xmlns:d=\"urn:zel-gmbh.de/DeviceManager\""
           + attributes(c) + "><e:Body>" + operation(c) + "</e:Body></e:Envelope>";
    if (c.below(10) == 0)
        out += markup(c);
    return out;
}

/// The service over a database of its own, in a temporary directory.
struct RequestProbe::Service
{
    std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "mivexd-request-probe-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern);
    }();
    // Members are built in the order they stand in, and later ones take references or pointers to
    // earlier ones. The directory has to exist before the database is opened in it.
    mivexd::Database db{(dir / "probe.db").string()};
    mivexd::PasswordHasher hasher{1000};
    mivexd::SessionTable sessions{std::chrono::seconds(60)};
    mivexd::SourcePenalties penalties;
    mivexd::DeviceManager devices{db, sessions, hasher, penalties};
    mivexd::Repository repository{db, sessions, hasher, &penalties};
    mivexd::Services services{devices, repository, penalties,     nullptr,
                              0,       120,        std::string(), std::chrono::steady_clock::now(),
                              &db,     &sessions};
    mivexd::SoapEndpoint endpoint{mivexd::SoapLimits{}};

    ~Service()
    {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

RequestProbe::RequestProbe() : service_(std::make_unique<Service>()) {}
// Defined here, where Service is a complete type, because unique_ptr needs that to delete it.
RequestProbe::~RequestProbe() = default;

// Returns an empty string when the body behaved as expected, or was turned down before serving,
// and otherwise a description of what went wrong.
std::string RequestProbe::check(const std::string& body)
{
    using mivexd::XmlSubsetVerdict;
    auto verdict = mivexd::checkXmlSubset(body);
    std::string served = body;
    std::string why;
    // Refusing is a valid answer to any body, so nothing is left to check.
    if (verdict.kind == XmlSubsetVerdict::Kind::Refused)
        return {};
    if (verdict.kind == XmlSubsetVerdict::Kind::Inside) {
        // Inside the subset is plain XML to a real parser, and what that
        // parser reads stays within the bounds when it is written again
        // (libxml2 quotes a namespace holding '"' with single quotes).
        auto again = mivexd::rewriteXml(body, why);
        // The subset check accepted what libxml2 cannot read, so the two disagree about what the
        // body says.
        if (!again)
            return "inside the subset but not well-formed to libxml2: " + why;
        auto written = mivexd::checkXmlSubset(*again);
        if (written.kind == XmlSubsetVerdict::Kind::Refused)
            return "inside the subset, but not once libxml2 wrote it again: " + written.reason;
    } else {
        auto rewritten = mivexd::rewriteXml(body, why);
        // A body that libxml2 cannot read either counts as refused.
        if (!rewritten)
            return {};
        auto after = mivexd::checkXmlSubset(*rewritten);
        // One rewrite has to be enough: a result that asks for another would have no form fit to
        // serve.
        if (after.kind == XmlSubsetVerdict::Kind::Rewrite)
            return "rewritten, and still in need of a rewrite: " + after.reason;
        if (after.kind == XmlSubsetVerdict::Kind::Refused)
            return {};
        // From here on the rewritten text stands for the body, and the time bound is worked out
        // from its size.
        served = *rewritten;
    }
    mivexd::HttpRequest request;
    request.method = "POST";
    request.target = request.path = "/";
    // A new connection state for each body, while the services behind it are shared by all checks.
    mivexd::ConnectionState state{service_->services, {}, "192.0.2.1"};
    auto started = std::chrono::steady_clock::now();
    auto reply = service_->endpoint.serve(request, served, state);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Far above what linear reading costs even under the sanitizers; what
    // a copy per reference or a quadratic lookup costs is far above it.
    const double bound = 0.05 + static_cast<double>(served.size()) * 2e-6;
    // For 1 MiB the bound is 0.05 + 1048576 * 0.000002, about 2.15 seconds; for a tiny body the
    // fixed 0.05 seconds is nearly all of it.
    if (seconds > bound)
        return "serving " + std::to_string(served.size()) + " bytes took " + std::to_string(seconds)
               + " s";
    // An empty reply is accepted only if the record names lack of memory as the outcome; any other
    // request has to be answered, if only with a fault.
    if (reply.bytes.empty() && reply.record.outcome.find("out of memory") == std::string::npos)
        return "no reply";
    return {};
}

} // namespace zel::fuzz
