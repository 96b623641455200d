/*
 * Keeps the application's translators in step with one locale. Catalogue names and search paths
 * are remembered, so that setLanguage can drop what is installed and load it all again. The first
 * call of singleton() already installs translators, so the application object has to exist by
 * then.
 */
#include <zel/qt/translation/Manager.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace zel::qt::translation {
namespace {
const QString qtCatalogue = QStringLiteral("qtbase");
}

Manager& Manager::singleton()
{
    static Manager manager;
    return manager;
}

Manager::Manager() : locale_(QLocale::system())
{
    catalogues_ << qtCatalogue << QStringLiteral("zel_qt");
    for (const QString& catalogue : catalogues_)
        load(catalogue);
}

Manager::~Manager()
{
    // At exit the application object may be gone already; the translators
    // are then simply destroyed.
    if (QCoreApplication::instance())
        unloadAll();
}

void Manager::addCatalogue(const QString& name)
{
    if (catalogues_.contains(name))
        return;
    catalogues_ << name;
    load(name);
}

void Manager::addSearchPath(const QString& directory)
{
    // Loads nothing by itself: the directory counts from the next addCatalogue or setLanguage on.
    if (!searchPaths_.contains(directory))
        searchPaths_ << directory;
}

void Manager::setLanguage(const QLocale& locale)
{
    locale_ = locale;
    unloadAll();
    for (const QString& catalogue : catalogues_)
        load(catalogue);
    // Sent after loading, so that slots calling tr() get the new texts.
    emit languageChanged();
}

void Manager::load(const QString& catalogue)
{
    QStringList directories;
    if (catalogue == qtCatalogue)
        directories << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    else
        directories << QStringLiteral(":/i18n") << searchPaths_;

    for (const QString& directory : directories) {
        auto translator = std::make_unique<QTranslator>();
        // The first directory with a match wins, so the built-in resources go before the search
        // paths. QTranslator also tries shorter names, such as zel_qt_de for de_AT. Without a
        // match the catalogue is left out and its texts stay untranslated.
        if (translator->load(locale_, catalogue, QStringLiteral("_"), directory)) {
            QCoreApplication::installTranslator(translator.get());
            translators_.push_back(std::move(translator));
            return;
        }
    }
}

void Manager::unloadAll()
{
    for (const auto& translator : translators_)
        QCoreApplication::removeTranslator(translator.get());
    translators_.clear();
}

} // namespace zel::qt::translation
