/*
 * Checks that the built-in German texts reach the dialogs, both one created after the language was
 * chosen and one already open when it changes. The language belongs to the Manager singleton and
 * so outlives each test, which is why cleanup returns it to English.
 */
#include "UpdateDialog.h"

#include <zel/qt/gui/option/Dialog.h>
#include <zel/qt/translation/Manager.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using zel::qt::translation::Manager;

class TranslationTest : public QObject
{
    Q_OBJECT

private slots:
    // The second test expects "Apply" before it sets any language, so German must not be left
    // over, even when a comparison fails and ends a test early.
    void cleanup() { Manager::singleton().setLanguage(QLocale(QLocale::English)); }

    void germanIsBuiltIn()
    {
        QSignalSpy changed(&Manager::singleton(), &Manager::languageChanged);
        Manager::singleton().setLanguage(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Manager::singleton().language().language(), QLocale::German);

        zel::qt::UpdateDialog dialog(QStringLiteral("Tessamix"), QStringLiteral("1.0.2"),
                                     {1, 1, 0, 1}, QString(), QString(),
                                     zel::qt::NetworkProxyChoice::direct(), nullptr);
        QCOMPARE(dialog.downloadButton()->text(), QStringLiteral("&Herunterladen"));
        QCOMPARE(dialog.laterButton()->text(), QStringLiteral("&Später"));
        QCOMPARE(dialog.skipButton()->text(), QStringLiteral("Diese Version &überspringen"));
    }

    // Open windows follow a change of language.
    void openDialogFollowsTheLanguage()
    {
        zel::qt::gui::option::Dialog dialog(nullptr, nullptr);
        // The pointer is fetched once and kept, so the same button has to change its text; a
        // rebuilt one would not do.
        QPushButton* apply =
            dialog.findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Apply);
        QCOMPARE(apply->text(), QStringLiteral("Apply"));
        Manager::singleton().setLanguage(QLocale(QLocale::German));
        QCOMPARE(apply->text(), QStringLiteral("Anwenden"));
        Manager::singleton().setLanguage(QLocale(QLocale::English));
        QCOMPARE(apply->text(), QStringLiteral("Apply"));
    }
};

QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
