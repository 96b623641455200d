/*
 * Builds HTTP/1.1 reply heads as text and looks up fields of a parsed request. textReply makes a
 * complete small reply by putting replyHead's output in front of its text, and replyHead takes its
 * first two lines from reasonPhrase and serverName. Nothing is sent here: the bytes go back to the
 * caller, and a Reply's keepAlive has to agree with the Connection field written into its head.
 */
#include "HttpMessage.h"

namespace zel::mivexd {

std::string_view HttpRequest::header(std::string_view name) const
{
    // Names are compared byte for byte, so a `name` with capitals finds nothing. The result points
    // into `headers` and is good only while the request lives unchanged.
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

const std::string& serverName()
{
    static const std::string name = "mivexd/" MIVEXD_VERSION;
    return name;
}

std::string replyHead(int status, std::string_view contentType, std::uint64_t length,
                      bool keepAlive, int idleTimeoutSeconds, std::string_view extraFields)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status)
                       + "\r\nServer: " + serverName() + "\r\n";
    if (!contentType.empty())
        head.append("Content-Type: ").append(contentType).append("\r\n");
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    // Goes in as it is; a last line without its "\r\n" would run into the next field.
    head.append(extraFields);
    head += keepAlive ? "Keep-Alive: timeout=" + std::to_string(idleTimeoutSeconds)
                            + "\r\nConnection: keep-alive\r\n\r\n"
                      : std::string("Connection: close\r\n\r\n");
    return head;
}

Reply textReply(int status, std::string text, bool keepAlive, int idleTimeoutSeconds)
{
    // Added before the length is taken, so that Content-Length counts it: "no" is announced as 3
    // bytes.
    text += "\n";
    Reply reply;
    reply.bytes =
        replyHead(status, "text/plain; charset=utf-8", text.size(), keepAlive, idleTimeoutSeconds)
        + text;
    reply.keepAlive = keepAlive;
    return reply;
}

} // namespace zel::mivexd
