#include "ApplicationIdentity.h"
#include "ConnectionSettings.h"
#include "IsolatedSettings.h"
#include "OfferedRelease.h"
#include "Server.h"
#include "StoredSettings.h"

#include <zel/testing/FakeMivex.h>
#include <zel/testing/HostileReplies.h>
#include <zel/testing/ProcessStatus.h>

#include <zel/mivex/client/Mivex.h>
#include <zel/qt/StringEncryption.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using zel::mivex::client::ConnectionParameters;
using zel::testing::FakeMivex;
using zel::update::Server;
using zel::update::testing::IsolatedSettings;
using zel::update::testing::kOfferedRelease;

namespace key = zel::update::settings::key;

namespace {

// Stored as "group/key" => value; an invalid value means "absent".
void store(const QVariantMap& values)
{
    // Opened without a path, so it takes its place from the application-wide settings identity.
    // Other QSettings objects of this process on the same store see the values at once.
    QSettings settings;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (it.value().isValid())
            settings.setValue(it.key(), it.value());
}

// The default key fits only rows that store no server user name. A row that stores one has to pass
// the store key followed by that name, or the password won't be recovered.
QByteArray sealed(const QString& password, const QByteArray& key = zel::update::storeKey())
{
    return zel::qt::encryptString(password, key);
}

} // namespace

class ServerTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. The tests and cleanup() dereference Server::instance()
    // without a check, so the instance has to exist from here until cleanupTestCase().
    void initTestCase()
    {
        zel::update::applyApplicationIdentity();
        Server::createInstance();
    }
    void cleanupTestCase() { Server::destroyInstance(); }
    // The settings of the previous test stay in place through its cleanup() and are released by
    // this assignment.
    void init() { settings_ = std::make_unique<IsolatedSettings>(); }
    void cleanup()
    {
        // No session and no pending closing notice reaches the next test.
        Server::instance()->disconnectFromServer();
        // Delivers the notice that the disconnect has just posted. Left in the queue, it would be
        // counted by the next test that spies on connectionClosed.
        QCoreApplication::sendPostedEvents();
    }

    // The first column is what gets stored, the others are the parameters expected from it. Each
    // row has to stream its values in column order and with the column's type, so a new column
    // needs a value in every row.
    void parametersFromTheStore_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("useSystem");
        QTest::addColumn<QString>("proxyHost");
        QTest::addColumn<int>("proxyPort");
        QTest::addColumn<QString>("proxyUser");
        QTest::addColumn<QString>("proxyPassword");

        // A complete proxy without an account. Rows change a few keys of it, so that a different
        // result can be traced to those keys.
        const QVariantMap proxy{{key::useSystemConnectionSettings, false},
                                {key::proxyEnabled, true},
                                {key::proxyAddress, "proxy.example"},
                                {key::proxyPort, 3128}};
        // Takes the base map by value, so the shared one stays as it is, and insert() replaces a
        // key that is already there. An invalid QVariant replaces the value too, and store() then
        // leaves that key out.
        auto with = [](QVariantMap map, const QVariantMap& more) {
            for (auto it = more.cbegin(); it != more.cend(); ++it)
                map.insert(it.key(), it.value());
            return map;
        };

        // An address without a scheme is the fallback for a missing or unusable server address. A
        // usable one gives a URL with http or https in front.
        QTest::newRow("empty store") << QVariantMap() << "127.0.0.1:80" << true << "" << 0 << ""
                                     << "";
        QTest::newRow("ssl") << QVariantMap{{key::serverAddress, "updates.example"},
                                            {key::serverPort, 8443},
                                            {key::serverSsl, true}}
                             << "https://updates.example:8443" << true << "" << 0 << ""
                             << "";
        QTest::newRow("IPv4, no ssl")
            << QVariantMap{{key::serverAddress, "192.168.1.5"}, {key::serverPort, 8080}}
            << "http://192.168.1.5:8080" << true << "" << 0 << ""
            << "";
        QTest::newRow("IPv6") << QVariantMap{{key::serverAddress, "::1"}, {key::serverPort, 8080}}
                              << "http://[::1]:8080" << true << "" << 0 << ""
                              << "";
        QTest::newRow("empty address")
            << QVariantMap{{key::serverPort, 8080}} << "127.0.0.1:80" << true << "" << 0 << ""
            << "";
        QTest::newRow("space in address")
            << QVariantMap{{key::serverAddress, "bad host"}, {key::serverPort, 80}}
            << "127.0.0.1:80" << true << "" << 0 << ""
            << "";
        // With the key absent the system settings apply, so even an enabled and complete proxy
        // yields an empty host and port 0.
        QTest::newRow("system settings by default: proxy keys unread")
            << with(proxy, {{key::useSystemConnectionSettings, QVariant()}}) << "127.0.0.1:80"
            << true << "" << 0 << ""
            << "";
        // A proxy that is disabled, or has no usable address, doesn't bring the system settings
        // back: the flag stays false and the host empty, which networkProxyFor turns into a direct
        // connection.
        QTest::newRow("proxy not enabled")
            << with(proxy, {{key::proxyEnabled, false}}) << "127.0.0.1:80" << false << "" << 0 << ""
            << "";
        QTest::newRow("proxy without address")
            << with(proxy, {{key::proxyAddress, ""}}) << "127.0.0.1:80" << false << "" << 0 << ""
            << "";
        QTest::newRow("proxy with space in address")
            << with(proxy, {{key::proxyAddress, "bad proxy"}}) << "127.0.0.1:80" << false << "" << 0
            << ""
            << "";
        QTest::newRow("proxy without user ignores a stored password")
            << with(proxy, {{key::proxyPassword, sealed("secret")}}) << "127.0.0.1:80" << false
            << "proxy.example" << 3128 << ""
            << "";
        // The euro sign lies outside Latin-1, so a password that passed through a narrower
        // encoding on its way would not compare equal.
        QTest::newRow("proxy with account")
            << with(proxy, {{key::proxyUserName, "anna"}, {key::proxyPassword, sealed("geheim €")}})
            << "127.0.0.1:80" << false << "proxy.example" << 3128 << "anna"
            << "geheim €";
        QTest::newRow("proxy applies whatever the server address")
            << with(proxy, {{key::serverAddress, "myhost:8080"},
                            {key::serverPort, 80},
                            {key::proxyAddress, "10.0.0.1"}})
            << "127.0.0.1:80" << false << "10.0.0.1" << 3128 << ""
            << "";
        // The password was sealed with the store key alone, but the stored name "bob" makes the
        // reader use a longer key. The password comes back empty, while the proxy user "anna" is
        // kept.
        QTest::newRow("stored server user name changes the key")
            << with(proxy, {{key::serverUserName, "bob"},
                            {key::proxyUserName, "anna"},
                            {key::proxyPassword, sealed("secret")}})
            << "127.0.0.1:80" << false << "proxy.example" << 3128 << "anna"
            << "";
        QTest::newRow("key is store key and user name")
            << with(proxy,
                    {{key::serverUserName, "bob"},
                     {key::proxyUserName, "anna"},
                     {key::proxyPassword, sealed("secret", zel::update::storeKey() + "bob")}})
            << "127.0.0.1:80" << false << "proxy.example" << 3128 << "anna"
            << "secret";
    }

    void parametersFromTheStore()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, url);
        QFETCH(bool, useSystem);
        QFETCH(QString, proxyHost);
        QFETCH(int, proxyPort);
        QFETCH(QString, proxyUser);
        QFETCH(QString, proxyPassword);
        store(stored);

        const ConnectionParameters p = zel::update::readConnectionParameters({}, {});
        QCOMPARE(QString::fromStdString(p.url), url);
        QCOMPARE(p.useSystemConnectionSettings, useSystem);
        QCOMPARE(QString::fromStdString(p.proxyHost), proxyHost);
        QCOMPARE(int(p.proxyPort), proxyPort);
        QCOMPARE(QString::fromStdString(p.proxyUser), proxyUser);
        QCOMPARE(QString::fromUtf8(p.proxyPassword.c_str()), proxyPassword);
        // The session account comes from the two arguments, empty here, and not from the store,
        // even in the rows that store "bob" as the server user name.
        QVERIFY(p.user.empty() && p.password.empty());
    }

    void credentialsOnlyWithAUser()
    {
        ConnectionParameters p = zel::update::readConnectionParameters("anna", "pässword");
        QCOMPARE(p.user, std::string("anna"));
        // The parameters hold UTF-8: "ä" is U+00E4 and becomes the two bytes C3 A4.
        QCOMPARE(p.password, std::string("p\xc3\xa4ssword"));
        p = zel::update::readConnectionParameters({}, "ignored");
        QVERIFY(p.password.empty());
    }

    void downloadsTakeTheConnectionsRoute()
    {
        // One object is filled step by step to show the precedence: the system flag decides first,
        // then an empty proxy host means direct, and only a host given with the flag off selects
        // the proxy.
        ConnectionParameters p;
        p.useSystemConnectionSettings = true;
        QCOMPARE(zel::update::networkProxyFor(p), zel::qt::NetworkProxyChoice::system());
        p.useSystemConnectionSettings = false;
        QCOMPARE(zel::update::networkProxyFor(p), zel::qt::NetworkProxyChoice::direct());
        p.proxyHost = "proxy.example";
        p.proxyPort = 3128;
        p.proxyUser = "anna";
        p.proxyPassword = "secret";
        QCOMPARE(zel::update::networkProxyFor(p),
                 zel::qt::NetworkProxyChoice::httpProxy("proxy.example", 3128, "anna", "secret"));
    }

    // Relies on cleanup() having closed any earlier session. The odd starting values show that a
    // failed query leaves its outputs untouched, which is also why one variable can stand for
    // several of them.
    void queryWithoutSession()
    {
        Server& server = *Server::instance();
        int major = -7;
        QString link = "unchanged";
        QVERIFY(!server.retrieveVersionInfo("Tessamix", &major, &major, &major, &major, &link,
                                            &link, &link));
        QCOMPARE(major, -7);
        QCOMPARE(link, QStringLiteral("unchanged"));
        QCOMPARE(server.errorString(),
                 QStringLiteral("Unknown Error! Perhaps your connection was lost."));
    }

    void refusedConnection()
    {
        // Listening on port 0 makes the system pick a free port, and closing leaves nobody behind
        // it, so the connection is refused. The number has to be stored before close(), after
        // which serverPort() returns 0.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        store({{key::serverAddress, "127.0.0.1"}, {key::serverPort, int(closed.serverPort())}});
        closed.close();
        Server& server = *Server::instance();
        QSignalSpy refused(&server, &Server::connectionRefused);
        QSignalSpy established(&server, &Server::connectionEstablished);
        QVERIFY(!server.connectToServer({}, {}));
        QCOMPARE(refused.count(), 1); // before the call returned
        QCOMPARE(established.count(), 0);
        QVERIFY(!server.isConnected());
    }

    void versionQueryStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("error");
        QTest::newRow("success") << "MIVEX-SUCCESS" << true << "";
        QTest::newRow("database error")
            << "MIVEX-DATABASEERROR" << false << "A database error occurred.";
        QTest::newRow("access denied") << "MIVEX-ACCESSDENIED" << false << "Access denied!";
        // This status has no text of its own and gives the same general message as a query without
        // a session.
        QTest::newRow("not found")
            << "MIVEX-NOTFOUND" << false << "Unknown Error! Perhaps your connection was lost.";
    }

    void versionQueryStatus()
    {
        QFETCH(QString, status);
        QFETCH(bool, found);
        QFETCH(QString, error);
        FakeMivex service;
        service.answerVersion(kOfferedRelease, status.toStdString());
        store({{key::serverAddress, "127.0.0.1"}, {key::serverPort, int(service.port())}});
        Server& server = *Server::instance();
        QSignalSpy established(&server, &Server::connectionEstablished);
        QVERIFY(server.connectToServer({}, {}));
        QCOMPARE(established.count(), 1);

        int major = -1, minor = -1, patch = -1, build = -1;
        QString link = "-", password = "-", changes = "-";
        QCOMPARE(server.retrieveVersionInfo("Tessamix", &major, &minor, &patch, &build, &link,
                                            &password, &changes),
                 found);
        if (found) {
            // The inner parentheses keep the commas of the braced lists from splitting the macro's
            // arguments. The numbers are those of kOfferedRelease and have to change with it.
            QCOMPARE((QList<int>{major, minor, patch, build}), (QList<int>{2, 1, 0, 3}));
            QCOMPARE(link, QStringLiteral("http://127.0.0.1:9/Tessamix-2.1.0.exe"));
            QCOMPARE(changes, QStringLiteral("Faster start-up"));
        } else {
            QCOMPARE(link, QStringLiteral("-"));
            QCOMPARE(changes, QStringLiteral("-"));
            QCOMPARE(server.errorString(), error);
        }
    }

    // A character beyond U+00FF in a reply reaches the window as "?", as it
    // reaches mivex's output and JSON, never as its low 8 bits (U+011B would
    // be ESC) nor as a bidirectional control.
    void charactersBeyondLatin1AreQuestionMarks()
    {
        FakeMivex service;
        zel::testing::VersionRecord record = kOfferedRelease;
        // C4 9B is U+011B and E2 80 AE is U+202E. The literal is split because the "e" of "exe" is
        // a hex digit and would otherwise be read as part of the \xae escape.
        record.changes = "T\xc4\x9bst \xe2\x80\xae"
                         "exe.txt";
        service.answerVersion(record);
        store({{key::serverAddress, "127.0.0.1"}, {key::serverPort, int(service.port())}});
        Server& server = *Server::instance();
        QVERIFY(server.connectToServer({}, {}));
        int major = -1, minor = -1, patch = -1, build = -1;
        QString link, password, changes;
        QVERIFY(server.retrieveVersionInfo("Tessamix", &major, &minor, &patch, &build, &link,
                                           &password, &changes));
        // One question mark stands for each character, not for each byte: the two-byte and the
        // three-byte sequence both shrink to a single "?".
        QCOMPARE(changes, QStringLiteral("T?st ?exe.txt"));
    }

    // A version record whose references are written with a comment between
    // "=" and the quote (the way past a screen that imitated the runtime's
    // lexer) is refused within seconds, without the memory those
    // references would copy.
    void hostileVersionRecordIsRefused()
    {
        // The hostile reply belongs to getVersionInfo2 alone, so the session still opens normally
        // and the failure checked below is that of the query.
        zel::testing::HostilePeer peer(
            zel::testing::servingHostile("getVersionInfo2", zel::testing::hostileVersionRecord()));
        store({{key::serverAddress, "127.0.0.1"},
               {key::serverPort, QUrl(QString::fromStdString(peer.url())).port()}});
        Server& server = *Server::instance();
        QVERIFY(server.connectToServer({}, {}));
        // Measured once the session is open, and the peak is reset afterwards, so that neither
        // connecting nor an earlier test counts towards the query's memory.
        const std::size_t before = zel::testing::residentBytes();
        zel::testing::resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        int major = -1, minor = -1, patch = -1, build = -1;
        QString link = "-", password = "-", changes = "-";
        QVERIFY(!server.retrieveVersionInfo("Tessamix", &major, &minor, &patch, &build, &link,
                                            &password, &changes));
        QVERIFY(timer.elapsed() < 20000);
        QCOMPARE(major, -1);
        QCOMPARE(changes, QStringLiteral("-"));
        const std::size_t peak = zel::testing::peakResidentBytes();
        // The sizes are unsigned, so min() keeps the difference at 0 when the peak lies below the
        // starting value, where a plain subtraction would wrap to a huge number. The shift by 20
        // turns bytes into MiB.
        if (zel::testing::kResidentSizeMeansSomething)
            QVERIFY2(peak - std::min(peak, before) < 64u * 1024 * 1024,
                     qPrintable(QString::number((peak - before) >> 20) + " MiB"));
    }

    // The closing notice arrives once, from the event loop, not inside the call.
    void disconnectAnnouncesTheEndLater()
    {
        FakeMivex service;
        store({{key::serverAddress, "127.0.0.1"}, {key::serverPort, int(service.port())}});
        Server& server = *Server::instance();
        QVERIFY(server.connectToServer({}, {}));
        QSignalSpy closed(&server, &Server::connectionClosed);
        server.disconnectFromServer();
        QCOMPARE(closed.count(), 0);
        QVERIFY(!server.isConnected());
        QVERIFY(closed.wait(5000));
        // wait() returns at the first notice, so the loop turns a little longer to let a second
        // one show up in the count.
        QTest::qWait(50);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(service.count("close"), std::size_t{1});
    }

    // The exchanges run while the event loop turns; a closing notice that
    // the loop meets during a later exchange still waits for that call to
    // return.
    void closingNoticeWaitsForTheNextExchange()
    {
        FakeMivex service;
        // The delay keeps the second connect waiting in its event loop long enough to meet the
        // notice posted by the disconnect.
        service.setReplyDelay(std::chrono::milliseconds(100));
        store({{key::serverAddress, "127.0.0.1"}, {key::serverPort, int(service.port())}});
        Server& server = *Server::instance();
        QVERIFY(server.connectToServer({}, {}));
        QSignalSpy closed(&server, &Server::connectionClosed);
        server.disconnectFromServer(); // posts the notice
        // Created after the first connect, so the one signal it counts is that of the second
        // session.
        QSignalSpy established(&server, &Server::connectionEstablished);
        QVERIFY(server.connectToServer({}, {}));
        QCOMPARE(established.count(), 1);
        QCOMPARE(closed.count(), 0);
        QVERIFY(closed.wait(5000));
        QCOMPARE(closed.count(), 1);
    }

    // Nothing may use the client while an exchange is under way: a call
    // made from the waiting loop (a timer, here) is refused at once.
    void callsDuringAnExchangeAreRefused()
    {
        FakeMivex service;
        service.setReplyDelay(std::chrono::milliseconds(200));
        store({{key::serverAddress, "127.0.0.1"}, {key::serverPort, int(service.port())}});
        Server& server = *Server::instance();
        QSignalSpy refused(&server, &Server::connectionRefused);
        // Starts as true, so the test also fails if the timer never fires during the exchange.
        bool nestedResult = true;
        // Fires after 20 ms, well inside the reply delay of 200 ms, and so runs from within the
        // outer connectToServer() call.
        QTimer::singleShot(20, &server, [&]() { nestedResult = server.connectToServer({}, {}); });
        QVERIFY(server.connectToServer({}, {}));
        QVERIFY(!nestedResult);
        // The one refusal is that of the nested call; the outer connect still succeeds and its
        // session stays open.
        QCOMPARE(refused.count(), 1);
        QVERIFY(server.isConnected());
    }

    // A version query refused because another one runs names that as its
    // cause, not a missing session: the session is open.
    void queryDuringAnExchangeNamesTheExchange()
    {
        FakeMivex service;
        store({{key::serverAddress, "127.0.0.1"}, {key::serverPort, int(service.port())}});
        Server& server = *Server::instance();
        QVERIFY(server.connectToServer({}, {}));
        // Set only after connecting, so that the version query is the exchange that is slow enough
        // for the timer to interrupt.
        service.setReplyDelay(std::chrono::milliseconds(200));
        int number = 0;
        QString text;
        bool nestedResult = true;
        QString nestedCause;
        QTimer::singleShot(20, &server, [&]() {
            int n = 0;
            QString t;
            nestedResult = server.retrieveVersionInfo("Tessamix", &n, &n, &n, &n, &t, &t, &t);
            // Read straight after the refusal, while the outer query is still running, so the text
            // can't be one that the outer query leaves when it ends.
            nestedCause = server.failureCause();
        });
        server.retrieveVersionInfo("Tessamix", &number, &number, &number, &number, &text, &text,
                                   &text);
        QVERIFY(!nestedResult);
        QVERIFY2(nestedCause.contains(QLatin1String("under way")), qPrintable(nestedCause));
    }

private:
    std::unique_ptr<IsolatedSettings> settings_;
};

// Creates the application object before the test object, so the timers, posted events and nested
// loops used above have one to run under.
QTEST_MAIN(ServerTest)
#include "ServerTest.moc"
