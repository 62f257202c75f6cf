#pragma once

#include <QScrollArea>

namespace qelt {

// A frameless scroll area that shows what is behind it: its content follows
// the area's width and never scrolls sideways. The vertical bar shows as
// needed unless set otherwise.
class ScrollColumn : public QScrollArea
{
    Q_OBJECT

public:
    explicit ScrollColumn(QWidget *parent = nullptr);

    // Takes `content` as the scrolled widget, its background left unfilled.
    void setContent(QWidget *content);
};

} // namespace qelt
