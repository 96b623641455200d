/*
 * Builds replies that are malformed, or far more costly to process than to send, for SOAP clients
 * to cope with. A table ties each builder to an operation name and a short text, and
 * servingHostile() wraps an answer in a handler that gives it for one operation and ordinary
 * replies for the rest. DrippingHandshakePeer stands apart: it is a small loopback server whose
 * single thread sends the start of a TLS handshake one byte per tick.
 */
#include <zel/testing/HostileReplies.h>

#include <zel/testing/FakeMivex.h>
#include <zel/testing/Soap.h>

#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zel::testing {

namespace {

constexpr std::size_t kKiB = 1024;

// The `after` markup follows the listResponse element as its sibling, which is where the builders
// put the elements that carry ids and references.
std::string listEnvelope(const std::string& inner, const std::string& after = {})
{
    return soap11Envelope(qualifiedElement("d", deviceManagerNamespace(), "listResponse", inner)
                          + after);
}

const std::string kDevice =
    "<d:devices><d:id>1</d:id><d:type>Mivex</d:type><d:maxTimeout>60</d:maxTimeout></d:devices>";

/// A value of 256 KiB and a thousand references to it, each in the form
/// `form` gives: 256 MiB of copies if the references were resolved.
std::string referencedThousandTimes(const char* form)
{
    // The reply itself stays small: with the 14-character form <x href="#b"/> it is 262,144 +
    // 14,000 bytes plus the tags, about 276 KB.
    std::string xml = "<t id=\"b\">" + std::string(256 * kKiB, 'v') + "</t>";
    for (int i = 0; i < 1000; ++i)
        xml += form;
    return xml;
}

// XML allows only white space between the equals sign and the opening quote, so a comment there
// makes the document ill-formed. A lenient parser might still see the reference.
HostileAnswer markupBetweenEqualsAndQuote()
{
    return HostileAnswer::ok(
        listEnvelope(kDevice, referencedThousandTimes("<x href=<!---->\"#b\"/>")));
}

// An attribute with no value is not well-formed XML. Here the device type is itself a reference to
// the large value, while the thousand elements have a bare href.
HostileAnswer valuelessAttribute()
{
    return HostileAnswer::ok(
        listEnvelope("<d:devices><d:id>1</d:id><d:type href=\"#b\"/></d:devices>",
                     referencedThousandTimes("<x href/>")));
}

HostileAnswer idsOfTheRuntimesLength()
{
    // With the leading '#', each href value is 1024 characters long. The thousand references add
    // about 1 MB to the 256 KiB value.
    const std::string id(1023, 'i');
    std::string after = "<t id=\"" + id + "\">" + std::string(256 * kKiB, 'v') + "</t>";
    for (int i = 0; i < 1000; ++i)
        after += "<x href=\"#" + id + "\"/>";
    return HostileAnswer::ok(listEnvelope(kDevice, after));
}

HostileAnswer multipartWithMarkupInAPartHeader()
{
    // The part header opens a comment that is not closed. Code that scans the raw body for markup
    // sees a comment start, while code that splits the parts first finds the envelope after the
    // blank line.
    const std::string body = "--b\r\nContent-Type: text/xml\r\nX-Note: <!--\r\n\r\n"
                             + listEnvelope(kDevice, referencedThousandTimes("<x href=\"#b\"/>"))
                             + "\r\n--b--\r\n";
    return HostileAnswer::raw("HTTP/1.1 200 OK\r\nContent-Type: multipart/related; boundary=\"b\"; "
                              "type=\"text/xml\"\r\nContent-Length: "
                                  + std::to_string(body.size()) + "\r\n\r\n",
                              body);
}

// With an empty head, the sending loop goes straight to the body, so the client receives XML where
// it expects a status line.
HostileAnswer noHttpHead()
{
    return HostileAnswer::raw("",
                              listEnvelope(kDevice, referencedThousandTimes("<x href=\"#b\"/>")));
}

HostileAnswer gzipWithoutContentEncoding()
{
    // About 64 MiB of blanks inside an envelope, in some 64 KiB of gzip.
    const std::string open = listEnvelope(kDevice);
    // The envelope is cut in two halves with the blanks compressed between them, so the large text
    // never exists in memory as a whole.
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY); // 31: gzip framing
    std::string out;
    std::vector<char> buffer(64 * kKiB);
    const std::string blanks(64 * kKiB, ' ');
    // Feeds one piece of text to the compressor. A full output buffer may mean that more output is
    // waiting, so deflate is called again until it leaves room; by then the input has been
    // consumed.
    auto put = [&](const std::string& text, int flush) {
        // zlib declares next_in as non-const by default, though deflate does not write through it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uInt>(text.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    put(open.substr(0, open.size() / 2), Z_NO_FLUSH);
    for (int i = 0; i < 1024; ++i)
        put(blanks, Z_NO_FLUSH);
    // Z_FINISH writes the gzip trailer, so this must be the last piece. The Content-Length below
    // counts compressed bytes, and no header announces the compression.
    put(open.substr(open.size() / 2), Z_FINISH);
    deflateEnd(&stream);
    return HostileAnswer::raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                                  + std::to_string(out.size()) + "\r\n\r\n",
                              out);
}

