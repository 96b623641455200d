#pragma once

#include <QWidget>

namespace zel::qt::gui::option {

/// One page of the option dialog. Its window title is its name in the
/// dialog's tree, and follows later changes of the title.
class Page : public QWidget
{
    Q_OBJECT

public:
    Page();

    /// Stores the page's values; the dialog calls it on OK and on Apply.
    virtual void save() = 0;
};

} // namespace zel::qt::gui::option
