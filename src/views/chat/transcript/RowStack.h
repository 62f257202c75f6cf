#pragma once

#include <QtGlobal>

#include <vector>

namespace qelt {

// Rows stacked top to bottom with a fixed gap after each, their tops kept as
// running sums: a row that changes near the end moves only what follows it.
class RowStack
{
public:
    explicit RowStack(int spacing = 0) : m_spacing(spacing) {}

    void reset(std::vector<int> heights);
    qsizetype count() const { return qsizetype(m_heights.size()); }
    int height(qsizetype row) const { return m_heights[size_t(row)]; }
    // Offset of a row's top; `top(count())` is where the next row would go.
    qint64 top(qsizetype row) const { return m_tops[size_t(row)]; }
    qint64 bottom(qsizetype row) const { return top(row) + height(row); }
    // Returns the change in height.
    int setHeight(qsizetype row, int height);
    // The first row whose bottom lies below `y`; count() when none does.
    qsizetype rowAt(qint64 y) const;

private:
    int m_spacing;
    std::vector<int> m_heights;
    std::vector<qint64> m_tops{0};
};

} // namespace qelt
