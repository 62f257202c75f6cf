#pragma once

#include <QHash>
#include <QList>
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
// the image loader may read now starts a read and is "nothing" until
// `resolved` says its answer (SVG text, or nothing) is in and the reply should
// be parsed again. A remote link waits, as nothing, until the person allows
// it on the loader. Answers are kept up to a byte limit, the least recently
// used going first; a payload larger than an eighth of it counts as nothing.
// Each link is read at most once per run: one whose answer went stays nothing.
// A drawing that fails `picturebytes::checkSvg` (checked off this thread,
// once its size is known to fit) counts as nothing too.
class SvgLinkResolver final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultCacheBytes = 64 * 1024 * 1024;
    // What one answer costs beyond its key and text.
    static constexpr qint64 kAnswerOverhead = 64;

    explicit SvgLinkResolver(ImageLoader &loader, QObject *parent = nullptr);
    SvgLinkResolver(ImageLoader &loader, qint64 cacheBytes, QObject *parent = nullptr);

    std::optional<QString> cachedSvg(const QUrl &url);
    // This resolver as the parser's reader; it must outlive the function.
    std::function<std::optional<QString>(const QUrl &)> reader();

    bool isPending(const QUrl &url) const;
    // Asked for, and waiting for the person to allow it.
    bool isAwaitingRequest(const QUrl &url) const;
    // Grows with every answer, so a parse made before one can be told apart.
    quint64 generation() const { return m_generation; }

signals:
    void resolved(const QUrl &url);

private:
    struct Answer
    {
        std::optional<QString> svg;
        qint64 bytes = 0;
    };

    void start(const QString &key, const QString &urlString);
    void allowed(const QString &urlString);
    void arrived(const QString &key, const std::optional<QByteArray> &bytes);
    void settle(const QString &key, const std::optional<QString> &svg);
    void remember(const QString &key, std::optional<QString> svg);

    ImageLoader &m_loader;
    qint64 m_cacheBytes;
    qint64 m_usedBytes = 0;
    QHash<QString, Answer> m_answers;
    QList<QString> m_answerOrder; // least recently used first
    QSet<QString> m_pending;
    QSet<QString> m_asked; // every link read this run
    QList<QString> m_awaiting; // oldest first, a few hundred at most
    quint64 m_generation = 0;
};

} // namespace qelt
