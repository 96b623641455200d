#pragma once

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QAction;
class QDialogButtonBox;
class QScrollArea;
class QStackedWidget;
class QTreeWidget;

namespace zel::qt::gui::option {

class Page;
class TreeItem;

/// Option dialog: a tree of pages on the left, the chosen page on the right,
/// OK, Apply and Cancel below. OK and Apply call `save` on every page; OK and
/// Cancel close the dialog, which then deletes itself.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    /// `action`, when given, is the action that opens this dialog; it stays
    /// disabled while the dialog exists.
    Dialog(QWidget* parent, QAction* action);
    ~Dialog() override;

    /// Adds `page` under `parent` (null: a top-level entry) and takes
    /// ownership of it. The first page added is shown first.
    TreeItem* addPage(Page* page, TreeItem* parent);

    QList<Page*> pages() const;

    /// Before it is first shown (and placed): a size that fits the pages
    /// and the title, within the screen; the page area scrolls where the
    /// screen is too small.
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_tree_currentItemChanged();
    void on_buttons_clicked(QAbstractButton* button);

private:
    void saveAll();
    void fitToPages();
    void retranslate();

    QTreeWidget* tree;
    QStackedWidget* stack;
    QScrollArea* pageArea;
    QDialogButtonBox* buttons;
    QPointer<QAction> action_;
    bool sized_ = false;
};

} // namespace zel::qt::gui::option
