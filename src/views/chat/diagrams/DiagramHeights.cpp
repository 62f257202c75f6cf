#include "views/chat/diagrams/DiagramHeights.h"

namespace qelt {

std::optional<double> DiagramHeights::height(const DiagramKey &key) const
{
    const auto found = m_heights.constFind(key);
    if (found == m_heights.constEnd())
        return std::nullopt;
    return *found;
}

void DiagramHeights::remember(const DiagramKey &key, double height)
{
    if (key.isValid())
        m_heights.insert(key, height);
}

} // namespace qelt
