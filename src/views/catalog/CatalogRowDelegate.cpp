#include "views/catalog/CatalogRowDelegate.h"

#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/DigitFont.h"
#include "views/catalog/CatalogListModel.h"

#include <QFontMetrics>
#include <QPainter>

namespace qelt {

CatalogRowDelegate::CatalogRowDelegate(const ThemeStore &theme, QObject *parent)
    : QStyledItemDelegate(parent), m_theme(theme), m_idFont(QELTTheme::bodyFont()),
      m_nameFont(QELTTheme::captionFont()), m_priceFont(tabularDigitFont(QELTTheme::captionFont()))
{
    const int id = QFontMetrics(m_idFont).height();
    m_oneLine = id + 2 * kPadY;
    m_twoLines = m_oneLine + kLineSpacing + QFontMetrics(m_nameFont).height();
}

QSize CatalogRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // Only whether a name line is there; widths come from the view.
    const bool named = !index.data(CatalogListModel::NameRole).toString().isEmpty();
    return {0, named ? m_twoLines : m_oneLine};
}

void CatalogRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ThemePalette &palette = m_theme.palette();
    painter->save();
    const QRect row = option.rect;
    if (option.state & QStyle::State_Selected) {
        QColor fill = palette.accent;
        fill.setAlphaF(fill.alphaF() * 0.18);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(row).adjusted(4, 1, -4, -1), 6, 6);
    }
    const QRect inner = row.adjusted(kPadX, kPadY, -kPadX, -kPadY);

    const QString price = index.data(CatalogListModel::PriceRole).toString();
    const QFontMetrics priceMetrics(m_priceFont);
    const int priceWidth = priceMetrics.horizontalAdvance(price);
    const QFontMetrics idMetrics(m_idFont);
    const QFontMetrics nameMetrics(m_nameFont);
    // The price sits on the id's baseline.
    const int baseline = inner.top() + idMetrics.ascent();
    painter->setFont(m_priceFont);
    painter->setPen(palette.accent);
    painter->drawText(inner.right() + 1 - priceWidth, baseline, price);

    const int textWidth = qMax(0, inner.width() - priceWidth - kMinimumGap);
    painter->setFont(m_idFont);
    painter->setPen(palette.text);
    painter->drawText(inner.left(), baseline,
                      idMetrics.elidedText(index.data(CatalogListModel::IdRole).toString(), Qt::ElideRight, textWidth));
    const QString name = index.data(CatalogListModel::NameRole).toString();
    if (!name.isEmpty()) {
        painter->setFont(m_nameFont);
        painter->setPen(palette.textMuted);
        const int nameTop = inner.top() + idMetrics.height() + kLineSpacing;
        painter->drawText(inner.left(), nameTop + nameMetrics.ascent(),
                          nameMetrics.elidedText(name, Qt::ElideRight, textWidth));
    }
    painter->restore();
}

} // namespace qelt
