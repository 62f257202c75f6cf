#pragma once

#include <QPoint>

class QPainter;
class QRect;
class QWidget;

namespace qelt {

// A widget whose own painting is all that shows behind the widgets inside it
// that draw no background. A small animated child can paint that backdrop
// itself and be opaque, so a frame repaints its own square and nothing under it.
class Backdrop
{
public:
    // Paints the part `rect` (in the backdrop's coordinates) with `painter`
    // set to the backdrop's coordinates.
    virtual void paintBackdrop(QPainter &painter, const QRect &rect) const = 0;

protected:
    ~Backdrop() = default;
};

// The nearest ancestor of `widget` that is a backdrop, when every widget in
// between leaves its background unpainted; `offset` gets `widget`'s place in it.
const Backdrop *backdropBehind(const QWidget *widget, QPoint *offset = nullptr);

} // namespace qelt
