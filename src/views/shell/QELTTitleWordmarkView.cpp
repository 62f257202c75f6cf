#include "views/shell/QELTTitleWordmarkView.h"

#include "models/appstate/AppState.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"
#include "views/kit/HoverHelpBubble.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

#include <cmath>
#include <utility>

namespace qelt {

namespace {

const QString kLetters = QStringLiteral("QELT");
constexpr double kShimmerUnit = 40;
constexpr double kShimmerWidth = 28;
constexpr double kGlowRadius = 6;

// The letter row of a look: each glyph's left edge, and the row's width.
struct Row
{
    QFont font;
    std::array<double, 4> x{};
    double width = 0;
};

Row layoutRow(const TitleLook &look)
{
    Row row{look.font(), {}, 0};
    const QFontMetricsF metrics(row.font);
    for (qsizetype i = 0; i < kLetters.size(); ++i) {
        if (i > 0)
            row.width += look.tracking;
        row.x[size_t(i)] = row.width;
        row.width += metrics.horizontalAdvance(kLetters[i]);
    }
    return row;
}

QColor mix(const QColor &from, const QColor &to, double amount)
{
    const double a = std::clamp(amount, 0.0, 1.0);
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * a),
                            float(from.greenF() + (to.greenF() - from.greenF()) * a),
                            float(from.blueF() + (to.blueF() - from.blueF()) * a),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * a));
}

} // namespace

QtWordmarkClock::QtWordmarkClock()
{
    m_elapsed.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // never early, so frames stay at or below 30 a second
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // The wake-up may schedule the next one.
        const std::function<void()> wake = std::move(m_wake);
        wake();
    });
}

void QtWordmarkClock::wakeAfter(int ms, std::function<void()> wake)
{
    m_wake = std::move(wake);
    m_timer.start(ms);
}

QELTTitleWordmarkView::QELTTitleWordmarkView(const ViewContext &context, QWidget *parent)
    : QELTTitleWordmarkView(context,
                            Seams{std::make_unique<QtWordmarkClock>(), std::make_unique<SystemRandomSource>(),
                                  new DesktopMotionPreference},
                            parent)
{
}

