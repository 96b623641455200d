// A server that accepts the request and never answers: once the receive
// time-out has passed, the cause of its own is on screen in the user's
// language. The library's test seam shortens that time-out to a second, so
// that the test does not wait a minute for it.

#include "IsolatedSettings.h"
#include "MainWindow.h"
#include "StoredSettings.h"
#include "TranslatedProgram.h"
#include "zel/webservice/client/BoundsForTests.h"

#include <zel/qt/translation/Manager.h>
#include <zel/testing/Ports.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>

#include <memory>

using tessamix::update::manager::MainWindow;
using zel::qt::translation::Manager;
using zel::testing::SilentPort;
using zel::update::Server;
using zel::update::testing::IsolatedSettings;
using zel::update::testing::TranslatedProgram;
using zel::webservice::client::BoundsForTests;

namespace key = zel::update::settings::key;

class ReplyTimeoutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TranslatedProgram::start(); }
    void cleanupTestCase() { TranslatedProgram::stop(); }
    void init() { settings_ = std::make_unique<IsolatedSettings>(); }
    void cleanup()
    {
        settings_.reset();
        Manager::singleton().setLanguage(QLocale(QLocale::English));
    }

    void causeIsOnScreen_data()
    {
        QTest::addColumn<QLocale>("language");
        QTest::addColumn<QString>("cause"); // %1: the server
        QTest::newRow("English")
            << QLocale(QLocale::English)
            << "The update server %1 accepted the request but did not answer in time.";
        QTest::newRow("German")
            << QLocale(QLocale::German)
            << "Der Aktualisierungsserver %1 hat die Anfrage angenommen, aber nicht "
               "rechtzeitig geantwortet.";
    }

    void causeIsOnScreen()
    {
        QFETCH(QLocale, language);
        QFETCH(QString, cause);
        const BoundsForTests::Shortened shortened(1);
        SilentPort silent;
        QSettings store;
        store.setValue(key::serverAddress, "127.0.0.1");
        store.setValue(key::serverPort, silent.port());
        Manager::singleton().setLanguage(language);
        MainWindow window(*Server::instance());
        window.show();
        auto* causeLabel = window.findChild<QLabel*>("causeLabel");
        QElapsedTimer waited;
        waited.start();
        window.findChild<QPushButton*>("checkForUpdateBtn")->click();

        const QString expected = cause.arg(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(causeLabel->text(), expected, 20000);
        QVERIFY(causeLabel->isVisible());
        QCOMPARE(window.findChild<QStatusBar*>("statusBar")->toolTip(), expected);
        // The shortened time-out, not the minute of the library's own.
        QVERIFY2(waited.elapsed() < 30000, qPrintable(QString::number(waited.elapsed())));
    }

private:
    std::unique_ptr<IsolatedSettings> settings_;
};

QTEST_MAIN(ReplyTimeoutTest)
#include "ReplyTimeoutTest.moc"
