#include "zel/webservice/client/Transport.h"

#include "stdsoap2.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <strings.h>
#include <sys/socket.h>

#include <cstring>

namespace zel::webservice::client {

std::atomic<bool> useWinInetTransport{false};

namespace transport {

namespace {

/// The runtime's own header writer and parsers, taken from a pristine context.
struct DefaultHooks
{
    int (*postHeader)(soap*, const char*, const char*);
    int (*parse)(soap*);

    static const DefaultHooks& get()
    {
        static const DefaultHooks hooks = [] {
            soap pristine;
            soap_init(&pristine);
            DefaultHooks h{pristine.fposthdr, pristine.fparse};
            soap_done(&pristine);
            return h;
        }();
        return hooks;
    }
};

int postHeader(soap* context, const char* key, const char* value)
{
    // The runtime offers gzip because it was built with it; we speak no
    // compression, so nothing is offered.
    if (key && strcasecmp(key, "Accept-Encoding") == 0)
        return SOAP_OK;
    return DefaultHooks::get().postHeader(context, key, value);
}

int parse(soap* context)
{
    int result = DefaultHooks::get().parse(context);
    // The runtime accepts gzip and deflate bodies; we speak no compression.
    // The runtime replaces the error with the HTTP status, so describeRefusedReply()
    // recognises the case again when the fault is described.
    if (context->zlib_in != SOAP_ZLIB_NONE)
        return context->error = SOAP_ZLIB_ERROR;
    return result;
}

} // namespace

void installHttpPolicy(soap* context)
{
    context->fposthdr = postHeader;
    context->fparse = parse;
    context->socket_flags = MSG_NOSIGNAL;
}

bool describeRefusedReply(soap* context)
{
    if (context->zlib_in == SOAP_ZLIB_NONE)
        return false;
    soap_set_receiver_error(context, "Compressed reply refused",
                            "the server sent a compressed reply (Content-Encoding); "
                            "this client speaks no compression",
                            context->error);
    return true;
}

bool setUpTlsClient(soap* context, const std::string& url)
{
    soap_ssl_init();
    if (soap_ssl_client_context(context, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3,
                                nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return false;
    }
    SSL_CTX* ctx = context->ctx;
    if (!ctx) {
        soap_set_sender_error(context, "TLS set-up failed", "no TLS context was created", SOAP_SSL_ERROR);
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // OpenSSL checks the name during the handshake; unlike the runtime's own
    // check it refuses names with embedded NUL characters.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    std::string host = hostOf(url);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
        soap_set_sender_error(context, "TLS set-up failed", "the host name cannot be checked", SOAP_SSL_ERROR);
        return false;
    }
    return true;
}

void prepareLease(soap* context)
{
    // Copies of a context do not keep its HTTP hooks, so every lease sets them.
    installHttpPolicy(context);
}

std::string hostOf(const std::string& url)
{
    std::string::size_type start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::string::size_type end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (std::string::size_type at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        std::string::size_type close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

} // namespace transport
} // namespace zel::webservice::client
