/*
 * Opens the main window, the options dialog, the advanced dialog, the connection test and the
 * update offer, and measures whether they fit the screen and show their texts uncut. The tests run
 * once in English and once in German, as texts differ in length; the language is set before a
 * window is built. Sizes are read only after a window is exposed, or inside the handler of a modal
 * dialog, since layouts are not settled earlier. The helpers compare in global coordinates, or in
 * those of a scroll area's viewport.
 */
#include "IsolatedSettings.h"
#include "MainWindow.h"
#include "Server.h"
#include "TranslatedProgram.h"
#include "gui/option/AdvancedSettings.h"
#include "gui/option/ConnectionTest.h"

#include <zel/qt/UpdateManager.h>
#include <zel/qt/gui/option/Dialog.h>
#include <zel/testing/qt/ModalDialogs.h>
#include <zel/qt/translation/Manager.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <memory>

using tessamix::update::manager::MainWindow;
using zel::qt::translation::Manager;
using zel::update::Server;
using zel::update::gui::option::AdvancedSettings;
using zel::update::gui::option::ConnectionTest;
using zel::update::testing::IsolatedSettings;
using zel::update::testing::TranslatedProgram;

namespace {

// Room for the frame's buttons beside a title (three buttons of a small
// title bar).
constexpr int titleButtons = 72;
// QStatusBar keeps 6 pixels on the left and 12 on the right of a message.
constexpr int statusBarPadding = 18;

// The available geometry leaves out space reserved by the desktop, such as a task bar, and belongs
// to the screen the window is on.
QRect freeArea(const QWidget& window)
{
    return window.screen()->availableGeometry();
}

// The whole window, frame and all, is on its screen.
bool onScreen(const QWidget& window)
{
    return freeArea(window).contains(window.frameGeometry());
}

// Measures the title with the window's own font. A title 200 pixels wide needs a window of at
// least 272.
bool titleFits(const QWidget& window)
{
    return window.width()
           >= window.fontMetrics().horizontalAdvance(window.windowTitle()) + titleButtons;
}

// Both tests are needed: a window that is too small can cut off a button that would still lie on
// the screen. For a top-level window geometry() is in global coordinates and leaves out the frame.
bool reachable(const QWidget& widget)
{
    const QRect global(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    return widget.isVisible() && freeArea(widget).contains(global)
           && widget.window()->geometry().contains(global);
}

// The texts of `dialog` that are shown cut: a label, check box, radio
// button or push button narrower than its text needs, or outside the part
// of a scroll area that is on screen.
QStringList cutTexts(const QWidget& dialog)
{
    QStringList cut;
    // The search is recursive, so texts inside a scroll area's page are included.
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        // Asks whether the widget would show if the dialog did, so widgets that are hidden on
        // purpose do not count as cut.
        if (!widget->isVisibleTo(&dialog))
            continue;
        QString text;
        // A label that wraps its words may be narrower than its text. It is no button either, so
        // its text stays empty and it is skipped below.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap())
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        if (text.isEmpty())
            continue;
        // The size hint covers the text and the widget's own margins.
        const bool narrow = widget->width() < widget->sizeHint().width();
        bool hidden = false;
        for (QWidget* up = widget->parentWidget(); up && up != &dialog; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                // Mapping to the viewport takes the scroll position into account. A widget 100
                // pixels wide at x 250 ends at 349 and is hidden in a viewport of 300. Only the
                // right edge counts, as the page may scroll vertically.
                const QRect inView(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
                hidden = inView.right() > area->viewport()->width();
            }
        if (narrow || hidden)
            cut << QStringLiteral("%1 (%2 of %3 pixels)")
                       .arg(text)
                       .arg(widget->width())
                       .arg(widget->sizeHint().width());
    }
    return cut;
}

} // namespace

// Run twice: on the default screen, and scaled by 2 on a 1280x800 screen.
class WindowSizesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TranslatedProgram::start(); }
    void cleanupTestCase() { TranslatedProgram::stop(); }
    // New settings for each row keep a window from opening with what an earlier row has stored.
    void init() { settings_ = std::make_unique<IsolatedSettings>(); }

    void windows_data()
    {
        QTest::addColumn<QLocale>("language");
        // The texts are typed in for each language and only measured, so they need not be brought
        // up by the program.
        QTest::addColumn<QStringList>("statusTexts");
        QTest::newRow("English") << QLocale(QLocale::English)
                                 << QStringList{
                                        "Error: Unknown Error! Perhaps your connection was lost.",
                                        "The connection was refused by the server.",
                                        "Tessamix 1.0.2 Build 20090714 is up to date.",
                                        "Tessamix 1.0.2 Build 20090714 is available."};
        QTest::newRow("German")
            << QLocale(QLocale::German)
            << QStringList{"Fehler: Unbekannter Fehler! Vielleicht wurde die Verbindung "
                           "unterbrochen.",
                           "Der Server hat die Verbindung abgelehnt.",
                           "Tessamix 1.0.2 Build 20090714 ist aktuell.",
                           "Tessamix 1.0.2 Build 20090714 ist verfügbar."};
    }

    // The window's first width shows each status text and the title uncut,
    // as far as the screen has room.
    void windows()
    {
        QFETCH(QLocale, language);
        QFETCH(QStringList, statusTexts);
        Manager::singleton().setLanguage(language);
        MainWindow window(*Server::instance());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.minimumWidth(), 300);
        QVERIFY(onScreen(window));
        QVERIFY2(titleFits(window), qPrintable(window.windowTitle()));

        auto* bar = window.findChild<QStatusBar*>("statusBar");
        // What remains for a message: a bar of 400 pixels has room for 382.
        const int room = bar->width() - statusBarPadding;
        for (const QString& text : statusTexts) {
            const int needed = bar->fontMetrics().horizontalAdvance(text);
            // A text is checked only if the screen could hold it with the padding and 40 pixels to
            // spare: a text of 500 needs 558 available pixels. On a narrower screen it may be cut.
            if (needed + statusBarPadding + 40 <= freeArea(window).width())
                QVERIFY2(needed <= room, qPrintable(QStringLiteral("%1 of %2 pixels for \"%3\"")
                                                        .arg(needed)
                                                        .arg(room)
                                                        .arg(text)));
        }

        // The click returns while the dialog is open, so the test can go on measuring it; the
        // dialog is found as a child of the window.
        window.findChild<QPushButton*>("optionsBtn")->click();
        auto* options = window.findChild<zel::qt::gui::option::Dialog*>();
        QVERIFY(QTest::qWaitForWindowExposed(options));
        const QRect frame = options->frameGeometry();
        QVERIFY2(onScreen(*options), qPrintable(QStringLiteral("%1x%2+%3+%4 on %5x%6")
                                                    .arg(frame.width())
                                                    .arg(frame.height())
                                                    .arg(frame.x())
                                                    .arg(frame.y())
                                                    .arg(freeArea(*options).width())
                                                    .arg(freeArea(*options).height())));
        QVERIFY(titleFits(*options));
        const auto* buttons = options->findChild<QDialogButtonBox*>("buttons");
        for (QAbstractButton* button : buttons->buttons())
            QVERIFY2(reachable(*button), qPrintable(button->text()));
        // The page is all there, or it scrolls.
        auto* pageArea = options->findChild<QScrollArea*>("pageArea");
        // The size the page asks for is compared with the part of it that the viewport shows.
        const QSize page = pageArea->widget()->sizeHint();
        const QSize shown = pageArea->viewport()->size();
        if (shown.width() < page.width() || shown.height() < page.height())
            QVERIFY(pageArea->verticalScrollBar()->isVisible()
                    || pageArea->horizontalScrollBar()->isVisible());
        // On a 1280x800 screen scaled by 2 there are at most 400 logical pixels of height, so this
        // check applies only to larger screens.
        if (freeArea(window).height() >= 600)
            QVERIFY2(shown.height() >= page.height(), "no need to scroll on a large screen");

        // Nothing on the page is cut, and it never scrolls sideways.
        QVERIFY2(cutTexts(*options).isEmpty(), qPrintable(cutTexts(*options).join(", ")));
        QVERIFY(!pageArea->horizontalScrollBar()->isVisible());

        // This dialog and the connection test are children of options but live on the stack. Being
        // declared after the window, they are destroyed first and leave their parent, which would
        // otherwise delete them itself.
        AdvancedSettings advanced(false, QString(), 0, false, options);
        advanced.show();
        QVERIFY(QTest::qWaitForWindowExposed(&advanced));
        QVERIFY(onScreen(advanced));
        QVERIFY2(titleFits(advanced), qPrintable(advanced.windowTitle()));
        QVERIFY2(cutTexts(advanced).isEmpty(), qPrintable(cutTexts(advanced).join(", ")));

        // "Test connection" opens within the screen, its buttons in reach.
        zel::mivex::client::ConnectionParameters nowhere;
        // The loopback address keeps the connection attempt on this machine.
        nowhere.url = "http://127.0.0.1:9";
        ConnectionTest test(nowhere, options);
        test.show();
        QVERIFY(QTest::qWaitForWindowExposed(&test));
        QVERIFY2(onScreen(test), qPrintable(QStringLiteral("%1x%2")
                                                .arg(test.frameGeometry().width())
                                                .arg(test.frameGeometry().height())));
        for (QAbstractButton* button : test.findChild<QDialogButtonBox*>()->buttons())
            QVERIFY2(reachable(*button), qPrintable(button->text()));
        QVERIFY2(cutTexts(test).isEmpty(), qPrintable(cutTexts(test).join(", ")));
        options->close();

        // The offer, too.
        QStringList offerCut{"not shown"};
        // Both results start out as failures, so the checks below also fail if no offer appears.
        bool offerOnScreen = false;
        zel::testing::qt::ModalWatcher modal;
        modal.onNext<QDialog>([&](QDialog* offer) {
            // Measured inside the handler, because the offer is closed when it returns.
            offerOnScreen = onScreen(*offer);
            offerCut = cutTexts(*offer);
            offer->reject();
        });
        // The handler runs before this call returns, so both results are set when they are
        // checked.
        zel::qt::UpdateManager::singleton().invoke(
            2, 1, 0, 3, QStringLiteral("http://127.0.0.1:9/Tessamix-2.1.0.zip"),
            QStringLiteral("Faster"), false);
        QVERIFY(offerOnScreen);
        QVERIFY2(offerCut.isEmpty(), qPrintable(offerCut.join(", ")));
    }

    // The main window carries its icon, sizes to its content (not wider
    // than its texts need), gives extra height to the content and not to
    // the status bar, and opens where it was closed.
    void mainWindow_data()
    {
        QTest::addColumn<QLocale>("language");
        QTest::newRow("English") << QLocale(QLocale::English);
        QTest::newRow("German") << QLocale(QLocale::German);
    }

    // The first window is resized and closed in an inner block, so it is gone before the second
    // one is built and has to find the remembered size.
    void mainWindow()
    {
        QFETCH(QLocale, language);
        Manager::singleton().setLanguage(language);
        QRect closedAt;
        {
            MainWindow window(*Server::instance());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(!window.windowIcon().isNull());
            // As wide as its longest text needs, with little to spare.
            auto* bar = window.findChild<QStatusBar*>("statusBar");
            // The text of an unknown error serves as the longest status text, with 200 pixels
            // allowed on top.
            const int widest = bar->fontMetrics().horizontalAdvance(
                                   QObject::tr("Error: %1").arg(Server::errorText(-1)))
                               + 200;
            // The larger limit applies: with a text of 350 pixels and a minimum hint of 480, the
            // window may be 580 wide, not just 550.
            QVERIFY2(window.width() <= std::max(widest, window.minimumSizeHint().width() + 100),
                     qPrintable(QString::number(window.width())));

            const int barHeight = bar->height();
            window.resize(window.width(), window.height() + 120);
            // Holds as soon as the window is no taller than the free area. The macro keeps trying,
            // since the window system may correct the height only after a while.
            QTRY_COMPARE(window.height(), std::min(window.height(), freeArea(window).height()));
            // The added height must have gone to the content, as the bar is as high as before.
            QCOMPARE(bar->height(), barHeight);

            // A size that differs from the one the content gives, so the reopened window cannot
            // match it by chance.
            window.resize(window.width() + 30, window.height() - 60);
            closedAt = window.geometry();
            window.close();
        }
        MainWindow reopened(*Server::instance());
        reopened.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reopened));
        // Compares the size alone; the position is left to the window system.
        QCOMPARE(reopened.size(), closedAt.size());
        Manager::singleton().setLanguage(QLocale(QLocale::English));
    }

private:
    // Replaced by init() before each row, so within mainWindow() both windows share the same
    // settings.
    std::unique_ptr<IsolatedSettings> settings_;
};

// Supplies main() with a widget application; the .moc include belongs to the class declared in
// this .cpp file.
QTEST_MAIN(WindowSizesTest)
#include "WindowSizesTest.moc"
