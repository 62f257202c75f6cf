#include "views/kit/BusySpinner.h"

#include "views/kit/AnimationTicker.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>

namespace qelt {

namespace {

constexpr int kArcSpanDegrees = 100;

QAccessibleInterface *spinnerAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("qelt::BusySpinner") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Animation);
    return nullptr;
}

} // namespace

BusySpinner::BusySpinner(const ThemeStore &theme, int diameter, QWidget *parent)
    : ThemedWidget(theme, parent), m_color(&ThemePalette::textMuted), m_diameter(qMax(4, diameter))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(spinnerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(QStringLiteral("Loading"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    AnimationTicker::shared().attach(this);
}

void BusySpinner::setColor(const ThemeColor &color)
{
    m_color = color;
    update();
}

QColor BusySpinner::color() const
{
    return resolve(m_color);
}

double BusySpinner::angle() const
{
    const double turns = AnimationTicker::shared().now() / kTurnSeconds;
    return (turns - std::floor(turns)) * 360.0;
}

QSize BusySpinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    const qreal side = qMin(width(), height());
    const qreal penWidth = qMax<qreal>(1.5, side / 8);
    QRectF ring(0, 0, side - penWidth, side - penWidth);
    ring.moveCenter(QRectF(rect()).center());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor arcColor = color();
    QColor trackColor = arcColor;
    trackColor.setAlphaF(arcColor.alphaF() * 0.25);
    painter.setPen(QPen(trackColor, penWidth));
    painter.drawEllipse(ring);
    painter.setPen(QPen(arcColor, penWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles counter-clockwise; the arc runs back from its leading end.
    const int start = qRound(-angle() * 16);
    painter.drawArc(ring, start, kArcSpanDegrees * 16);
}

} // namespace qelt
