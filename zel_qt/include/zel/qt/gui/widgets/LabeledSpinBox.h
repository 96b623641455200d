/*
 * Pairs a number field with the base class's label; value, range and signals are reached through
 * the pointer from spinBox().
 */
#pragma once

#include <zel/qt/gui/widgets/AbstractLabeledWidget.h>

class QSpinBox;

namespace zel::qt::gui::widgets {

class LabeledSpinBox : public AbstractLabeledWidget
{
    Q_OBJECT

public:
    explicit LabeledSpinBox(QWidget* parent = nullptr);
    LabeledSpinBox(const QString& label, QWidget* parent = nullptr);

    QSpinBox* spinBox() const { return spinBox_; }

private:
    QSpinBox* spinBox_;
};

} // namespace zel::qt::gui::widgets
