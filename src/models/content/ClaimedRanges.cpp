#include "models/content/ClaimedRanges.h"

namespace qelt {

bool ClaimedRanges::claim(qsizetype start, qsizetype length)
{
    if (length <= 0)
        return true;
    const qsizetype end = start + length;
    auto next = m_ends.lower_bound(start);
    if (next != m_ends.end() && next->first < end)
        return false;
    if (next != m_ends.begin() && std::prev(next)->second > start)
        return false;
    m_ends.emplace_hint(next, start, end);
    return true;
}

void ClaimedRanges::release(qsizetype start, qsizetype length)
{
    const auto found = m_ends.find(start);
    if (found != m_ends.end() && found->second == start + length)
        m_ends.erase(found);
}

} // namespace qelt
