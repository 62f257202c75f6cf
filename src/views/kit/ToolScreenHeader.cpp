#include "views/kit/ToolScreenHeader.h"

#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/HoverHelpBubble.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace qelt {

namespace {

constexpr int kSymbolSize = 15;

} // namespace

ToolScreenHeader::ToolScreenHeader(const ThemeStore &theme, const QString &title, const QString &symbol,
                                   QWidget *parent)
    : QWidget(parent), m_theme(theme), m_title(new QLabel(title, this)), m_close(new QToolButton(this)),
      m_row(new QHBoxLayout(this))
{
    QFont font = QELTTheme::bodyFont();
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    m_title->setTextFormat(Qt::PlainText);
    if (!symbol.isEmpty()) {
        m_icon = new QLabel(this);
        m_icon->setFixedSize(kSymbolSize, kSymbolSize);
    }

    m_close->setObjectName(QStringLiteral("toolPanel.close"));
    m_close->setAutoRaise(true);
    m_close->setIconSize({16, 16});
    hoverHelpBubble(m_close, QStringLiteral("Close"), QString());
    connect(m_close, &QToolButton::clicked, this, &ToolScreenHeader::closeRequested);

    const auto paint = [this, &theme, symbol] {
        const ThemePalette &palette = theme.palette();
        QPalette text = m_title->palette();
        text.setColor(QPalette::WindowText, palette.text);
        m_title->setPalette(text);
        if (m_icon)
            m_icon->setPixmap(symbolPixmap(symbol, palette.text, kSymbolSize, devicePixelRatioF()));
        m_close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), palette.textMuted));
        update();
    };
    paint();
    connect(&theme, &ThemeStore::paletteChanged, this, paint);

    setPadded(true);
    m_row->setSpacing(spacing::kSmall);
    if (m_icon)
        m_row->addWidget(m_icon);
    m_row->addWidget(m_title);
    m_row->addStretch(1);
    m_row->addWidget(m_close);
}

void ToolScreenHeader::addTrailingWidget(QWidget *widget)
{
    const int at = m_row->indexOf(m_close);
    m_row->insertWidget(at, widget);
    // Tab reaches the trailing controls in the order they show, Close last.
    if (QLayoutItem *before = m_row->itemAt(at - 1); before && before->widget() && before->widget() != m_title
        && before->widget() != m_icon)
        QWidget::setTabOrder(before->widget(), widget);
    QWidget::setTabOrder(widget, m_close);
}

void ToolScreenHeader::setHairlineVisible(bool visible)
{
    m_hairline = visible;
    update();
}

void ToolScreenHeader::setPadded(bool padded)
{
    // The bottom margin keeps 1 px for the hairline.
    m_row->setContentsMargins(padded ? QMargins(spacing::kScreen, spacing::kBlock, spacing::kScreen,
                                                  spacing::kBlock + spacing::kHairline)
                                     : QMargins());
}

QString ToolScreenHeader::title() const
{
    return m_title->text();
}

void ToolScreenHeader::paintEvent(QPaintEvent *)
{
    if (m_hairline)
        QPainter(this).fillRect(0, height() - 1, width(), 1, m_theme.palette().hairline);
}

} // namespace qelt
