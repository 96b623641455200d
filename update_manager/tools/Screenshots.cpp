// Renders the update manager's windows into PNG files, for the
// documentation. Run it on a real display server (scripts/screenshots uses
// Xvfb) with settings that point at a running service:
//
//   update_manager_screenshots OUTPUT_DIR     main window after a check,
//                                              the offer, a download in
//                                              progress, the options (also
//                                              in German) and advanced
//                                              dialogs, the connection test,
//                                              the advanced dialog's warning,
//                                              a check under way, a failed
//                                              one (in German) and one with
//                                              no server set
//   update_manager_screenshots --screen FILE  the whole screen, as it is
//   update_manager_screenshots --configure ADDRESS PORT
//                                              points the settings store at
//                                              a service, directly (for the
//                                              demo)
#include "ApplicationIdentity.h"
#include "MainWindow.h"
#include "Server.h"
#include "StoredSettings.h"
#include "gui/option/AdvancedSettings.h"
#include "gui/option/ConnectionTest.h"

#include <zel/testing/qt/ModalDialogs.h>

#include <zel/qt/gui/option/Dialog.h>
#include <zel/qt/translation/Manager.h>

#include <zel/qt/UpdateManager.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

bool failed = false;

// Lets the windows lay out and paint (and a download run for a while).
void settle(int milliseconds = 300)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Serves one large file slowly, so that a download of it is seen in
// progress: 64 KiB every 100 ms of an announced 48 MiB.
class SlowReleaseServer : public QObject
{
public:
    SlowReleaseServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
    }

    QString link() const
    {
        return QStringLiteral("http://127.0.0.1:%1/downloads/Tessamix-1.1.0.zip")
            .arg(server_.serverPort());
    }

private:
    void serve(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
                      "Content-Length: 50331648\r\nConnection: close\r\n\r\n");
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket,
                [socket]() { socket->write(QByteArray(64 * 1024, '\0')); });
        timer->start(100);
    }

    QTcpServer server_;
};

void save(QWidget* widget, const QDir& directory, const QString& name)
{
    settle();
    const QString path = directory.filePath(name);
    if (!widget->grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        failed = true;
        return;
    }
    QTextStream(stdout) << path << Qt::endl;
}

