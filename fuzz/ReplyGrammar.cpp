/*
 * Turns a string of fuzzer bytes into a whole HTTP answer and measures what reading it costs. One
 * cursor over the bytes is shared by every step: the first byte sets the mode, the next picks the
 * operation, then the XML body is written and the HTTP framing is put around it. Since each
 * decision takes the next byte, adding, dropping or moving a draw changes what a saved input
 * produces from there on. The measuring half reads the result through readReply and compares heap
 * growth and elapsed time with fixed bounds.
 */
#include "ReplyGrammar.h"

#include "ReplyReader.h"

#include <chrono>
#include <cstring>

namespace zel::fuzz {

namespace {

/// The choices, one byte each; 0 once the input is used up.
class Choices
{
public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    /// The first choice decides whether the reply keeps to well-formed
    /// forms (then every hostile choice is declined) or not.
    void chooseMode() { benign_ = next() % 2 == 0; }

    // Past the end the answer is 0 without moving on, so generation can continue on an input of
    // any length, even an empty one, which selects the benign mode.
    unsigned next() { return at_ < size_ ? data_[at_++] : 0; }
    /// One of `n` hostile variants (0 to n-1), or n for the plain form,
    /// which is always taken in the benign mode.
    unsigned variant(unsigned n) { return benign_ ? n : std::min(n, below(n + n / 2 + 2)); }
    /// `options[0]` is the plain one.
    template <std::size_t N>
    const char* form(const char* const (&options)[N])
    {
        // For an array of five forms variant(4) yields 0 to 4: 4 is the plain case and maps to
        // options[0], while 0 to 3 map to options[1] to options[4].
        const unsigned v = variant(N - 1);
        return options[v == N - 1 ? 0 : v + 1];
    }
    // The test for 0 keeps the modulo from dividing by zero. One byte is drawn, so the result is
    // at most 255 however large n is.
    unsigned below(unsigned n) { return n ? next() % n : 0; }
    // The odds are in eighths: chance(2) holds for 0 and 1, a quarter of the values. A used-up
    // input draws 0, so the chance is then taken for every inEight above 0.
    bool chance(unsigned inEight) { return below(8) < inEight; }
    template <std::size_t N>
    const char* pick(const char* const (&options)[N])
    {
        return options[below(N)];
    }
    // Lets a loop stop adding children once further draws would all be 0.
    bool exhausted() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    // Holds its real value only after chooseMode(), which therefore has to run before the first
    // variant().
    bool benign_ = false;
};

const char* const kBlanks[] = {" ", "  ", "\t", "\n", "\r\n", "\x01", "\x0b", "\x1f", ""};
const char* const kPlainBlanks[] = {"", " ", "\n", "\t", "\r\n"};
const char* const kMarkup[] = {"<!---->",        "<!-- x -->",   "<?p?>", "<![CDATA[]]>",
                               "<![CDATA[\"]]>", "<!DOCTYPE x>", "<%x%>", "]]>"};
const char* const kReferences[] = {"&lt;",       "&amp;",      "&quot;",    "&#65;",  "&#x41;",
                                   "&#0;",       "&#0000065;", "&#x1F600;", "&nbsp;", "&",
                                   "&#1114111;", "&amp",       "&12",       "&#x;",   "&apos;"};
const char* const kTexts[] = {"Mivex",
                              "1",
                              "-7",
                              "true",
                              "MIVEX-SUCCESS",
                              "\xC3\xA9",
                              "\xE2\x82\xAC",
                              "",
                              "&lt;&amp;&#65;&#x20AC;",
                              "\xF0\x9F\x98\x80"};
const char* const kHostileTexts[] = {"plain", "\xE0\x80<", "\xFF", "\x1b[2J", "x]]>y"};

// Writes the pieces of the XML as strings. It keeps a reference to the caller's choices, so its
// draws and those of body() and framed() advance the same cursor.
class Writer
{
public:
    explicit Writer(Choices& c) : c_(c) {}

