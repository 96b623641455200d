#pragma once

#include <QString>
#include <QTextDocument>

namespace zel::qt::gui {

/// A tool tip that shows `text` as it is. Qt renders a tool tip as rich text
/// when it looks like markup, so a server's "<b>Not</b> here" or "<img ...>"
/// would be rendered; such a text is handed over escaped instead.
inline QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

} // namespace zel::qt::gui
