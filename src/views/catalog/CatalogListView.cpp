#include "views/catalog/CatalogListView.h"

namespace qelt {

CatalogListView::CatalogListView(QWidget *parent) : WithFocusRing<QListView>(parent) {}

} // namespace qelt
