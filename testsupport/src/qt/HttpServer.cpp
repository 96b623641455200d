/*
 * Serves canned replies over plain HTTP on a free loopback port, driven by Qt's event loop. Each
 * readyRead signal leads to serve(), which gathers the request head, records its first line,
 * answers from the route table and closes the connection. The progress of a connection lives in
 * properties of its socket.
 */
#include <zel/testing/qt/HttpServer.h>

#include <QTcpSocket>

namespace zel::testing::qt {

HttpServer::HttpServer()
{
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QByteArray HttpServer::url(const QByteArray& path) const
{
    return "http://127.0.0.1:" + QByteArray::number(port()) + path;
}

void HttpServer::serve(QTcpSocket* socket)
{
    // A head may arrive in pieces, so each call appends to what earlier ones stored.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (head.startsWith('\x16')) { // a TLS handshake: this server speaks no TLS
        socket->abort();
        return;
    }
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    requestLines_.append(requestLine);
    const QList<QByteArray> parts = requestLine.split(' ');
    const QByteArray target = parts.value(1);

    Reply reply{404, "not found", {}};
    for (auto it = routes_.cbegin(); it != routes_.cend(); ++it)
        if (target == it.key() || (target.startsWith("http://") && target.endsWith(it.key())))
            reply = it.value();

    // A HEAD reply announces the body's length but leaves the body out.
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n"
                  + "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n"
                  + "Content-Type: application/octet-stream\r\n" + reply.extraHeaders
                  + "Connection: close\r\n\r\n"
                  + (parts.value(0) == "HEAD" ? QByteArray() : reply.body));
    // Closes only after the pending bytes are written.
    socket->disconnectFromHost();
}

} // namespace zel::testing::qt
