#include "views/settings/general/FullWidthTemperatureSlider.h"

#include "foundation/TextFormat.h"
#include "theme/FixedColours.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

constexpr double kTrackHeight = 4;
constexpr double kTickDiameter = 3;
constexpr double kTickDrop = 10; // below the track's centre line
constexpr int kTicks = 11;

void fillCapsule(QPainter &painter, const QRectF &rect, const QColor &color)
{
    QPainterPath path;
    const double radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

} // namespace

FullWidthTemperatureSlider::FullWidthTemperatureSlider(const ThemeStore &theme, Range range, double step,
                                                       QWidget *parent)
    : QWidget(parent), m_theme(theme), m_range(range), m_step(step), m_value(range.lower)
{
    setAccessibleRole(this, QAccessible::Slider);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    describe();
}

double FullWidthTemperatureSlider::valueAt(double x, double width, Range range, double step)
{
    const double track = std::max(std::max(width, 1.0) - 2 * kInset, 1.0);
    double fraction = (x - kInset) / track;
    if (std::isnan(fraction) || fraction < 0)
        fraction = 0;
    fraction = std::min(fraction, 1.0);
    const double value = text::roundToStep(range.lower + fraction * (range.upper - range.lower), step);
    return std::clamp(value, range.lower, range.upper);
}

void FullWidthTemperatureSlider::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    describe();
    update();
}

QPointF FullWidthTemperatureSlider::thumbCentre() const
{
    const double track = std::max(double(std::max(width(), 1)) - 2 * kInset, 1.0);
    const double span = m_range.upper - m_range.lower;
    const double fraction = span > 0 ? (m_value - m_range.lower) / span : 0;
    return {track * fraction + kInset, kHeight / 2.0};
}

QSize FullWidthTemperatureSlider::sizeHint() const
{
    return {240, kHeight + kBottomPadding};
}

QSize FullWidthTemperatureSlider::minimumSizeHint() const
{
    return {int(kThumb) * 2, kHeight + kBottomPadding};
}

void FullWidthTemperatureSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = std::max(width(), 1);
    const double track = std::max(w - 2 * kInset, 1.0);
    const double middle = kHeight / 2.0;
    const QPointF thumb = thumbCentre();
    QColor secondary = m_theme.palette().textMuted;

    QColor trackColour = secondary;
    trackColour.setAlphaF(0.25);
    fillCapsule(painter, QRectF(0, middle - kTrackHeight / 2, w, kTrackHeight), trackColour);
    // The desktop's accent, as a native slider's fill is, not the theme's
    // (the application's highlight is the theme's accent).
    fillCapsule(painter, QRectF(0, middle - kTrackHeight / 2, std::max(thumb.x(), kTrackHeight), kTrackHeight),
                platformAccent());

    QColor tickColour = secondary;
    tickColour.setAlphaF(0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tickColour);
    for (int i = 0; i < kTicks; ++i) {
        const QPointF centre(double(i) / (kTicks - 1) * track + kInset, middle + kTickDrop);
        painter.drawEllipse(centre, kTickDiameter / 2, kTickDiameter / 2);
    }

    // A soft shadow half a pixel down, then the thumb with a hairline outline.
    const double radius = kThumb / 2;
    for (int ring = 3; ring >= 1; --ring) {
        painter.setBrush(fixedcolour::shade(0.18 / 3));
        painter.drawEllipse(thumb + QPointF(0, 0.5), radius + ring * 0.5, radius + ring * 0.5);
    }
    painter.setBrush(fixedcolour::thumb());
    painter.setPen(QPen(fixedcolour::shade(0.12), 0.5));
    painter.drawEllipse(thumb, radius - 0.25, radius - 0.25);

    if (hasFocus()) {
        QPen ring(palette().color(QPalette::Highlight), 1.5);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(thumb, radius + 2, radius + 2);
    }
}

void FullWidthTemperatureSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    request(valueAt(event->position().x(), width(), m_range, m_step));
}

void FullWidthTemperatureSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    request(valueAt(event->position().x(), width(), m_range, m_step));
}

void FullWidthTemperatureSlider::keyPressEvent(QKeyEvent *event)
{
    double target = m_value;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        target -= m_step;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        target += m_step;
        break;
    case Qt::Key_Home:
        target = m_range.lower;
        break;
    case Qt::Key_End:
        target = m_range.upper;
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    request(std::clamp(text::roundToStep(target, m_step), m_range.lower, m_range.upper));
}

void FullWidthTemperatureSlider::request(double value)
{
    emit valueRequested(value);
}

void FullWidthTemperatureSlider::describe()
{
    setAccessibleDescription(text::fixed(m_value, 1));
}

} // namespace qelt
