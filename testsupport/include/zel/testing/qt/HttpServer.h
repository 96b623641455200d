#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>

namespace zel::testing::qt {

/// A minimal HTTP/1.1 server on 127.0.0.1 with an ephemeral port, answering
/// each request from a fixed table and closing the connection. It also
/// answers proxy-style requests ("GET http://host/path"), so it can stand in
/// for an HTTP proxy; `requestLines` tells what it was asked.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders; // complete lines, each ending in "\r\n"
    };

    HttpServer();

    quint16 port() const { return server_.serverPort(); }
    QByteArray url(const QByteArray& path) const;
    /// Answers requests for `path` (or for any absolute URL ending in it).
    void route(const QByteArray& path, const Reply& reply) { routes_[path] = reply; }
    QList<QByteArray> requestLines() const { return requestLines_; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QByteArray, Reply> routes_;
    QList<QByteArray> requestLines_;
};

} // namespace zel::testing::qt