    std::string name()
    {
        // In the hostile mode variant(3) draws below(6): 0, 1 and 2 are the odd names, and 3, 4
        // and 5 all come out as the plain case.
        switch (c_.variant(3)) {
        case 0:
            // Lengths 1022 to 1025, on both sides of 1024.
            return std::string(1022 + c_.below(4), 'n');
        case 1:
            // Two such names agree in their first 1023 characters and can differ in the last one
            // alone, so a comparison that stops early takes them for the same name.
            return std::string(1023, 'p') + static_cast<char>('a' + c_.below(26));
        case 2:
            return std::string(120 + c_.below(16), 'm');
        default:
            return std::string(1 + c_.below(3), static_cast<char>('a' + c_.below(26)));
        }
    }

    std::string id()
    {
        switch (c_.variant(2)) {
        case 0:
            return std::string(1021 + c_.below(4), 'i');
        case 1:
            // The character reference stands for the digit 1, so "i2&#x31;" equals the id "i21"
            // only for a reader that decodes it before comparing.
            return "i" + std::to_string(c_.below(4)) + "&#x31;";
        default:
            // Six possible ids, few enough that a reference often meets an id and that ids repeat.
            return "i" + std::to_string(c_.below(6));
        }
    }

    std::string blank() { return c_.variant(1) == 0 ? c_.pick(kBlanks) : c_.pick(kPlainBlanks); }

    /// One attribute in one of its forms.
    std::string attribute()
    {
        std::string attributeName;
        // References and ids outside the shared values may dangle or
        // clash: the hostile mode's.
        switch (c_.variant(3)) {
        case 0:
            attributeName = "href";
            break;
        case 1:
            attributeName = "id";
            break;
        case 2:
            attributeName = "SOAP-ENC:ref";
            break;
        default:
            attributeName = (c_.chance(2) ? "xmlns:" : "x") + name();
        }
        // Both reference attributes need a value that points at an id, so they get "#" and an id,
        // where other names than "id" get free text.
        const bool reference = attributeName == "href" || attributeName == "SOAP-ENC:ref";
        const std::string value = reference ? "#" + id() : attributeName == "id" ? id() : text();
        // The fixed space keeps the attribute apart from what precedes it, since blank() may
        // return an empty string.
        std::string out = " " + blank() + attributeName;
        switch (c_.variant(5)) {
        case 0:
            return out; // valueless
        case 1:
            return out + "=" + value; // unquoted
        case 2:
            return out + "=" + c_.pick(kMarkup) + "\"" + value + "\"";
        case 3:
            return out + "=\"" + value + c_.pick(kMarkup) + "\"";
        case 4:
            // One byte from 0 to 31 stands between the equals sign and the quote. The string is
            // built from a count and a character, so a zero byte is kept and does not end it.
            return out + "=" + std::string(1, static_cast<char>(c_.below(32))) + "\"" + value
                   + "\"";
        default:
            if (c_.chance(2))
                return out + blank() + "=" + blank() + "'" + value + "'";
            return out + "=\"" + value + "\"";
        }
    }

    std::string text()
    {
        std::string out;
        // At most three pieces, and with 0 the text is empty.
        const unsigned parts = c_.below(4);
        for (unsigned i = 0; i < parts; ++i) {
            switch (c_.variant(3)) {
            case 0:
                out += c_.pick(kReferences);
                break;
            case 1:
                out += c_.pick(kMarkup);
                break;
            case 2:
                out += c_.pick(kHostileTexts);
                break;
            default:
                out += c_.pick(kTexts);
            }
        }
        return out;
    }

    /// An element with attributes and content, `depth` levels at most.
    std::string element(unsigned depth)
    {
        // Six times in eight the tag is a known field name, so that the reader gets into the typed
        // fields and does not just skip unknown elements.
        const std::string tag = c_.chance(6) ? "m:" + std::string(c_.pick(kFields)) : name();
        std::string out = "<" + tag;
        const unsigned attributes = c_.below(4);
        for (unsigned i = 0; i < attributes; ++i)
            out += attribute();
        out += blank();
        // A used-up input takes this branch, which ends the recursion with an empty element.
        if (c_.chance(2))
            return out + "/>";
        out += ">";
        // Depth 0 allows no children, which limits nesting: body() starts at 3, so elements go at
        // most four levels deep.
        const unsigned children = depth ? c_.below(4) : 0;
        for (unsigned i = 0; i < children && !c_.exhausted(); ++i)
            out += c_.chance(3) ? text() : element(depth - 1);
        if (!children)
            out += text();
        // The odd case closes with a freshly drawn name, which will usually not match the opening
        // tag.
        return out + "</" + (c_.variant(1) == 0 ? name() : tag) + blank() + ">";
    }

