/*
 * Shows option pages one at a time beside a tree that selects them. addPage puts an entry in the
 * tree and the page in the stack, and the entry's page pointer links the two. Selecting an entry
 * switches the stack, a page's new window title travels back to its entry through the event
 * filter, and OK or Apply saves the pages in the stack. The size is worked out once, before the
 * first showing, so pages should be added before that to count in it.
 */
#include <zel/qt/gui/option/Dialog.h>

#include "TreeItem.h"

#include <zel/qt/gui/WindowSize.h>

#include <zel/qt/gui/option/Page.h>
#include <zel/qt/translation/Manager.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>

#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace zel::qt::gui::option {

Page::Page() : QWidget(nullptr) {}

TreeItem::TreeItem(Page* page) : page_(page)
{
    setText(0, page->windowTitle());
}

Dialog::Dialog(QWidget* parent, QAction* action)
    : QDialog(parent),
      tree(new QTreeWidget(this)),
      stack(new QStackedWidget),
      pageArea(new QScrollArea(this)),
      buttons(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this)),
      action_(action)
{
    // Closing also deletes the dialog, so it has to be created with new, and pointers to it end
    // with the closing.
    setAttribute(Qt::WA_DeleteOnClose);
    tree->setObjectName(QStringLiteral("tree"));
    buttons->setObjectName(QStringLiteral("buttons"));
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    // Only an upper bound: fitToPages reads it back before it fixes the width. Entries that need
    // 300 pixels get 220, entries that need 150 get 150.
    tree->setMaximumWidth(220);
    pageArea->setObjectName(QStringLiteral("pageArea"));
    pageArea->setWidget(stack);
    pageArea->setWidgetResizable(true);
    pageArea->setFrameShape(QFrame::NoFrame);

    auto* content = new QHBoxLayout;
    content->addWidget(tree);
    content->addWidget(pageArea, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(content, 1);
    layout->addWidget(buttons);

    connect(tree, &QTreeWidget::currentItemChanged, this, &Dialog::on_tree_currentItemChanged);
    connect(buttons, &QDialogButtonBox::clicked, this, &Dialog::on_buttons_clicked);
    connect(&translation::Manager::singleton(), &translation::Manager::languageChanged, this,
            &Dialog::retranslate);
    retranslate();

    if (action_)
        action_->setEnabled(false);
}

Dialog::~Dialog()
{
    if (action_)
        action_->setEnabled(true);
}

TreeItem* Dialog::addPage(Page* page, TreeItem* parent)
{
    auto* item = new TreeItem(page);
    if (parent)
        parent->addChild(item);
    else
        tree->addTopLevelItem(item);
    // The stack becomes the page's parent and deletes it; the entry merely points to it. This has
    // to come before setCurrentItem, whose signal makes the stack switch to the page.
    stack->addWidget(page);
    page->installEventFilter(this);
    if (!tree->currentItem())
        tree->setCurrentItem(item);
    tree->expandAll();
    return item;
}

QList<Page*> Dialog::pages() const
{
    QList<Page*> result;
    // The order is that of the addPage calls, not that of the tree. The cast holds because addPage
    // alone fills the stack, and only with pages.
    for (int i = 0; i < stack->count(); ++i)
        result.append(static_cast<Page*>(stack->widget(i)));
    return result;
}

bool Dialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowTitleChange) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            auto* item = static_cast<TreeItem*>(*it);
            if (item->page() == watched)
                item->setText(0, item->page()->windowTitle());
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Dialog::setVisible(bool visible)
{
    // Later showings keep the size the user gave the dialog.
    if (visible && !sized_) {
        sized_ = true;
        fitToPages();
    }
    QDialog::setVisible(visible);
}

void Dialog::fitToPages()
{
    // The tree is as wide as its entries, so that the pages get the rest.
    int widest = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        int depth = 0;
        for (const QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent())
            ++depth;
        // Top-level entries are indented by one step too, hence depth + 1. With an indentation of
        // 20, a text of 100 pixels at depth 1 needs 100 + 2 * 20 = 140.
        widest = std::max(widest, tree->fontMetrics().horizontalAdvance((*it)->text(0))
                                      + (depth + 1) * tree->indentation());
    }
    const int entries =
        widest + 2 * tree->frameWidth() + tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    tree->setFixedWidth(std::min(entries, tree->maximumWidth()));
    // The scroll area asks for less than the page may want; the dialog
    // asks for all of it, and room for a scroll bar in case the screen is
    // too low for the page, and gets what the screen has room for.
    const QSize missing = (stack->sizeHint() - pageArea->sizeHint()).expandedTo(QSize(0, 0))
                          + QSize(style()->pixelMetric(QStyle::PM_ScrollBarExtent), 0);
    // A tree of one page only names it; where the page would not fit
    // beside it, the page gets its room.
    const bool onePage = tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 0;
    if (onePage && (sizeHint() + missing).width() > roomFor(*this).width()) {
        tree->hide();
        // Makes the layout take in the hidden tree now, so that the sizeHint() below no longer
        // counts its width.
        layout()->activate();
    }
    fitInitialSize(*this, sizeHint() + missing);
}

void Dialog::on_tree_currentItemChanged()
{
    // Without a current entry the stack keeps the page it shows.
    if (auto* item = static_cast<TreeItem*>(tree->currentItem()))
        stack->setCurrentWidget(item->page());
}

void Dialog::on_buttons_clicked(QAbstractButton* button)
{
    switch (buttons->standardButton(button)) {
    case QDialogButtonBox::Ok:
        // Saving comes first, so that whoever reacts to accepted() finds the new values.
        saveAll();
        accept();
        break;
    case QDialogButtonBox::Apply:
        saveAll();
        break;
    default:
        reject();
        break;
    }
}

void Dialog::saveAll()
{
    for (Page* page : pages())
        page->save();
}

void Dialog::retranslate()
{
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Apply)->setText(tr("Apply"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
}

} // namespace zel::qt::gui::option
