#pragma once

#include <QGraphicsEffect>

namespace qelt {

// Draws a widget on its way in: faded, scaled around its centre and lowered,
// by `progress` from the start look (0) to the widget as it is (1). Only
// where the widget is drawn moves, not the layout around it.
class EntranceEffect final : public QGraphicsEffect
{
    Q_OBJECT

public:
    struct Start
    {
        qreal opacity = 0;
        qreal scale = 1;
        qreal drop = 0; // pixels below its place
    };

    explicit EntranceEffect(Start start, QObject *parent = nullptr);
    void setProgress(qreal progress);
    qreal progress() const { return m_progress; }

protected:
    QRectF boundingRectFor(const QRectF &rect) const override;
    void draw(QPainter *painter) override;

private:
    Start m_start;
    qreal m_progress = 0;
};

} // namespace qelt
