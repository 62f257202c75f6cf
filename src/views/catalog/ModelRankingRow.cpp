#include "views/catalog/ModelRankingRow.h"

#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/DigitFont.h"
#include "views/kit/FittedText.h"
#include "views/kit/ToolTipText.h"

#include <QFontMetrics>
#include <QPainter>

namespace qelt {


ModelRankingRowStyle ModelRankingRowStyle::caption()
{
    ModelRankingRowStyle style;
    const QFont &caption = QELTTheme::captionFont();
    style.rankFont = caption;
    style.rankFont.setWeight(QFont::DemiBold);
    style.idFont = caption;
    style.idFont.setWeight(QFont::Medium);
    style.nameFont = caption;
    style.priceFont = caption;
    return style;
}

ModelRankingRow::ModelRankingRow(const ThemeStore &theme, const ModelRankingRowStyle &style, QWidget *parent)
    : QAbstractButton(parent), m_theme(theme), m_style(style), m_rankDigits(tabularDigitFont(style.rankFont)),
      m_priceDigits(tabularDigitFont(style.priceFont))
{
    setObjectName(QStringLiteral("rankingRow"));
    setFocusPolicy(style.focusPolicy);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void ModelRankingRow::setEntry(qint64 rank, const QString &id, const QString &name,
                               const std::optional<QString> &price)
{
    m_rank = QStringLiteral("#") + QString::number(rank);
    m_id = id;
    m_name = name == id ? QString() : name;
    m_price = m_style.showPrice ? price.value_or(QString()) : QString();
    setText(m_id);
    setAccessibleName(m_rank + u' ' + m_id);
    showWholeTexts();
    updateGeometry();
    update();
}

void ModelRankingRow::showWholeTexts()
{
    QStringList more;
    if (!m_name.isEmpty())
        more.append(m_name);
    if (!m_price.isEmpty())
        more.append(m_price);
    QStringList cut;
    if (shownId() != m_id)
        cut.append(m_id);
    if (shownName() != m_name)
        cut.append(m_name);
    setToolTip(plainTextToolTip(withWholeTexts(cut, m_help)));
    setAccessibleDescription(withWholeTexts(cut, more.join(QStringLiteral(", "))));
}

void ModelRankingRow::setHelp(const QString &help)
{
    m_help = help;
    showWholeTexts();
}

void ModelRankingRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    showWholeTexts();
}

int ModelRankingRow::textWidth() const
{
    const QRect inner = rect().marginsRemoved(m_style.padding);
    const int left = inner.left() + m_style.rankWidth + m_style.spacing;
    const int right = inner.right() + 1 - (m_price.isEmpty() ? 0 : priceColumnWidth() + m_style.minimumGap);
    return qMax(0, right - left);
}

QString ModelRankingRow::shownId() const
{
    return fittedText(QFontMetrics(m_style.idFont), m_id, textWidth());
}

QString ModelRankingRow::shownName() const
{
    return fittedText(QFontMetrics(m_style.nameFont), m_name, textWidth());
}

void ModelRankingRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QColor ModelRankingRow::fillColor() const
{
    return m_selected ? m_style.selectedFill.resolve(m_theme.palette()) : QColor(Qt::transparent);
}

int ModelRankingRow::priceColumnWidth() const
{
    if (m_price.isEmpty())
        return 0;
    return qMax(m_style.minimumPriceWidth, QFontMetrics(m_priceDigits).horizontalAdvance(m_price));
}

int ModelRankingRow::firstLineAscent() const
{
    int ascent = qMax(QFontMetrics(m_style.idFont).ascent(), QFontMetrics(m_rankDigits).ascent());
    if (!m_price.isEmpty())
        ascent = qMax(ascent, QFontMetrics(m_priceDigits).ascent());
    return ascent;
}

int ModelRankingRow::firstLineDescent() const
{
    int descent = qMax(QFontMetrics(m_style.idFont).descent(), QFontMetrics(m_rankDigits).descent());
    if (!m_price.isEmpty())
        descent = qMax(descent, QFontMetrics(m_priceDigits).descent());
    return descent;
}

QSize ModelRankingRow::sizeHint() const
{
    const QFontMetrics id(m_style.idFont);
    const int nameHeight = m_name.isEmpty() ? 0 : m_style.lineSpacing + QFontMetrics(m_style.nameFont).height();
    int height = 0;
    if (m_style.firstBaseline)
        height = firstLineAscent() + firstLineDescent() + nameHeight;
    else
        height = qMax(id.height() + nameHeight, QFontMetrics(m_rankDigits).height());
    int width = m_style.rankWidth + m_style.spacing + id.horizontalAdvance(m_id);
    if (!m_price.isEmpty())
        width += m_style.minimumGap + priceColumnWidth();
    return {width + m_style.padding.left() + m_style.padding.right(),
            height + m_style.padding.top() + m_style.padding.bottom()};
}

QSize ModelRankingRow::minimumSizeHint() const
{
    return {m_style.rankWidth + m_style.padding.left() + m_style.padding.right(), sizeHint().height()};
}

void ModelRankingRow::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    QPainter painter(this);
    if (m_selected)
        painter.fillRect(rect(), fillColor());
    if (hasFocus()) {
        painter.setPen(palette.accent);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    const QRect inner = rect().marginsRemoved(m_style.padding);

    const QFontMetrics id(m_style.idFont);
    const QFontMetrics name(m_style.nameFont);
    const QFontMetrics rank(m_rankDigits);
    const QFontMetrics price(m_priceDigits);
    const int priceWidth = priceColumnWidth();
    int right = inner.right() + 1;
    const int rankLeft = inner.left();
    const int left = rankLeft + m_style.rankWidth + m_style.spacing;
    const int textWidth = this->textWidth();
    const QString shownId = this->shownId();

    int y = 0; // top of the name line
    if (m_style.firstBaseline) {
        const int baseline = inner.top() + firstLineAscent();
        painter.setFont(m_rankDigits);
        painter.setPen(m_style.rankColor.resolve(palette));
        painter.drawText(rankLeft, baseline, rank.elidedText(m_rank, Qt::ElideRight, m_style.rankWidth));
        if (!m_price.isEmpty()) {
            painter.setFont(m_priceDigits);
            painter.setPen(m_style.priceColor.resolve(palette));
            painter.drawText(right - price.horizontalAdvance(m_price), baseline, m_price);
        }
        painter.setFont(m_style.idFont);
        painter.setPen(m_style.idColor.resolve(palette));
        painter.drawText(left, baseline, shownId);
        y = baseline + firstLineDescent() + m_style.lineSpacing;
    } else {
        painter.setFont(m_rankDigits);
        painter.setPen(m_style.rankColor.resolve(palette));
        const QRect rankBox(rankLeft, inner.top(), m_style.rankWidth, inner.height());
        painter.drawText(rankBox, Qt::AlignLeft | Qt::AlignVCenter, m_rank);
        if (!m_price.isEmpty()) {
            painter.setFont(m_priceDigits);
            painter.setPen(m_style.priceColor.resolve(palette));
            painter.drawText(QRect(right - priceWidth, inner.top(), priceWidth, inner.height()),
                             Qt::AlignRight | Qt::AlignVCenter, m_price);
        }
        const int block = id.height() + (m_name.isEmpty() ? 0 : m_style.lineSpacing + name.height());
        const int top = inner.top() + (inner.height() - block) / 2;
        painter.setFont(m_style.idFont);
        painter.setPen(m_style.idColor.resolve(palette));
        painter.drawText(QRect(left, top, textWidth, id.height()), Qt::AlignLeft | Qt::AlignVCenter, shownId);
        y = top + id.height() + m_style.lineSpacing;
    }
    if (m_name.isEmpty())
        return;
    painter.setFont(m_style.nameFont);
    painter.setPen(m_style.nameColor.resolve(palette));
    painter.drawText(QRect(left, y, textWidth, name.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownName());
}

} // namespace qelt
