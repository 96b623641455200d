#include <zel/qt/gui/WindowSize.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace zel::qt::gui {
namespace {

// The frame's icon and its minimise, maximise and close buttons.
constexpr int titleBarControls = 140;
// A status bar keeps this much of its width free of text (its margins and
// the size grip).
constexpr int statusBarMargins = 40;
// Room the window manager's frame and title bar take around a window.
constexpr int frameWidth = 16;
constexpr int frameHeight = 48;

} // namespace

int widthForTitle(const QWidget& window)
{
    QFont font = window.font();
    font.setBold(true);
    const int text = QFontMetrics(font).horizontalAdvance(window.windowTitle());
    return text + text / 5 + titleBarControls;
}

int widthForStatusTexts(const QStatusBar& bar, const QStringList& texts)
{
    const QFontMetrics metrics = bar.fontMetrics();
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    return widest + statusBarMargins;
}

QSize roomFor(const QWidget& window)
{
    const QWidget* anchor = window.parentWidget() ? window.parentWidget()->window() : &window;
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QRect free = screen->availableGeometry();
    return QSize(free.width() - frameWidth, free.height() - frameHeight);
}

void fitInitialSize(QWidget& window, const QSize& wanted)
{
    QSize size = window.sizeHint().expandedTo(window.minimumSizeHint()).expandedTo(wanted);
    size.setWidth(std::max(size.width(), widthForTitle(window)));
    size = size.boundedTo(roomFor(window));
    window.resize(size.expandedTo(window.minimumSize()));
}

} // namespace zel::qt::gui
