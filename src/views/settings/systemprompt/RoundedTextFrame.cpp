#include "views/settings/systemprompt/RoundedTextFrame.h"

#include "theme/ThemeStore.h"

#include <QPainter>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr qreal kRadius = 6;

} // namespace

RoundedTextFrame::RoundedTextFrame(const ThemeStore &theme, QWidget *content, const Look &look, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_look(look)
{
    auto *layout = new QVBoxLayout(this);
    // One pixel more than asked when outlined, so the text never covers the line.
    const int inset = look.padding + (look.outline ? 1 : 0);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->addWidget(content);
    setMinimumHeight(look.minimumHeight);
    setMaximumHeight(look.maximumHeight);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

QSize RoundedTextFrame::sizeHint() const
{
    return {QWidget::sizeHint().width(), m_look.maximumHeight};
}

QSize RoundedTextFrame::minimumSizeHint() const
{
    return {QWidget::minimumSizeHint().width(), m_look.minimumHeight};
}

void RoundedTextFrame::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_look.outline ? QPen(m_look.outline->resolve(palette), 1) : QPen(Qt::NoPen));
    painter.setBrush(m_look.fill ? QBrush(m_look.fill->resolve(palette)) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

} // namespace qelt
