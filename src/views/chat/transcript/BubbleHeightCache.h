#pragma once

#include "models/ChatMessage.h"

#include <QHash>
#include <QUuid>

#include <optional>

namespace qelt {

// Heights of bubbles by message id, content and width: measured ones taken
// from built bubbles, and estimates for bubbles never built, which a
// measurement replaces.
class BubbleHeightCache
{
public:
    struct Key
    {
        QUuid id;
        size_t contentHash = 0;
        qsizetype contentSize = 0;
        int width = 0;
        bool waiting = false; // the pending reply draws its text another way
        bool operator==(const Key &) const = default;
    };
    struct Entry
    {
        int height = 0;
        bool measured = false;
    };

    static Key keyOf(const ChatMessage &message, int width, bool waiting);

    std::optional<Entry> find(const Key &key) const;
    // A measurement always replaces; an estimate never replaces a measurement.
    void store(const Key &key, int height, bool measured);
    qsizetype size() const { return m_entries.size(); }

private:
    static constexpr qsizetype kMaxEntries = 100000;

    QHash<Key, Entry> m_entries;
};

size_t qHash(const BubbleHeightCache::Key &key, size_t seed = 0);

} // namespace qelt
