#include "ApplicationIdentity.h"
#include "MainWindow.h"
#include "Server.h"
#include "SingleInstance.h"

#include <zel/qt/translation/Manager.h>

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* helpText =
    "Usage: update_manager [Qt options]\n"
    "Checks the update service for a newer version of Tessamix and hands it to the\n"
    "update component. The service and the proxy are set in the program's options\n"
    "and kept in its settings (organisation \"ZEL GmbH\", application \"Tessamix\").\n"
    "\n"
    "Options:\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Every other option is one of the Qt application's, such as -platform NAME.\n";

/// The text that --help or --version asks for, or none. Answered before the
/// application object exists, so that it needs no display.
const char* informationAskedFor(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return helpText;
        if (std::strcmp(argv[i], "--version") == 0)
            return "update_manager " UPDATE_MANAGER_VERSION "\n";
    }
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const char* text = informationAskedFor(argc, argv)) {
        std::fputs(text, stdout);
        return 0;
    }
    auto application = std::make_unique<QApplication>(argc, argv);
    zel::update::applyApplicationIdentity();
    zel::qt::translation::Manager::singleton().addCatalogue(QStringLiteral("update_manager"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tessamix-update-manager.png")));

    // A second start brings the first copy's window forward instead.
    zel::update::SingleInstance instance(QStringLiteral("tessamix-update-manager"));
    if (!instance.isFirst())
        return 0;

    zel::update::Server::createInstance();
    auto window = std::make_unique<tessamix::update::manager::MainWindow>(nullptr);
    window->show();
    QObject::connect(&instance, &zel::update::SingleInstance::activationRequested, window.get(),
                     [&window]() {
                         window->showNormal();
                         window->raise();
                         window->activateWindow();
                     });

    const int result = QApplication::exec();
    // The session closes before the window goes, and both before the
    // application object.
    zel::update::Server::destroyInstance();
    window.reset();
    application.reset();
    return result;
}
