/*
 * Joins a label and the input field below it into one widget. The base class builds the label and
 * the vertical layout; each derived constructor creates its own field and hands it over through
 * setField, which needs that layout to exist. The constructors without a text delegate to those
 * with one, so the setup is written once per class.
 */
#include <zel/qt/gui/widgets/AbstractLabeledWidget.h>
#include <zel/qt/gui/widgets/LabeledLineEdit.h>
#include <zel/qt/gui/widgets/LabeledSpinBox.h>

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zel::qt::gui::widgets {

AbstractLabeledWidget::AbstractLabeledWidget(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
}

void AbstractLabeledWidget::setField(QWidget* field)
{
    // As the label's buddy, the field gets the focus when the user presses a shortcut marked in
    // the label text, such as the N of "&Name".
    label_->setBuddy(field);
    layout()->addWidget(field);
    setFocusProxy(field);
}

void AbstractLabeledWidget::setLabelText(const QString& text)
{
    label_->setText(text);
}

QString AbstractLabeledWidget::labelText() const
{
    return label_->text();
}

void AbstractLabeledWidget::setEnabled(bool enabled)
{
    // Through the widget itself, so that QWidget::setDisabled and
    // setEnabled on this widget later undo it again.
    QWidget::setEnabled(enabled);
}

LabeledLineEdit::LabeledLineEdit(QWidget* parent) : LabeledLineEdit(QString(), parent) {}

LabeledLineEdit::LabeledLineEdit(const QString& label, QWidget* parent)
    : AbstractLabeledWidget(parent), lineEdit_(new QLineEdit(this))
{
    setLabelText(label);
    setField(lineEdit_);
}

QString LabeledLineEdit::text() const
{
    return lineEdit_->text();
}

LabeledSpinBox::LabeledSpinBox(QWidget* parent) : LabeledSpinBox(QString(), parent) {}

LabeledSpinBox::LabeledSpinBox(const QString& label, QWidget* parent)
    : AbstractLabeledWidget(parent), spinBox_(new QSpinBox(this))
{
    setLabelText(label);
    setField(spinBox_);
}

} // namespace zel::qt::gui::widgets
