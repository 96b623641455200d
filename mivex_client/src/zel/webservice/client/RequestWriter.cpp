#include "zel/webservice/client/RequestWriter.h"

#include "stdsoap2.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <new>

namespace zel::webservice::client {

namespace {

const char* const kPluginId = "zel-request-writer";

} // namespace

struct RequestWriterPlugin
{
    // A copy has a connection of its own, so it starts with nothing held
    // and nothing recent.
    static int copy(soap*, soap_plugin* target, soap_plugin*)
    {
        target->data = new (std::nothrow) RequestWriter;
        return target->data ? SOAP_OK : SOAP_EOM;
    }

    static void remove(soap*, soap_plugin* plugin)
    {
        delete static_cast<RequestWriter*>(plugin->data);
    }

    static int create(soap*, soap_plugin* plugin, void*)
    {
        plugin->id = kPluginId;
        plugin->data = new (std::nothrow) RequestWriter;
        plugin->fcopy = copy;
        plugin->fdelete = remove;
        return plugin->data ? SOAP_OK : SOAP_EOM;
    }
};

void RequestWriter::attachTo(soap* context)
{
    if (!of(context))
        soap_register_plugin_arg(context, RequestWriterPlugin::create, nullptr);
}

RequestWriter* RequestWriter::of(soap* context)
{
    return static_cast<RequestWriter*>(soap_lookup_plugin(context, kPluginId));
}

void RequestWriter::headWritten(bool storedBodyFollows)
{
    // The poll of this exchange is over; only its own reply's end makes the
    // connection count as just used again.
    socket_ = -1;
    head_ = storedBodyFollows ? Head::Next : Head::None;
    held_.clear();
}

int RequestWriter::send(soap* context, const char* data, std::size_t size, Send write)
{
    switch (head_) {
    case Head::Next:
        // The runtime's flush of the head; the body's first block follows.
        held_.assign(data, size);
        head_ = Head::Held;
        return SOAP_OK;
    case Head::Held:
        head_ = Head::None;
        return sendWithHeld(context, data, size, write);
    case Head::None:
        break;
    }
    return write(context, data, size);
}

int RequestWriter::sendWithHeld(soap* context, const char* data, std::size_t size, Send write)
{
    if (context->ssl || !soap_valid_socket(context->socket)) {
        // One TLS record instead of two; the head is small, the block at
        // most the runtime's buffer.
        held_.append(data, size);
        const int result = write(context, held_.data(), held_.size());
        held_.clear();
        return result;
    }
    iovec parts[2] = {{held_.data(), held_.size()}, {const_cast<char*>(data), size}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t sent = ::sendmsg(context->socket, &message, context->socket_flags);
    // What did not go out at once goes through the runtime's send, which
    // waits for room under its time-outs, or meets the error and reports it.
    const std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    int result = SOAP_OK;
    if (done < held_.size())
        result = write(context, held_.data() + done, held_.size() - done);
    const std::size_t bodyDone = done > held_.size() ? done - held_.size() : 0;
    if (result == SOAP_OK && bodyDone < size)
        result = write(context, data + bodyDone, size - bodyDone);
    held_.clear();
    return result;
}

int RequestWriter::poll(soap* context, Poll runtimePoll) const
{
    if (soap_valid_socket(context->socket) && context->socket == socket_
        && Clock::now() - replyEnded_ < kJustUsed)
        return SOAP_OK;
    return runtimePoll(context);
}

void RequestWriter::replyEnded(const soap* context)
{
    socket_ = soap_valid_socket(context->socket) && context->keep_alive ? context->socket : -1;
    replyEnded_ = Clock::now();
}

void RequestWriter::connectionClosed()
{
    socket_ = -1;
    head_ = Head::None;
    held_.clear();
}

} // namespace zel::webservice::client
