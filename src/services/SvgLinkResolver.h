#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace qelt {

class ImageLoader;

// The text behind a reply's ".svg" image links, for the content parser, which
// must be answered at once: an answer comes from the cache; an unknown link
// starts a read through the image loader and is "nothing" until `resolved`
// says its answer (SVG text, or nothing for good) is in and the reply should be
// parsed again. Answers stay for the run; a payload that would push the total
// past the byte limit counts as nothing, so no answer is ever read twice.
class SvgLinkResolver final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultCacheBytes = 64 * 1024 * 1024;

    explicit SvgLinkResolver(ImageLoader &loader, QObject *parent = nullptr);
    SvgLinkResolver(ImageLoader &loader, qint64 cacheBytes, QObject *parent = nullptr);

    std::optional<QString> cachedSvg(const QUrl &url);
    // This resolver as the parser's reader; it must outlive the function.
    std::function<std::optional<QString>(const QUrl &)> reader();

    bool isPending(const QUrl &url) const;
    // Grows with every answer, so a parse made before one can be told apart.
    quint64 generation() const { return m_generation; }

signals:
    void resolved(const QUrl &url);

private:
    void arrived(const QUrl &url, const QString &key, const std::optional<QByteArray> &bytes);

    ImageLoader &m_loader;
    qint64 m_cacheBytes;
    qint64 m_usedBytes = 0;
    QHash<QString, std::optional<QString>> m_answers;
    QSet<QString> m_pending;
    quint64 m_generation = 0;
};

} // namespace qelt
