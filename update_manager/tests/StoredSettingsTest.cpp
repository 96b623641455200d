/*
 * Checks the stored form of the server and proxy settings directly on QSettings, without any
 * widgets. The tests cover the entry names, the defaults of an empty store, writing and reading
 * back, the fallback from the user's store to the system-wide one, and the keys for passwords. A
 * new IsolatedSettings is made before each test, so a test starts without entries and can write to
 * both stores.
 */
#include "ApplicationIdentity.h"
#include "IsolatedSettings.h"
#include "StoredSettings.h"

#include <zel/qt/StringEncryption.h>

#include <QTest>

#include <memory>

using zel::update::testing::IsolatedSettings;
namespace settings = zel::update::settings;

class StoredSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // The identity decides where a default-constructed QSettings reads and writes, so it is set
    // before the first one is built.
    void initTestCase() { zel::update::applyApplicationIdentity(); }
    void init() { isolated_ = std::make_unique<IsolatedSettings>(); }

    // The names are the stored format, which other builds and system-wide
    // files rely on: they are spelled out here once more on purpose.
    void entryNames_data()
    {
        // The literals in the rows arrive as QString, so both columns have that type. The part
        // before the slash is the group in the store.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("stored");
        namespace key = settings::key;
        QTest::newRow("server address") << key::serverAddress << "tolserver/address";
        QTest::newRow("server port") << key::serverPort << "tolserver/port";
        QTest::newRow("server ssl") << key::serverSsl << "tolserver/ssl";
        QTest::newRow("autocheck") << key::autoCheck << "tolserver/autocheck";
        QTest::newRow("server user") << key::serverUserName << "tolserver/username";
        QTest::newRow("proxy enabled") << key::proxyEnabled << "ProxyServer/enabled";
        QTest::newRow("system route")
            << key::useSystemConnectionSettings << "ProxyServer/useIEConnectionSettings";
        QTest::newRow("proxy address") << key::proxyAddress << "ProxyServer/address";
        QTest::newRow("proxy port") << key::proxyPort << "ProxyServer/port";
        QTest::newRow("proxy user") << key::proxyUserName << "ProxyServer/username";
        QTest::newRow("proxy password") << key::proxyPassword << "ProxyServer/password";
        QTest::newRow("proxy timeout") << key::proxyTimeout << "ProxyServer/timeout";
    }

    void entryNames()
    {
        QFETCH(QString, entry);
        QFETCH(QString, stored);
        QCOMPARE(entry, stored);
    }

    // Most defaults are false, zero or empty. The system route and the automatic check are the
    // exceptions: a missing entry means true for both.
    void emptyStoreReadsAsTheDefaults()
    {
        const QSettings store;
        const settings::Server server = settings::Server::readFrom(store);
        QCOMPARE(server.address, QString());
        QCOMPARE(server.port, 0);
        QCOMPARE(server.ssl, false);
        const settings::Proxy proxy = settings::Proxy::readFrom(store);
        QCOMPARE(proxy.enabled, false);
        QCOMPARE(proxy.useSystemConnectionSettings, true);
        QCOMPARE(proxy.port, 0);
        QVERIFY(proxy.address.isEmpty() && proxy.userName.isEmpty() && proxy.timeout.isEmpty());
        QVERIFY(proxy.encryptedPassword.isEmpty());
        QCOMPARE(settings::readAutoCheck(store), true);
    }

    void writtenValuesReadBack()
    {
        QSettings store;
        const settings::Server server{"updates.example", 8443, true};
        server.writeTo(store);
        settings::Proxy proxy;
        proxy.enabled = true;
        proxy.useSystemConnectionSettings = false;
        proxy.address = "proxy.example";
        proxy.port = 3128;
        proxy.userName = "anna";
        // The length is given because these are raw bytes, not text: two control bytes and the six
        // letters of "sealed" make 8. They must come back unchanged, as this layer neither
        // encrypts nor decrypts.
        proxy.encryptedPassword = QByteArray("\x01\x02sealed", 8);
        proxy.timeout = "not a number";
        proxy.writeTo(store);
        store.sync();

        // A second object reads the entries afresh, after sync() has written them out.
        const QSettings again;
        QCOMPARE(settings::Server::readFrom(again), server);
        const settings::Proxy read = settings::Proxy::readFrom(again);
        QCOMPARE(read.enabled, true);
        QCOMPARE(read.useSystemConnectionSettings, false);
        QCOMPARE(read.address, proxy.address);
        QCOMPARE(read.port, proxy.port);
        QCOMPARE(read.userName, proxy.userName);
        QCOMPARE(read.encryptedPassword, proxy.encryptedPassword);
        QCOMPARE(read.timeout, proxy.timeout);
    }

    // Until the user writes the server, the fallback gives the system-wide
    // values; removing the user's values brings them back.
    void systemWideServer()
    {
        QSettings system = IsolatedSettings::system();
        settings::Server{"updates.example", 8443, true}.writeTo(system);
        // Written out now, so that the user's object created next finds the values through its
        // fallback.
        system.sync();
        QSettings user;
        QVERIFY(settings::Server::readFrom(user).isSystemWide());

        // One user entry hides the system-wide entry of the same name, while systemWide() goes on
        // reading the system's own values.
        settings::Server{"mine.example", 80, false}.writeTo(user);
        QVERIFY(!settings::Server::readFrom(user).isSystemWide());
        // The extra parentheses keep the commas inside the braces from being taken as separate
        // macro arguments.
        QCOMPARE(settings::Server::systemWide(), (settings::Server{"updates.example", 8443, true}));

        // The entries are removed, not emptied: an empty entry would still hide the system-wide
        // one.
        settings::Server::removeFrom(user);
        QVERIFY(settings::Server::readFrom(user).isSystemWide());
    }

    // The page's key is the store key; the connection's adds the stored
    // user name, so the two agree only while none is stored.
    void passwordKeys()
    {
        QSettings store;
        QCOMPARE(settings::pageKey(), zel::update::storeKey());
        QCOMPARE(settings::connectionKey(store), settings::pageKey());
        store.setValue(settings::key::serverUserName, QStringLiteral("bob"));
        // With "bob" stored, the connection's key is the store key followed by "bob".
        QCOMPARE(settings::connectionKey(store), zel::update::storeKey() + "bob");
        const QByteArray sealed = zel::qt::encryptString("secret", settings::pageKey());
        // A password sealed with the page's key does not open with the connection's key once a
        // user name is stored.
        QVERIFY(zel::qt::decryptString(sealed, settings::connectionKey(store)) != "secret");
    }

private:
    std::unique_ptr<IsolatedSettings> isolated_;
};

// The tests run in this program of their own, with its own application object.
QTEST_MAIN(StoredSettingsTest)
#include "StoredSettingsTest.moc"
