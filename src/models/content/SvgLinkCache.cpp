#include "models/content/SvgLinkCache.h"

namespace qelt {

SvgLinkCache &SvgLinkCache::shared()
{
    static SvgLinkCache cache;
    return cache;
}

std::optional<QString> SvgLinkCache::lookup(const QUrl &url) const
{
    const auto found = m_texts.constFind(url);
    if (found == m_texts.constEnd())
        return std::nullopt;
    return *found;
}

void SvgLinkCache::insert(const QUrl &url, const QString &svg)
{
    m_texts.insert(url, svg);
    ++m_generation;
}

MessageContentParser::SvgLinkReader SvgLinkCache::reader() const
{
    return [this](const QUrl &url) { return lookup(url); };
}

} // namespace qelt
