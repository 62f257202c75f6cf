#include "views/chat/diagrams/MermaidLoadGate.h"

#include <algorithm>
#include <utility>

namespace qelt {

MermaidLoadGate &MermaidLoadGate::shared()
{
    static MermaidLoadGate gate;
    return gate;
}

bool MermaidLoadGate::admit(QObject *owner, std::function<void()> retry)
{
    if (m_open || m_first == owner)
        return true;
    if (!m_first) {
        m_first = owner;
        // A first page that never finishes must not hold the others forever.
        connect(owner, &QObject::destroyed, this, [this] {
            if (!m_open)
                open();
        });
        return true;
    }
    const auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
                                   [owner](const Waiting &waiting) { return waiting.owner == owner; });
    if (same != m_waiting.end())
        same->retry = std::move(retry);
    else
        m_waiting.push_back({owner, std::move(retry)});
    return false;
}

void MermaidLoadGate::finished(const QObject *owner)
{
    if (!m_open && owner && owner == m_first)
        open();
}

void MermaidLoadGate::open()
{
    m_open = true;
    const std::vector<Waiting> waiting = std::exchange(m_waiting, {});
    for (const Waiting &entry : waiting) {
        if (entry.owner)
            entry.retry();
    }
}

} // namespace qelt
