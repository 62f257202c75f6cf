#pragma once

#include <QFocusEvent>
#include <QPainter>
#include <QRect>

namespace qelt {

// The ring a scrolling view shows inside its edge while it has the focus:
// the accent, 2 px, rounded.
void paintFocusRing(QPainter &painter, const QRect &area, const QPalette &palette);

// A scrolling view (`Area` is a QAbstractScrollArea) that shows that ring
// over its viewport while it has the focus, also when it shows nothing a
// focus could mark.
template <typename Area>
class WithFocusRing : public Area
{
public:
    using Area::Area;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Area::paintEvent(event);
        if (!this->hasFocus())
            return;
        QPainter painter(this->viewport());
        paintFocusRing(painter, this->viewport()->rect(), this->palette());
    }
    void focusInEvent(QFocusEvent *event) override
    {
        Area::focusInEvent(event);
        this->viewport()->update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        Area::focusOutEvent(event);
        this->viewport()->update();
    }
};

} // namespace qelt
