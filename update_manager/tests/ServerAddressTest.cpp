/*
 * Feeds pairs of address and port to isValidServerAddress, and compares hostForUrl with the host
 * text that a URL needs. The pairs come from a table, and Qt Test runs the check once for each
 * row.
 */
#include "ServerAddress.h"

#include <QTest>

using zel::update::hostForUrl;
using zel::update::isValidServerAddress;

class ServerAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void validity_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("valid");
        QTest::newRow("IPv4 address") << "192.168.1.5" << 8080 << true;
        QTest::newRow("host name") << "updates.zel-gmbh.de" << 443 << true;
        QTest::newRow("single label") << "myhost" << 8080 << true;
        // Both ends of the port range pass, 0 and 65535, while -1 and 65536 fail on a host that is
        // accepted with port 8080.
        QTest::newRow("localhost, port 0") << "localhost" << 0 << true;
        QTest::newRow("highest port") << "localhost" << 65535 << true;
        QTest::newRow("IPv6") << "::1" << 80 << true;
        QTest::newRow("IPv6 in brackets") << "[fe80::1]" << 80 << true;
        QTest::newRow("space in host") << "bad host" << 80 << false;
        // One colon fails here although "::1" passes, so the check can't simply refuse colons.
        QTest::newRow("host with port") << "myhost:8080" << 80 << false;
        QTest::newRow("URL as host") << "http://myhost" << 80 << false;
        QTest::newRow("path in host") << "myhost/x" << 80 << false;
        QTest::newRow("empty") << "" << 80 << false;
        QTest::newRow("negative port") << "myhost" << -1 << false;
        QTest::newRow("port too big") << "myhost" << 65536 << false;
    }

    void validity()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, valid);
        QCOMPARE(isValidServerAddress(address, port), valid);
    }

    void hostInUrl()
    {
        QCOMPARE(hostForUrl("192.168.1.5"), QStringLiteral("192.168.1.5"));
        // An IPv6 address gets brackets so that its colons can't be taken for the one before the
        // port. Brackets already there aren't doubled.
        QCOMPARE(hostForUrl("::1"), QStringLiteral("[::1]"));
        QCOMPARE(hostForUrl("[::1]"), QStringLiteral("[::1]"));
    }
};

QTEST_GUILESS_MAIN(ServerAddressTest)
#include "ServerAddressTest.moc"
