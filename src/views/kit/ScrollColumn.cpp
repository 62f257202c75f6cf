#include "views/kit/ScrollColumn.h"

namespace qelt {

ScrollColumn::ScrollColumn(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
}

void ScrollColumn::setContent(QWidget *content)
{
    setWidget(content);
    content->setAutoFillBackground(false);
}

} // namespace qelt
