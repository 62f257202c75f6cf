#include "views/chat/transcript/BubbleHeightCache.h"

namespace qelt {

BubbleHeightCache::Key BubbleHeightCache::keyOf(const ChatMessage &message, int width, bool waiting)
{
    return {message.id, qHash(message.content), message.content.size(), width, waiting};
}

std::optional<BubbleHeightCache::Entry> BubbleHeightCache::find(const Key &key) const
{
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd())
        return std::nullopt;
    return *found;
}

void BubbleHeightCache::store(const Key &key, int height, bool measured)
{
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        if (measured || !found->measured)
            *found = {height, measured};
        return;
    }
    // Every width a window was dragged through leaves a full set behind:
    // past the bound, keep only the entries of the width now asked for.
    if (m_entries.size() >= kMaxEntries)
        m_entries.removeIf([&](const auto &entry) { return entry.key().width != key.width; });
    if (m_entries.size() >= kMaxEntries)
        m_entries.clear();
    m_entries.insert(key, {height, measured});
}

size_t qHash(const BubbleHeightCache::Key &key, size_t seed)
{
    return qHashMulti(seed, key.id, key.contentHash, key.contentSize, key.width, key.waiting);
}

} // namespace qelt
