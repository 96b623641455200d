#pragma once

#include <QWidget>

class QLabel;

namespace zel::qt::gui::widgets {

/// A label above one input field, as one widget. Subclasses create the field
/// and hand it over with `setField`.
class AbstractLabeledWidget : public QWidget
{
    Q_OBJECT

public:
    void setLabelText(const QString& text);
    QString labelText() const;

    /// Enables or disables label and field together. Same effect as
    /// QWidget's own slot, so either may undo the other.
    void setEnabled(bool enabled);

protected:
    explicit AbstractLabeledWidget(QWidget* parent);
    /// Places `field` under the label and makes it the label's buddy.
    void setField(QWidget* field);

private:
    QLabel* label_;
};

} // namespace zel::qt::gui::widgets
