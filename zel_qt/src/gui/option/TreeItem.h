#pragma once

#include <QTreeWidgetItem>

namespace zel::qt::gui::option {

class Page;

/// The entry of one page in the option dialog's tree.
class TreeItem : public QTreeWidgetItem
{
public:
    explicit TreeItem(Page* page);

    Page* page() const { return page_; }

private:
    Page* page_;
};

} // namespace zel::qt::gui::option
