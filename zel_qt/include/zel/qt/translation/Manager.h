#pragma once

#include <QLocale>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class QTranslator;

namespace zel::qt::translation {

/// Keeps the application's translations in one language.
///
/// A catalogue is a base name such as "zel_qt": its file "<name>_<lang>.qm"
/// is looked for in the resources under ":/i18n", then in the directories
/// added with `addSearchPath`. Qt's own "qtbase" catalogue is loaded from
/// Qt's translation directory. On first use the manager takes the system's
/// language and loads zel_qt's catalogue and Qt's.
class Manager : public QObject
{
    Q_OBJECT

public:
    static Manager& singleton();
    ~Manager() override;

    /// Loads `name` in the current language and keeps it for later changes.
    void addCatalogue(const QString& name);
    void addSearchPath(const QString& directory);

    /// Switches every catalogue to `locale` and emits `languageChanged()`.
    void setLanguage(const QLocale& locale);
    QLocale language() const { return locale_; }

signals:
    void languageChanged();

private:
    Manager();
    void load(const QString& catalogue);
    void unloadAll();

    QLocale locale_;
    QStringList catalogues_;
    QStringList searchPaths_;
    std::vector<std::unique_ptr<QTranslator>> translators_;
};

} // namespace zel::qt::translation
