// Renders the update manager's windows into PNG files, for the
// documentation. Run it on a real display server (scripts/screenshots uses
// Xvfb) with settings that point at a running service:
//
//   update_manager_screenshots OUTPUT_DIR     main window after a check,
//                                              update, options and advanced
//                                              dialogs
//   update_manager_screenshots --screen FILE  the whole screen, as it is
//   update_manager_screenshots --configure ADDRESS PORT
//                                              points the settings store at
//                                              a service, directly (for the
//                                              demo)
#include "ApplicationIdentity.h"
#include "MainWindow.h"
#include "ModalDialogs.h"
#include "Server.h"
#include "StoredSettings.h"
#include "gui/option/AdvancedSettings.h"

#include <zel/qt/gui/option/Dialog.h>
#include <zel/qt/translation/Manager.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

namespace {

bool failed = false;

// Lets the windows lay out and paint.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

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

int renderWindows(const QDir& directory)
{
    zel::update::Server::createInstance();
    {
        tessamix::update::manager::MainWindow window;
        window.show();
        settle();

        bool offered = false;
        zel::qt::testing::ModalWatcher modal;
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
        options->close();
    }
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
