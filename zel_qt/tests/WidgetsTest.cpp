/*
 * Checks the labelled input widgets and the option dialog through real Qt widgets. The label tests
 * cover text and enabled state. The dialog tests add counting pages, inspect the tree built from
 * them, then click a button and compare the save counts, the dialog's lifetime and the state of
 * the action passed to it. Child widgets are looked up by type or object name, so renaming "tree"
 * or "buttons" in the dialog breaks these tests.
 */
#include "gui/option/TreeItem.h"

#include <zel/qt/gui/option/Dialog.h>
#include <zel/qt/gui/option/Page.h>
#include <zel/qt/gui/widgets/LabeledLineEdit.h>
#include <zel/qt/gui/widgets/LabeledSpinBox.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

using namespace zel::qt::gui;

namespace {

// Counts save() calls, so a test can tell a page saved once from one saved twice or not at all.
class CountingPage : public option::Page
{
public:
    explicit CountingPage(const QString& title) { setWindowTitle(title); }
    void save() override { ++saved; }
    int saved = 0;
};

// The lookup result is used unchecked: the dialog must own a button box named "buttons" that
// contains the requested button.
QPushButton* button(option::Dialog& dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox*>("buttons")->button(which);
}

} // namespace

class WidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void labeledWidgetsEnableLabelAndFieldTogether()
    {
        widgets::LabeledLineEdit edit(QStringLiteral("Server address"));
        widgets::LabeledSpinBox box;
        box.setLabelText(QStringLiteral("Port"));
        QCOMPARE(edit.labelText(), QStringLiteral("Server address"));
        QCOMPARE(box.labelText(), QStringLiteral("Port"));

        edit.lineEdit()->setText(QStringLiteral("proxy.example"));
        QCOMPARE(edit.text(), QStringLiteral("proxy.example"));

        edit.setEnabled(false);
        QVERIFY(!edit.lineEdit()->isEnabled());
        QVERIFY(!edit.findChild<QLabel*>()->isEnabled());
        edit.setDisabled(false); // QWidget's slot undoes it, as wired to a check box
        QVERIFY(edit.lineEdit()->isEnabled());
        QVERIFY(edit.findChild<QLabel*>()->isEnabled());
        // The buddy link lets a mnemonic in the label move focus to the field.
        QCOMPARE(edit.findChild<QLabel*>()->buddy(), edit.lineEdit());
    }

    void pagesFormATree()
    {
        auto* dialog = new option::Dialog(nullptr, nullptr);
        auto* top = new CountingPage(QStringLiteral("Network"));
        auto* child = new CountingPage(QStringLiteral("Proxy"));
        // A null parent item makes a top-level entry; passing topItem nests the next page below
        // it, so the tree has one top-level item, not two.
        option::TreeItem* topItem = dialog->addPage(top, nullptr);
        option::TreeItem* childItem = dialog->addPage(child, topItem);
        auto* tree = dialog->findChild<QTreeWidget*>("tree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(topItem->child(0), childItem);
        QCOMPARE(childItem->page(), child);
        QVERIFY(dialog->isAncestorOf(top)); // inside the (scrolling) page stack

        // Renaming after addPage() shows that the tree entry follows the page's window title
        // instead of keeping its first text.
        child->setWindowTitle(QStringLiteral("HTTP proxy"));
        QCOMPARE(childItem->text(0), QStringLiteral("HTTP proxy"));
        delete dialog;
    }

    // Supplies one row per run of buttons(). The Apply row, for example, expects one save on each
    // page and a dialog that stays open.
    void buttons_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("saves");
        QTest::addColumn<bool>("closes");
        QTest::newRow("OK") << int(QDialogButtonBox::Ok) << 1 << true;
        QTest::newRow("Apply") << int(QDialogButtonBox::Apply) << 1 << false;
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << 0 << true;
    }

    // OK and Apply save every page; a closed dialog deletes itself.
    void buttons()
    {
        QFETCH(int, which);
        QFETCH(int, saves);
        QFETCH(bool, closes);
        QWidget owner;
        QAction action(QStringLiteral("Options"), nullptr);
        // QPointer becomes null when the dialog is destroyed, which lets the test observe
        // self-deletion without touching a dangling pointer.
        QPointer<option::Dialog> dialog = new option::Dialog(&owner, &action);
        auto* first = new CountingPage(QStringLiteral("one"));
        auto* second = new CountingPage(QStringLiteral("two"));
        dialog->addPage(first, nullptr);
        dialog->addPage(second, nullptr);
        dialog->show();
        QVERIFY(!action.isEnabled());

        button(*dialog, QDialogButtonBox::StandardButton(which))->click();
        QCOMPARE(first->saved, saves);
        QCOMPARE(second->saved, saves);
        QTest::qWait(0);
        // Flushes pending deferred deletes explicitly, so a dialog that deletes itself through the
        // event loop is gone before the checks below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(dialog.isNull(), closes);
        QCOMPARE(action.isEnabled(), closes);
        // After Apply this deletes the open dialog; after OK or Cancel the pointer is null and
        // nothing happens.
        delete dialog;
    }
};

QTEST_MAIN(WidgetsTest)
#include "WidgetsTest.moc"
