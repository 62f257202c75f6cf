#include "views/catalog/CatalogListView.h"

#include "views/kit/FocusRing.h"

#include <QPainter>

namespace qelt {

CatalogListView::CatalogListView(QWidget *parent) : QListView(parent) {}

void CatalogListView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(viewport());
    paintFocusRing(painter, viewport()->rect(), palette());
}

void CatalogListView::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    viewport()->update();
}

void CatalogListView::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    viewport()->update();
}

} // namespace qelt
