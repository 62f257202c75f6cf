#include "views/kit/MetricHelpHint.h"

#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/FocusRing.h"
#include "views/kit/Popover.h"
#include "views/kit/ToolTipText.h"

#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace qelt {

MetricHelpHint::MetricHelpHint(const ThemeStore &theme, const QString &text, bool compact, QWidget *parent)
    : QAbstractButton(parent), m_theme(theme), m_compact(compact), m_popover(new Popover(theme, this)),
      m_label(new QLabel(m_popover))
{
    setObjectName(QStringLiteral("metricHelpHint"));
    setAccessibleName(QStringLiteral("Help"));
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click does not take focus.
    setFocusPolicy(Qt::TabFocus);
    drawsOwnFocusRing(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_popover->setObjectName(QStringLiteral("metricHelpPopover"));
    m_popover->setAccessibleName(QStringLiteral("Help"));
    m_popover->setFixedWidth(kPopoverWidth);
    m_label->setObjectName(QStringLiteral("metricHelpText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_label->setFont(QELTTheme::compactFont());
    auto *layout = new QVBoxLayout(m_popover);
    layout->setContentsMargins(kPopoverMargin, kPopoverMargin, kPopoverMargin, kPopoverMargin);
    layout->addWidget(m_label);

    connect(this, &QAbstractButton::clicked, this, &MetricHelpHint::toggle);
    connect(m_popover, &Popover::closed, this, [this] { setOpen(false); });
    connect(&theme, &ThemeStore::paletteChanged, this, &MetricHelpHint::applyTheme);
    applyTheme();
    setHelpText(text);
}

void MetricHelpHint::setHelpText(const QString &text)
{
    m_text = text;
    setPlainToolTip(this, text);
    m_label->setText(text);
    if (m_popover->isVisible())
        m_popover->fitToContent();
}

QString MetricHelpHint::symbolName() const
{
    return m_open ? QStringLiteral("info.circle.fill") : QStringLiteral("info.circle");
}

QColor MetricHelpHint::symbolColor() const
{
    const ThemePalette &palette = m_theme.palette();
    if (m_open)
        return palette.accent;
    QColor muted = palette.textMuted;
    muted.setAlphaF(muted.alphaF() * 0.85);
    return muted;
}

QSize MetricHelpHint::sizeHint() const
{
    const int side = qMax(kMinimumSide, symbolPixels());
    return {side, side};
}

void MetricHelpHint::toggle()
{
    // A mouse click while open never gets here: as the popover's outside
    // click it closes the popover and goes no further. click() from code does.
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    setOpen(true);
    m_popover->showBelow(this);
}

void MetricHelpHint::setOpen(bool open)
{
    if (m_open == open)
        return;
    m_open = open;
    update();
}

void MetricHelpHint::applyTheme()
{
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, m_theme.palette().text);
    m_label->setPalette(palette);
    update();
}

void MetricHelpHint::focusInEvent(QFocusEvent *event)
{
    // The ring is for keyboard users: not for the focus a window hands its
    // first control, and it stays while the popover has the keyboard.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        m_focusRing = true;
    else if (event->reason() != Qt::PopupFocusReason)
        m_focusRing = false;
    QAbstractButton::focusInEvent(event);
}

void MetricHelpHint::focusOutEvent(QFocusEvent *event)
{
    if (event->reason() != Qt::PopupFocusReason)
        m_focusRing = false;
    QAbstractButton::focusOutEvent(event);
}

void MetricHelpHint::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int pixels = symbolPixels();
    const QRect target = QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, QSize(pixels, pixels), rect());
    const QPixmap symbol = symbolPixmap(symbolName(), symbolColor(), pixels, devicePixelRatioF());
    if (!symbol.isNull())
        painter.drawPixmap(target, symbol);
    if (hasFocus() && m_focusRing) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_theme.palette().accent, 1.0));
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace qelt
