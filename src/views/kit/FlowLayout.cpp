#include "views/kit/FlowLayout.h"

#include <QWidget>

namespace qelt {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent)
    : QLayout(parent), m_hSpacing(horizontalSpacing), m_vSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = qMax(height, hint.height());
        ++shown;
    }
    width += qMax(0, shown - 1) * m_hSpacing;
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    const int lineWidth = qMax(1, area.width());

    struct Placed
    {
        QLayoutItem *item;
        int x;
        int width;
        int height;
    };
    QList<Placed> line;
    int lineHeight = 0;
    int y = area.top();
    const auto endLine = [&] {
        if (apply) {
            for (const Placed &placed : line)
                placed.item->setGeometry(
                    QRect(placed.x, y + (lineHeight - placed.height) / 2, placed.width, placed.height));
        }
        y += lineHeight + m_vSpacing;
        line.clear();
        lineHeight = 0;
    };

    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        const bool wraps = item->hasHeightForWidth();
        int width = qMin(hint.width(), lineWidth);
        if (!line.isEmpty()) {
            const int start = line.last().x + line.last().width + m_hSpacing;
            const int room = area.left() + lineWidth - start;
            if (wraps && room < width && room >= item->minimumSize().width())
                width = room;
            else if (room < width)
                endLine();
        }
        const int x = line.isEmpty() ? area.left() : line.last().x + line.last().width + m_hSpacing;
        const int height = wraps ? item->heightForWidth(width) : hint.height();
        line.append({item, x, width, height});
        lineHeight = qMax(lineHeight, height);
    }
    if (!line.isEmpty())
        endLine();
    const int used = y == area.top() ? 0 : y - m_vSpacing - area.top();
    return used + margins.top() + margins.bottom();
}

} // namespace qelt
