#pragma once

#include <QListView>

namespace qelt {

// The model browser's list: with the focus it shows the ring of a scrolling
// view, so Tab's stop shows also while the list is empty or has no current
// row.
class CatalogListView final : public QListView
{
    Q_OBJECT

public:
    explicit CatalogListView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

} // namespace qelt
