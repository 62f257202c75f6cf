#include "views/kit/ArrowMark.h"

#include "theme/FixedColours.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cmath>
#include <numbers>

namespace qelt {

namespace {

constexpr double kTurnSeconds = 1.05;

// The ring runs clockwise on screen from -25° to 250°. QPainterPath counts
// angles the other way round, hence the negated start and sweep.
constexpr qreal kRingStartQt = 25;
constexpr qreal kRingSweepQt = -275;

} // namespace

std::optional<ArrowMarkGeometry> arrowMarkGeometry(QSizeF canvas)
{
    const qreal side = std::min(canvas.width(), canvas.height());
    if (!(side > 0))
        return std::nullopt;
    ArrowMarkGeometry mark;
    mark.lineWidth = std::max(0.145 * side, 1.8);
    mark.ringRadius = side / 2 - 0.85 * mark.lineWidth;
    mark.centre = QPointF(canvas.width() / 2, canvas.height() / 2);
    mark.hubRadius = 0.55 * mark.lineWidth;
    mark.pupilRadius = 0.4 * mark.hubRadius;

    // The ring ends at 250°, 20° short of the top; the arrowhead's base sits
    // 1.7 line widths back along the ring.
    const qreal sin20 = std::sin(std::numbers::pi / 9);
    const qreal cos20 = std::cos(std::numbers::pi / 9);
    const qreal r = mark.ringRadius;
    const qreal l = mark.lineWidth;
    mark.tip = mark.centre + QPointF(-r * sin20, -r * cos20);
    const QPointF base = mark.tip + 1.7 * l * QPointF(-cos20, sin20);
    const QPointF halfBase = 1.05 * l * QPointF(sin20, cos20);
    mark.baseCorners = {base + halfBase, base - halfBase};
    return mark;
}

qreal arrowMarkAngle(double seconds)
{
    return std::fmod(seconds, kTurnSeconds) / kTurnSeconds * 360.0;
}

void paintArrowMark(QPainter &painter, QSizeF canvas, const QColor &color, qreal angleDegrees)
{
    const auto mark = arrowMarkGeometry(canvas);
    if (!mark)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(mark->centre);
    painter.rotate(angleDegrees);
    painter.translate(-mark->centre);

    const qreal r = mark->ringRadius;
    const QRectF ringBox(mark->centre - QPointF(r, r), QSizeF(2 * r, 2 * r));
    QPainterPath ring;
    ring.arcMoveTo(ringBox, kRingStartQt);
    ring.arcTo(ringBox, kRingStartQt, kRingSweepQt);
    QPen pen(color, mark->lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(ring, pen);

    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(mark->centre, mark->hubRadius, mark->hubRadius);
    painter.setBrush(fixedcolour::shade(0.85));
    painter.drawEllipse(mark->centre, mark->pupilRadius, mark->pupilRadius);
    painter.setBrush(color);
    const QPointF arrowhead[] = {mark->tip, mark->baseCorners[0], mark->baseCorners[1]};
    painter.drawPolygon(arrowhead, 3, Qt::WindingFill);
    painter.restore();
}

} // namespace qelt
