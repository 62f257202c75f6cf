#include "views/catalog/CatalogListView.h"

namespace qelt {

CatalogListView::CatalogListView(QWidget *parent) : QListView(parent) {}

} // namespace qelt
