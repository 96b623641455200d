#pragma once

#include <QSize>
#include <QStringList>

class QStatusBar;
class QWidget;

namespace zel::qt::gui {

/// The width a window needs so that the window manager can show its whole
/// title: the text in a bold title font with some slack, and room for the
/// frame's icon and buttons. An estimate: the window manager's font is not
/// known to the program.
int widthForTitle(const QWidget& window);

/// The width a status bar needs to show each of `texts` uncut.
int widthForStatusTexts(const QStatusBar& bar, const QStringList& texts);

/// The largest size a window may take on the screen it opens on (its
/// parent's screen): the free area less the window manager's frame.
QSize roomFor(const QWidget& window);

/// Gives a window that has not been shown its first size: what its layout
/// asks for, grown to `wanted` and widened to its title, and never larger
/// than the free area of the screen it opens on (its parent's screen), so
/// that no part of it is out of reach there.
void fitInitialSize(QWidget& window, const QSize& wanted = QSize());

} // namespace zel::qt::gui
