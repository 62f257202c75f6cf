#pragma once

#include "views/kit/FocusRing.h"

#include <QListView>

namespace qelt {

// The model browser's list: with the focus it shows the ring of a scrolling
// view, so Tab's stop shows also while the list is empty or has no current
// row.
class CatalogListView final : public WithFocusRing<QListView>
{
    Q_OBJECT

public:
    explicit CatalogListView(QWidget *parent = nullptr);
};

} // namespace qelt
