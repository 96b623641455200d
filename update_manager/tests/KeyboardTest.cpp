/*
 * Checks that the main window, the options dialog and the advanced settings can be worked from the
 * keyboard. One test opens the three windows one after the other in each language and adds what
 * mnemonicProblems() finds to one list, so a failure names all the problems at once. The other
 * walks the focus chain of the options page and compares object names, not texts, so the language
 * that the first test leaves behind does not matter to it.
 */
#include "IsolatedSettings.h"
#include "MainWindow.h"
#include "Server.h"
#include "TranslatedProgram.h"
#include "gui/option/AdvancedSettings.h"
#include "gui/option/Settings.h"

#include <zel/qt/gui/option/Dialog.h>
#include <zel/qt/translation/Manager.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using tessamix::update::manager::MainWindow;
using zel::qt::translation::Manager;
using zel::update::Server;
using zel::update::gui::option::AdvancedSettings;
using zel::update::gui::option::Settings;
using zel::update::testing::IsolatedSettings;
using zel::update::testing::TranslatedProgram;

namespace {

// The letter that Alt takes to a control ("P&ort" -> 'o'), or none.
QChar mnemonic(const QString& text)
{
    // A lone '&' at the end is outside the bound and an empty text never enters the loop; both
    // give a null QChar. "Save && &Close" gives 'c': the pair is jumped over, then the '&' before
    // the C counts. Lower case lets "&Open" and "P&ort" clash.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) == QLatin1Char('&')) {
            ++i; // "&&" is a plain ampersand
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return QChar();
}

// Mnemonics of one window: each labelled control must have one (a dialog's
// own OK and Cancel have Enter and Escape instead), and no two may share a
// letter. Returns what is wrong, empty when nothing is.
QStringList mnemonicProblems(QWidget* window)
{
    QStringList problems;
    QHash<QChar, QString> taken;
    const auto claim = [&](const QString& text, bool required) {
        const QChar letter = mnemonic(text);
        if (letter.isNull()) {
            if (required)
                problems << QStringLiteral("no mnemonic: \"%1\"").arg(text);
            return;
        }
        if (taken.contains(letter))
            problems
                << QStringLiteral("'%1' in \"%2\" and \"%3\"").arg(letter).arg(taken[letter], text);
        // The later text replaces the earlier one, so three controls on one letter are reported as
        // first with second and second with third.
        taken.insert(letter, text);
    };
    // A button directly in a QDialogButtonBox may go without a mnemonic, but one that it has is
    // entered all the same and can clash.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(window))
            claim(button->text(), !qobject_cast<QDialogButtonBox*>(button->parentWidget()));
    // The mnemonic of a label moves the focus to its buddy, so a label without a buddy claims no
    // letter.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() && label->isVisibleTo(window))
            claim(label->text(), true);
    return problems;
}

} // namespace

class KeyboardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TranslatedProgram::start(); }
    void cleanupTestCase() { TranslatedProgram::stop(); }
    void init() { settings_ = std::make_unique<IsolatedSettings>(); }

    void mnemonics_data()
    {
        QTest::addColumn<QLocale>("language");
        QTest::newRow("English") << QLocale(QLocale::English);
        QTest::newRow("German") << QLocale(QLocale::German);
    }

    void mnemonics()
    {
        QFETCH(QLocale, language);
        Manager::singleton().setLanguage(language);
        MainWindow window(*Server::instance());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Taken before the options dialog opens: findChildren() also goes into child windows, and
        // the letters of both would be mixed.
        QStringList problems = mnemonicProblems(&window);

        window.findChild<QPushButton*>("optionsBtn")->click();
        auto* options = window.findChild<zel::qt::gui::option::Dialog*>();
        QVERIFY(QTest::qWaitForWindowExposed(options));
        problems << mnemonicProblems(options);

        // Becomes a child of the options dialog, so that dialog has to be examined first. Declared
        // after window, it is destroyed before window deletes its own children.
        AdvancedSettings advanced(false, QString(), 0, false, options);
        advanced.show();
        QVERIFY(QTest::qWaitForWindowExposed(&advanced));
        problems << mnemonicProblems(&advanced);
        options->close();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    }

    // Tab goes through the options page in the order it reads.
    void tabOrderOfTheOptionsPage()
    {
        Settings page(false);
        const QStringList reading{"autoCheck",         "advancedSettings",  "useIESettings",
                                  "enableProxyServer", "proxyAddressEdit",  "proxyPortBox",
                                  "proxyUserEdit",     "proxyPasswordEdit", "proxyTimeoutEdit"};
        QStringList order;
        // The chain is a ring, so coming back to the page ends the walk.
        for (QWidget* w = page.nextInFocusChain(); w != &page; w = w->nextInFocusChain()) {
            if (!(w->focusPolicy() & Qt::TabFocus))
                continue;
            // The control that this focusable part belongs to.
            QWidget* control = w;
            // A composite such as proxyPortBox may take the focus through an inner widget, so the
            // search goes up to the first listed name. For a widget outside the list it ends at
            // null, and the widget is ignored.
            while (control && !reading.contains(control->objectName()))
                control = control->parentWidget();
            // Neighbouring parts of one control count once. A control reached again after another
            // one appears twice and fails the comparison.
            if (control && (order.isEmpty() || order.last() != control->objectName()))
                order << control->objectName();
        }
        QCOMPARE(order, reading);
    }

private:
    std::unique_ptr<IsolatedSettings> settings_;
};

QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