    /// Values with ids and many references to them: what the runtime would
    /// copy once per reference.
    std::string sharedValues()
    {
        std::string out;
        const unsigned values = c_.below(3);
        for (unsigned i = 0; i < values; ++i) {
            const std::string valueId = "v" + std::to_string(i);
            // The shift runs from 8 to 16, so the value is 256 to 65536 characters long.
            out += "<m:owners id=\"" + valueId + "\">"
                   + std::string(std::size_t(1) << (8 + c_.below(9)), 'o') + "</m:owners>";
            // One time in four there are 1000 references. Copying a 65536-character value for each
            // would take about 62 MiB, far past the 16 MiB allowance in readWithinBounds, while
            // the reply itself stays near 100 KB.
            const unsigned references = c_.below(4) == 0 ? 1000 : c_.below(20);
            const std::string form = c_.form(kReferenceForms);
            // Each form ends inside an open value, so the id and the closing quote complete it.
            for (unsigned r = 0; r < references; ++r)
                out += "<m:owners" + form + valueId + "\"/>";
        }
        // Drawing 0 makes v0 and v1 point at each other; drawing 1 makes v1 point at itself, with
        // v0 leading to it. The ids may also repeat those written above.
        if (c_.variant(1) == 0) // a chain, or a cycle
            out += "<m:owners id=\"v0\" href=\"#v1\"/><m:owners id=\"v1\" href=\"#v"
                   + std::to_string(c_.below(2)) + "\"/>";
        return out;
    }

private:
    static constexpr const char* kFields[] = {"id",   "type",   "description", "status", "major",
                                              "link", "owners", "sizes",       "users",  "devices"};
    static constexpr const char* kReferenceForms[] = {
        " href=\"#", " href=<!---->\"#", " href =\t\"#", " SOAP-ENC:ref=\"", " href='#\" x=\"#"};
    Choices& c_;
};

/// The body: a declaration or not, an envelope, the reply, what follows.
std::string body(Choices& c, const char* replyName)
{
    Writer w(c);
    std::string xml;
    if (c.chance(1))
        xml += "\xEF\xBB\xBF";
    if (c.chance(5))
        xml += c.variant(1) == 0 ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                 : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (c.variant(1) == 0)
        xml += w.text();
    xml += "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:m=\"urn:tolvar\" xmlns:d=\"urn:zel.example/DeviceManager\""
           + w.attribute() + "><e:Body><m:" + replyName + "Response>";
    const unsigned elements = 1 + c.below(6);
    for (unsigned i = 0; i < elements; ++i)
        xml += w.element(3);
    xml += w.sharedValues();
    xml += std::string("</m:") + replyName + "Response></e:Body></e:Envelope>";
    if (c.variant(1) == 0)
        xml += w.text();
    return xml;
}

// Splits the body into HTTP chunks of varying size, so that tags and values get cut at arbitrary
// places, and sometimes gives a chunk an extension.
std::string chunked(Choices& c, const std::string& xml)
{
    std::string out;
    std::size_t at = 0;
    while (at < xml.size()) {
        const std::size_t piece = std::min<std::size_t>(xml.size() - at, 1 + c.below(4096));
        char size[24];
        std::snprintf(size, sizeof size, "%zx", piece);
        out += size;
        // The exponent is at most 11 in the odd case and 8 otherwise, giving extensions of up to
        // 2048 or 256 characters.
        if (c.chance(1))
            out += ";" + std::string(std::size_t(1) << c.below(c.variant(1) == 0 ? 12 : 9), 'e');
        out += "\r\n" + xml.substr(at, piece) + "\r\n";
        at += piece;
    }
    // The chunk of size 0 ends the data. A trailer may come only between it and the empty line
    // that closes the message.
    out += "0\r\n";
    if (c.chance(1))
        out += "X-Trailer: " + std::string(c.below(256), 't') + "\r\n";
    return out + "\r\n";
}

/// The HTTP framing around the body.
std::string framed(Choices& c, const std::string& xml)
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (c.chance(1))
        head = "HTTP/1.1 100 Continue\r\n\r\n" + head;
    if (c.variant(1) == 0)
        head += "X-Padding: " + std::string(c.below(2) ? 9000 : 100, 'x') + "\r\n";
    switch (c.variant(6)) {
    case 0:
        return xml; // no head at all
    case 1:
        return head + "Content-Type: text/xml\r\n\r\n\x1F\x8B\x08" + xml; // gzip magic
    case 2:
        return head
               + "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nX-Note: <!--\r\n\r\n"
               + xml;
    case 3:
        return head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(xml.size())
               + "\r\n\r\n" + xml;
    case 4:
        // Declares half the body, so the bytes after that point lie beyond the announced length.
        return head + "Content-Length: " + std::to_string(xml.size() / 2) + "\r\n\r\n" + xml;
    case 5:
        // Gives two framings that disagree: the chunks carry the whole body, while the length
        // claims 5 bytes.
        return head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunked(c, xml);
    default:
        switch (c.below(3)) {
        case 0:
            return head + "Content-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + chunked(c, xml);
        case 1:
            // No length is given, so the body ends where the stream does.
            return head + "Content-Type: text/xml\r\nConnection: close\r\n\r\n" + xml;
        default:
            return head + "Content-Type: text/xml; charset=utf-8\r\nContent-Length: "
                   + std::to_string(xml.size()) + "\r\n\r\n" + xml;
        }
    }
}

// Finds the kind by name, so the generator does not depend on the order of the reader's table. A
// name that is not there yields kind 0.
std::size_t kindNamed(const char* name)
{
    for (std::size_t kind = 0; kind < replyKindCount(); ++kind) {
        if (std::strcmp(replyKindName(kind), name) == 0)
            return kind;
    }
    return 0;
}

} // namespace

