#pragma once

#include <QListView>

namespace qelt {

// The model browser's list. Its Tab stop shows the common focus ring, also
// while the list is empty or has no current row.
class CatalogListView final : public QListView
{
    Q_OBJECT

public:
    explicit CatalogListView(QWidget *parent = nullptr);
};

} // namespace qelt
