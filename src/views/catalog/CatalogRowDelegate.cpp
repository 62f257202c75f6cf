#include "views/catalog/CatalogRowDelegate.h"

#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/DigitFont.h"
#include "views/kit/FittedText.h"
#include "views/kit/ToolTipText.h"
#include "views/catalog/CatalogListModel.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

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

CatalogRowDelegate::Shown CatalogRowDelegate::shown(const QRect &row, const QModelIndex &index) const
{
    const QRect inner = row.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QString price = index.data(CatalogListModel::PriceRole).toString();
    const int priceWidth = QFontMetrics(m_priceFont).horizontalAdvance(price);
    const int textWidth = qMax(0, inner.width() - priceWidth - kMinimumGap);
    return {fittedText(QFontMetrics(m_idFont), index.data(CatalogListModel::IdRole).toString(), textWidth),
            fittedText(QFontMetrics(m_nameFont), index.data(CatalogListModel::NameRole).toString(), textWidth), price,
            inner.right() + 1 - priceWidth};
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
    const Shown texts = shown(row, index);
    const QFontMetrics idMetrics(m_idFont);
    const QFontMetrics nameMetrics(m_nameFont);
    // The price sits on the id's baseline.
    const int baseline = inner.top() + idMetrics.ascent();
    painter->setFont(m_priceFont);
    painter->setPen(palette.accent);
    painter->drawText(texts.priceLeft, baseline, texts.price);

    painter->setFont(m_idFont);
    painter->setPen(palette.text);
    painter->drawText(inner.left(), baseline, texts.id);
    if (!texts.name.isEmpty()) {
        painter->setFont(m_nameFont);
        painter->setPen(palette.textMuted);
        const int nameTop = inner.top() + idMetrics.height() + kLineSpacing;
        painter->drawText(inner.left(), nameTop + nameMetrics.ascent(), texts.name);
    }
    painter->restore();
}

bool CatalogRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The id or the name cut to the row reads whole over it.
    const Shown texts = shown(option.rect, index);
    QStringList cut;
    for (const auto &[role, drawn] : {std::pair{int(CatalogListModel::IdRole), texts.id},
                                      std::pair{int(CatalogListModel::NameRole), texts.name}}) {
        const QString whole = index.data(role).toString();
        if (drawn != whole)
            cut.append(whole);
    }
    if (cut.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), plainTextToolTip(withWholeTexts(cut)), view->viewport(), option.rect);
    return true;
}

} // namespace qelt