/// Accepts connections and never answers.
class SilentServer
{
public:
    SilentServer() { server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

/// The states of a check that fails or runs, each in a window of its own,
/// with the stored server changed for the while and put back afterwards.
void renderChecks(const QDir& directory)
{
    QSettings store;
    const zel::update::settings::Server stored = zel::update::settings::Server::readFrom(store);
    auto shoot = [&](const zel::update::settings::Server& server, QLocale::Language language,
                     const QString& name, bool whileBusy) {
        if (server.address.isEmpty())
            zel::update::settings::Server::removeFrom(store);
        else
            server.writeTo(store);
        zel::qt::translation::Manager::singleton().setLanguage(QLocale(language));
        tessamix::update::manager::MainWindow window;
        window.show();
        settle();
        auto* check = window.findChild<QPushButton*>(QStringLiteral("checkForUpdateBtn"));
        if (whileBusy)
            QTimer::singleShot(0, &window, [&]() {
                save(&window, directory, name);
                check->click(); // Cancel
            });
        check->click();
        if (!whileBusy)
            save(&window, directory, name);
        zel::qt::translation::Manager::singleton().setLanguage(QLocale(QLocale::English));
    };
    SilentServer silent;
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = closed.serverPort();
    closed.close();
    shoot({QStringLiteral("127.0.0.1"), silent.port(), false}, QLocale::English,
          QStringLiteral("main-window-busy.png"), true);
    shoot({QStringLiteral("127.0.0.1"), closedPort, false}, QLocale::German,
          QStringLiteral("main-window-cause-de.png"), false);
    shoot({}, QLocale::English, QStringLiteral("main-window-no-server.png"), false);
    stored.writeTo(store);
}

int renderWindows(const QDir& directory)
{
    zel::update::Server::createInstance();
    {
        tessamix::update::manager::MainWindow window;
        window.show();
        settle();

        bool offered = false;
        zel::testing::qt::ModalWatcher modal;
        modal.onNext<QDialog>([&](QDialog* dialog) {
            offered = true;
            save(dialog, directory, QStringLiteral("update-dialog.png"));
            dialog->findChild<QPushButton*>(QStringLiteral("laterButton"))->click();
        });
        window.findChild<QPushButton*>(QStringLiteral("checkForUpdateBtn"))->click();
        if (!offered) {
            std::fprintf(stderr, "the check offered no update; is the service running?\n");
            failed = true;
        }
        save(&window, directory, QStringLiteral("main-window.png"));

        // A download in progress, from a server of our own that is slow
        // enough to be seen; then cancelled.
        SlowReleaseServer slow;
        bool downloading = false;
        modal.onNext<QDialog>([&](QDialog* offer) {
            modal.onNext<QDialog>([&](QDialog* progress) {
                downloading = progress->objectName() == QLatin1String("downloadProgress");
                settle(1500);
                save(progress, directory, QStringLiteral("download-progress.png"));
                progress->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
            });
            offer->findChild<QPushButton*>(QStringLiteral("downloadButton"))->click();
        });
        zel::qt::UpdateManager::singleton().invoke(1, 1, 0, 20100301, slow.link(), QString(),
                                                   false);
        if (!downloading) {
            std::fprintf(stderr, "no download was shown in progress\n");
            failed = true;
        }

        window.findChild<QPushButton*>(QStringLiteral("optionsBtn"))->click();
        auto* options = window.findChild<zel::qt::gui::option::Dialog*>();
        settle();
        save(options, directory, QStringLiteral("options-dialog.png"));

        modal.onNext<zel::update::gui::option::AdvancedSettings>(
            [&](zel::update::gui::option::AdvancedSettings* dialog) {
                save(dialog, directory, QStringLiteral("advanced-dialog.png"));
                dialog->reject();
            });
        options->findChild<QPushButton*>(QStringLiteral("advancedSettings"))->click();

        modal.onNext<zel::update::gui::option::ConnectionTest>(
            [&](zel::update::gui::option::ConnectionTest* dialog) {
                QElapsedTimer timer;
                timer.start();
                while (!dialog->isFinished() && timer.elapsed() < 30000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                save(dialog, directory, QStringLiteral("connection-test.png"));
                dialog->reject();
            });
        options->findChild<QPushButton*>(QStringLiteral("testConnection"))->click();
        options->close();
        delete options; // at once, not when an event loop runs: one dialog at a time

        // The advanced dialog's warning for a URL pasted into the address.
        {
            zel::update::gui::option::AdvancedSettings advanced(
                false, QStringLiteral("http://127.0.0.1:18080"), 0, false, &window);
            modal.onNext<QMessageBox>([&](QMessageBox* box) {
                save(box, directory, QStringLiteral("advanced-warning.png"));
                box->accept();
            });
            advanced.open();
            advanced.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        }

        zel::qt::translation::Manager::singleton().setLanguage(QLocale(QLocale::German));
        window.findChild<QPushButton*>(QStringLiteral("optionsBtn"))->click();
        auto* german = window.findChild<zel::qt::gui::option::Dialog*>();
        settle();
        save(german, directory, QStringLiteral("options-dialog-de.png"));
        german->close();
        delete german;
        zel::qt::translation::Manager::singleton().setLanguage(QLocale(QLocale::English));
    }
    renderChecks(directory);
    zel::update::Server::destroyInstance();
    return failed ? 1 : 0;
}

int grabScreen(const QString& path)
{
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    if (screen.isNull() || !screen.save(path, "PNG")) {
        std::fprintf(stderr, "cannot grab the screen into %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}

// Writes through the program's own settings model, so the demo stores
// exactly what the options page would.
int configure(const QString& address, const QString& port)
{
    bool valid = false;
    const int number = port.toInt(&valid);
    if (!valid) {
        std::fprintf(stderr, "not a port: %s\n", qPrintable(port));
        return 2;
    }
    QSettings store;
    zel::update::settings::Server{address, number, false}.writeTo(store);
    zel::update::settings::Proxy direct;
    direct.useSystemConnectionSettings = false;
    direct.writeTo(store);
    store.sync();
    return store.status() == QSettings::NoError ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    zel::update::applyApplicationIdentity();
    zel::qt::translation::Manager::singleton().addCatalogue(QStringLiteral("update_manager"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--screen"))
        return grabScreen(arguments.at(2));
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--configure"))
        return configure(arguments.at(2), arguments.at(3));
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR | --screen FILE | --configure ADDRESS PORT\n",
                     argv[0]);
        return 2;
    }
    QDir directory(arguments.at(1));
    if (!directory.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    return renderWindows(directory);
}