GeneratedReply generateReply(const std::uint8_t* data, std::size_t size)
{
    Choices c(data, size);
    // Has to come before any other draw, since the mode decides how variant() answers.
    c.chooseMode();
    static const char* const kinds[] = {"list", "getVersionInfo2", "getRevisionsOwnersSizes",
                                        "getUserList", "getModel"};
    const char* kind = kinds[c.below(5)];
    const char* replyName = std::strcmp(kind, "list") == 0 ? "list" : kind;
    // The body is an argument of framed(), so it is complete before the framing draws its first
    // choice, and the framing can state its size.
    return GeneratedReply{kindNamed(kind), framed(c, body(c, replyName))};
}

bool readWithinBounds(const GeneratedReply& reply, std::string& why, int* status)
{
    // The reply is already on the heap here, so its own bytes belong to the starting level and are
    // not charged to the reading.
    const std::size_t before = allocations::current();
    allocations::resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const int read = readReply(reply.kind, reply.bytes);
    // Set before the bounds are checked, so the caller gets the status even when the result is
    // false.
    if (status)
        *status = read;
    const auto took = std::chrono::steady_clock::now() - start;
    // Taking the smaller value keeps the unsigned subtraction from wrapping when the peak lies
    // below the starting level.
    const std::size_t growth = allocations::peak() - std::min(allocations::peak(), before);
    // A reply of 1000 bytes may take 4000 + 16777216 = 16781216 bytes; for small replies the fixed
    // part is nearly the whole bound.
    const std::size_t bound = 4 * reply.bytes.size() + 16 * 1024 * 1024;
    // Without a working counter the growth means nothing, so only the time is checked then.
    if (allocations::installed() && growth > bound) {
        why = "reading a reply of " + std::to_string(reply.bytes.size()) + " bytes took "
              + std::to_string(growth) + " bytes of heap (bound " + std::to_string(bound) + ")";
        return false;
    }
    // Linear time; a bound that tells a hang from an answer, whatever the
    // build (sanitizers included).
    if (took > std::chrono::seconds(30)) {
        why = "reading a reply of " + std::to_string(reply.bytes.size()) + " bytes took "
              + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count())
              + " s";
        return false;
    }
    return true;
}

} // namespace zel::fuzz
