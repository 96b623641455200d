#include "ApplicationIdentity.h"
#include "MainWindow.h"
#include "Server.h"

#include <zel/qt/translation/Manager.h>

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    auto application = std::make_unique<QApplication>(argc, argv);
    zel::update::applyApplicationIdentity();
    zel::qt::translation::Manager::singleton().addCatalogue(QStringLiteral("update_manager"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tessamix-update-manager.png")));

    zel::update::Server::createInstance();
    auto window = std::make_unique<tessamix::update::manager::MainWindow>(nullptr);
    window->show();

    const int result = QApplication::exec();
    // The session closes before the window goes, and both before the
    // application object.
    zel::update::Server::destroyInstance();
    window.reset();
    application.reset();
    return result;
}