HostileAnswer sharedPrefixAttributeNames()
{
    // Two of these names differ only after 1023 equal characters, which makes each comparison
    // long. Starting at 100000 keeps the suffix at six digits, 100000 to 102999, so that the names
    // also have equal length.
    const std::string prefix(1023, 'a');
    std::string users;
    for (int i = 0; i < 3000; ++i)
        users += "<m:users " + prefix + std::to_string(100000 + i) + "=\"\">u</m:users>";
    return HostileAnswer::ok(repositoryEnvelope("getUserListResponse", users));
}

HostileAnswer endlessChunkExtension()
{
    // The head ends inside a chunk-size line: size 5, then the start of an extension. The
    // generator supplies no line break, so that line goes on until the connection ends.
    HostileAnswer answer = HostileAnswer::raw(
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n5;");
    answer.body = [](std::uint64_t, char* buffer, std::size_t capacity) {
        std::memset(buffer, 'e', capacity);
        return capacity;
    };
    return answer;
}

} // namespace

const std::vector<HostileReplyClass>& hostileReplyClasses()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The entries hold the builders uncalled; a large reply is made when its builder
    // runs.
    static const std::vector<HostileReplyClass> classes = {
        {"MarkupBetweenEqualsAndQuote", "list", markupBetweenEqualsAndQuote,
         "outside the XML subset"},
        {"ValuelessAttribute", "list", valuelessAttribute, "outside the XML subset"},
        {"IdsOfTheRuntimesLength", "list", idsOfTheRuntimesLength, "longer than 128"},
        {"MultipartWithMarkupInAPartHeader", "list", multipartWithMarkupInAPartHeader,
         "multipart/related"},
        {"NoHttpHead", "list", noHttpHead, "no HTTP status line"},
        {"GzipBodyWithoutContentEncoding", "list", gzipWithoutContentEncoding, "compressed"},
        {"AttributeNamesSharingALongPrefix", "getUserList", sharedPrefixAttributeNames,
         "longer than 128"},
        {"EndlessChunkExtension", "getVersionInfo2", endlessChunkExtension,
         "longer than 1024 bytes"},
    };
    return classes;
}

HostileAnswer hostileVersionRecord()
{
    // Ordinary major and status fields surround the ill-formed references, so a reader that skips
    // what it does not know could still take this for a usable record.
    return HostileAnswer::ok(repositoryEnvelope(
        "getVersionInfo2Response", "<m:major>1</m:major><m:link href=<!---->\"#b\"/>"
                                       + referencedThousandTimes("<m:changes href=<!---->\"#b\"/>")
                                       + "<m:status>0</m:status>"));
}

HostileHandler servingHostile(const std::string& operation, HostileAnswer answer)
{
    // The handler keeps its own copies of the operation and answer, so it can outlive the
    // arguments and be called repeatedly.
    return [operation, answer](const Request& request) {
        const std::string name = operationOf(request.body).localName;
        if (name == operation)
            return answer;
        if (const auto good = deviceManagerReplyBody(name, {DeviceDescription{}}, 77))
            return HostileAnswer::ok(*good);
        // Fallback for operations the device manager has no reply for: a request getX gets
        // getXResponse with status 0.
        return HostileAnswer::ok(repositoryEnvelope(name + "Response", "<m:status>0</m:status>"));
    };
}

DrippingHandshakePeer::DrippingHandshakePeer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the kernel picks a free one and getsockname reads it back. The
    // calls depend on each other and stop at the first failure.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener_, 8) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("DrippingHandshakePeer: no listening socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

DrippingHandshakePeer::~DrippingHandshakePeer()
{
    // The thread is joined before the listener is closed, because serve() polls that descriptor
    // until it sees the flag.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string DrippingHandshakePeer::url() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

void DrippingHandshakePeer::serve()
{
    // A handshake record of 16,000 bytes whose first message is a
    // ServerHello of almost that length.
    const unsigned char start[] = {0x16, 0x03, 0x03, 0x3E, 0x80, 0x02,
                                   0x00, 0x3E, 0x7C, 0x03, 0x03};
    int client = -1;
    std::size_t sent = 0;
    while (!stop_) {
        // The poll is also the clock: its 80 ms timeout sets the pace, at which 16,000 bytes take
        // about 21 minutes. Without a client only the listener is polled.
        pollfd descriptors[2] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}};
        ::poll(descriptors, client >= 0 ? 2 : 1, 80);
        // One client is served at a time; a new connection replaces the current one and starts
        // again from the first byte.
        if (descriptors[0].revents & POLLIN) {
            if (client >= 0)
                ::close(client);
            client = ::accept(listener_, nullptr, nullptr);
            sent = 0;
            continue;
        }
        if (client < 0)
            continue;
        if (descriptors[1].revents & POLLIN) {
            char hello[4096];
            // Input is read and discarded, since unread data would make every poll return at once
            // and spoil the pace. A result of 0 means the client has closed.
            if (::recv(client, hello, sizeof hello, MSG_DONTWAIT) == 0) {
                ::close(client);
                client = -1;
                continue;
            }
        }
        // One byte per tick: the start of the message, then its body.
        const unsigned char byte = sent < sizeof start ? start[sent] : 0x41;
        // The position moves only when the byte was accepted, so a failed send is tried again on
        // the next tick.
        if (::send(client, &byte, 1, MSG_NOSIGNAL) == 1)
            ++sent;
    }
    if (client >= 0)
        ::close(client);
}

} // namespace zel::testing
