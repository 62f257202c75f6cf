#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

class QPainter;

namespace qelt {

// The soft shadow a rounded card casts, blurred once per size and colour and
// then only drawn, so repainting the card's content never blurs again.
class CardShadow
{
public:
    CardShadow(qreal radius, int blur, QPoint offset) : m_radius(radius), m_blur(blur), m_offset(offset) {}

    // Paints the shadow of a card occupying `card`.
    void paint(QPainter &painter, const QRect &card, const QColor &color, qreal devicePixelRatio);

private:
    qreal m_radius;
    int m_blur;
    QPoint m_offset;
    QImage m_image;
    QSize m_cardSize;
    QColor m_color;
};

} // namespace qelt
