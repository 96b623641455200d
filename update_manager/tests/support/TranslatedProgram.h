#pragma once

#include "ApplicationIdentity.h"
#include "Server.h"

#include <zel/qt/translation/Manager.h>

#include <QLocale>
#include <QString>

namespace zel::update::testing {

/// What the program's windows need before a test case shows them: the
/// application's identity, the program's translations (so that a case can
/// switch the language) and the Server instance. start() belongs in
/// initTestCase, stop() in cleanupTestCase; stop() leaves the language
/// English, as the program starts.
struct TranslatedProgram
{
    static void start()
    {
        applyApplicationIdentity();
        qt::translation::Manager::singleton().addCatalogue(QStringLiteral("update_manager"));
        Server::createInstance();
    }

    static void stop()
    {
        Server::destroyInstance();
        qt::translation::Manager::singleton().setLanguage(QLocale(QLocale::English));
    }
};

} // namespace zel::update::testing
