#pragma once

#include "models/content/MessageContentParser.h"

#include <QHash>
#include <QString>
#include <QUrl>

namespace qelt {

// The SVG texts of image links already fetched, so the parser can answer a
// ".svg" link without blocking. Starts empty; whoever fetches a link puts
// its text here and has the reply parsed again.
class SvgLinkCache
{
public:
    static SvgLinkCache &shared();

    std::optional<QString> lookup(const QUrl &url) const;
    void insert(const QUrl &url, const QString &svg);
    // Changes with every insert, so results parsed before can be told apart.
    quint64 generation() const { return m_generation; }
    // A reader for the parser that answers from this cache.
    MessageContentParser::SvgLinkReader reader() const;

private:
    QHash<QUrl, QString> m_texts;
    quint64 m_generation = 0;
};

} // namespace qelt
