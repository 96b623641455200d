/*
 * Pairs a one-line text field with the base class's label; settings that have no wrapper here are
 * reached through the pointer from lineEdit().
 */
#pragma once

#include <zel/qt/gui/widgets/AbstractLabeledWidget.h>

class QLineEdit;

namespace zel::qt::gui::widgets {

class LabeledLineEdit : public AbstractLabeledWidget
{
    Q_OBJECT

public:
    explicit LabeledLineEdit(QWidget* parent = nullptr);
    LabeledLineEdit(const QString& label, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return lineEdit_; }
    QString text() const;

private:
    QLineEdit* lineEdit_;
};

} // namespace zel::qt::gui::widgets
