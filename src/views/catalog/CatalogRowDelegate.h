#pragma once

#include <QFont>
#include <QStyledItemDelegate>

namespace qelt {

class ThemeStore;

// Draws a catalog row: the id in the body font, the name under it in the
// caption font when it differs, and the price at the trailing edge with
// digits of fixed width; the selected row sits on a light accent fill.
class CatalogRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CatalogRowDelegate(const ThemeStore &theme, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Over a row whose id or name shows cut, the tooltip holds it whole.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    static constexpr int kPadX = 12;
    static constexpr int kPadY = 6;
    static constexpr int kLineSpacing = 2;
    static constexpr int kMinimumGap = 8;

private:
    struct Shown
    {
        QString id;
        QString name; // empty when the entry has none
        QString price;
        int priceLeft;
    };
    // The texts as drawn in a row of `row`'s size.
    Shown shown(const QRect &row, const QModelIndex &index) const;

    const ThemeStore &m_theme;
    QFont m_idFont;
    QFont m_nameFont;
    QFont m_priceFont;
    int m_oneLine;
    int m_twoLines;
};

} // namespace qelt
