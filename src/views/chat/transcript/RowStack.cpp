#include "views/chat/transcript/RowStack.h"

#include <algorithm>

namespace qelt {

void RowStack::reset(std::vector<int> heights)
{
    m_heights = std::move(heights);
    m_tops.assign(m_heights.size() + 1, 0);
    for (size_t i = 0; i < m_heights.size(); ++i)
        m_tops[i + 1] = m_tops[i] + m_heights[i] + m_spacing;
}

int RowStack::setHeight(qsizetype row, int height)
{
    const int delta = height - m_heights[size_t(row)];
    if (delta == 0)
        return 0;
    m_heights[size_t(row)] = height;
    for (size_t i = size_t(row) + 1; i < m_tops.size(); ++i)
        m_tops[i] += delta;
    return delta;
}

qsizetype RowStack::rowAt(qint64 y) const
{
    // Row i's bottom is the next row's top less the gap, and bottoms never
    // fall with the index: the first top past y + gap ends the wanted row.
    const auto after = std::upper_bound(m_tops.begin() + 1, m_tops.end(), y + m_spacing);
    return qsizetype(after - (m_tops.begin() + 1));
}

} // namespace qelt