QELTTitleWordmarkView::QELTTitleWordmarkView(const ViewContext &context, Seams seams, QWidget *parent)
    : QAbstractButton(parent), m_context(context), m_clock(std::move(seams.clock)), m_random(std::move(seams.random)),
      m_motion(seams.motion)
{
    if (!m_motion->parent())
        m_motion->setParent(this);
    setObjectName(QStringLiteral("toolbar.wordmark"));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    hoverHelpBubble(this, QStringLiteral("About QELT"), QStringLiteral("Version, changelog, and credits"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A click never disturbs a running flourish.
    connect(this, &QAbstractButton::clicked, this,
            [&state = context.state] { state.openToolPanel(ToolPanel::about); });
    connect(&context.theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

QELTTitleWordmarkView::~QELTTitleWordmarkView()
{
    m_clock->cancel();
}

QSize QELTTitleWordmarkView::sizeHint() const
{
    // Wide enough for the widest look, so the toolbar never shifts.
    double width = 0;
    double height = 0;
    for (const TitleLook::Face face : TitleLook::kFaces) {
        const Row row = layoutRow({face, TitleLook::Tint::text, TitleLook::kTrackings.back()});
        width = std::max(width, row.width * 1.08);
        height = std::max(height, QFontMetricsF(row.font).height());
    }
    return {std::max(kMinimumWidth, int(std::ceil(width)) + 8), std::max(kMinimumHeight, int(std::ceil(height)) + 4)};
}

QColor QELTTitleWordmarkView::foreground(int index) const
{
    const ThemePalette &palette = m_context.theme.palette();
    QColor colour = mix(palette.*TitleLook::role(m_state.previousTint), palette.*TitleLook::role(m_state.look.tint),
                        m_state.tintMix);
    if (m_state.activeFlourish == FlourishKind::letterCascade && m_state.opacity < 1)
        colour.setAlphaF(colour.alphaF() * float(0.35 + 0.65 * index / 3.0));
    return colour;
}

void QELTTitleWordmarkView::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    if (event->spontaneous()) {
        // Restored: the wait for the next flourish goes on where it stopped.
        if (const auto left = std::exchange(m_pausedWaitMs, std::nullopt))
            waitForNext(int(*left));
        return;
    }
    m_pausedWaitMs.reset();
    // Each showing starts from the resting look and waits for the first flourish.
    m_state.look = TitleLook{};
    m_state.tintMix = 1;
    waitForNext(kFirstFlourishMs);
    update();
}

void QELTTitleWordmarkView::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    if (event->spontaneous()) {
        // Minimised: nothing ticks. A flourish lands at its end, and the
        // next one comes a full cycle after the restore; a wait keeps what
        // was left of it.
        if (!m_pausedWaitMs && m_clock->isPending())
            m_pausedWaitMs = m_flourish ? kCycleMs : std::max<qint64>(0, m_nextFlourishAt - m_clock->nowMs());
        endFlourish();
        m_clock->cancel();
        return;
    }
    // Hidden: the flourish lands at its end at once and no further one comes.
    endFlourish();
    m_clock->cancel();
}

void QELTTitleWordmarkView::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                      event->reason() == Qt::ShortcutFocusReason;
    update();
}

void QELTTitleWordmarkView::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

void QELTTitleWordmarkView::waitForNext(int ms)
{
    m_nextFlourishAt = m_clock->nowMs() + ms;
    m_clock->wakeAfter(ms, [this] { playRandomFlourish(); });
}

void QELTTitleWordmarkView::playRandomFlourish()
{
    const TitleLook newLook = TitleLook::random(m_state.look, *m_random);
    const auto kind = FlourishKind(m_random->bounded(kFlourishKinds));
    m_state.activeFlourish = kind;
    if (m_motion->reduceMotion()) {
        m_state.look = newLook;
        m_state.tintMix = 1;
        m_state.rest();
        update();
        waitForNext(kCycleMs);
        return;
    }
    m_flourish = FlourishTimeline::build(kind, newLook);
    m_flourishStart = m_clock->nowMs();
    frame();
}

void QELTTitleWordmarkView::frame()
{
    const double seconds = double(m_clock->nowMs() - m_flourishStart) / 1000.0;
    m_flourish->advance(m_state, seconds);
    update();
    if (m_flourish->isFinished(seconds)) {
        m_flourish.reset();
        // The next one comes a full cycle after this one ended.
        waitForNext(kCycleMs);
        return;
    }
    m_clock->wakeAfter(m_state.showSparkles ? kSparkleFrameMs : kFrameMs, [this] { frame(); });
}

void QELTTitleWordmarkView::endFlourish()
{
    if (!m_flourish)
        return;
    m_flourish->finish(m_state);
    m_flourish.reset();
    update();
}

void QELTTitleWordmarkView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ThemePalette &palette = m_context.theme.palette();
    const QPointF centre = QRectF(rect()).center();

    const Row row = layoutRow(m_state.look);
    const QFontMetricsF metrics(row.font);
    const double left = centre.x() - row.width / 2;
    const double baseline = centre.y() + (metrics.ascent() - metrics.descent()) / 2;

    QPainterPath letters; // without the per-letter offsets, for the shimmer's mask
    for (qsizetype i = 0; i < kLetters.size(); ++i)
        letters.addText(left + row.x[size_t(i)], baseline, row.font, QString(kLetters[i]));

    painter.save();
    painter.translate(centre);
    painter.scale(m_state.scale, m_state.scale);
    painter.translate(-centre);
    painter.setOpacity(std::clamp(m_state.opacity, 0.0, 1.0));

    if (m_state.glow > 0) {
        // A soft halo in the look's tint: wide faint strokes under narrower ones.
        QColor glow = palette.*TitleLook::role(m_state.look.tint);
        for (double width = kGlowRadius * 2; width >= 2; width -= 4) {
            glow.setAlphaF(float(std::clamp(m_state.glow, 0.0, 1.0) * 0.3));
            painter.strokePath(letters, QPen(glow, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
    }

    painter.setFont(row.font);
    for (qsizetype i = 0; i < kLetters.size(); ++i) {
        painter.setPen(foreground(int(i)));
        const double offset = size_t(i) < m_state.letterOffsets.size() ? m_state.letterOffsets[size_t(i)] : 0;
        painter.drawText(QPointF(left + row.x[size_t(i)], baseline + offset), QString(kLetters[i]));
    }

    if (m_state.activeFlourish == FlourishKind::shimmer) {
        const double bandCentre = centre.x() + m_state.shimmer * kShimmerUnit;
        QLinearGradient band(bandCentre - kShimmerWidth / 2, 0, bandCentre + kShimmerWidth / 2, 0);
        QColor shine = palette.text;
        shine.setAlphaF(0.55f);
        QColor clear = shine;
        clear.setAlphaF(0);
        band.setColorAt(0, clear);
        band.setColorAt(0.5, shine);
        band.setColorAt(1, clear);
        painter.setClipPath(letters);
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.fillRect(QRectF(bandCentre - kShimmerWidth / 2, 0, kShimmerWidth, height()), band);
    }
    painter.restore();

    if (m_state.showSparkles)
        paintSparkles(painter, centre);

    if (hasFocus() && m_keyboardFocus) {
        QColor ring = palette.accent;
        ring.setAlphaF(0.8f);
        painter.setPen(QPen(ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void QELTTitleWordmarkView::paintSparkles(QPainter &painter, const QPointF &centre)
{
    static constexpr double kX[] = {-18, 16, 0, -10, 12};
    static constexpr double kY[] = {-6, -8, -12, 4, 2};
    // Positions move in steps of 1/24 s, however often the widget repaints.
    const double t = std::floor(double(m_clock->nowMs()) / 1000.0 * kSparkleFrames) / kSparkleFrames;
    const double grow = 0.7 + 0.35 * m_state.sparklePhase;
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < 5; ++i) {
        QColor colour = m_context.theme.palette().accentStrong;
        colour.setAlphaF(float(std::clamp(0.55 + 0.25 * std::sin(4 * t + i), 0.0, 1.0)));
        const int size = i == 2 ? 8 : 6;
        const QPixmap mark = symbolPixmap(i % 2 == 0 ? QStringLiteral("sparkle") : QStringLiteral("sparkles"), colour,
                                          size, ratio);
        const QPointF at = centre + QPointF(kX[i] + 2 * std::sin(2.2 * t + i), kY[i] + 1.5 * std::cos(2.6 * t + i));
        painter.save();
        painter.setOpacity(0.35 + 0.45 * (0.5 + 0.5 * std::sin(5 * t + i)));
        painter.translate(at);
        painter.scale(grow, grow);
        painter.drawPixmap(QPointF(-size / 2.0, -size / 2.0), mark);
        painter.restore();
    }
}

} // namespace qelt
