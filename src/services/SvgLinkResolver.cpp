#include "services/SvgLinkResolver.h"

#include "foundation/StrictDecoding.h"
#include "services/PictureBytes.h"
#include "services/ImageLoader.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace qelt {

namespace {

// Links shown but not yet asked for; the oldest are forgotten past this.
constexpr qsizetype kMaxAwaiting = 256;

QString keyOf(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

SvgLinkResolver::SvgLinkResolver(ImageLoader &loader, QObject *parent)
    : SvgLinkResolver(loader, kDefaultCacheBytes, parent)
{
}

SvgLinkResolver::SvgLinkResolver(ImageLoader &loader, qint64 cacheBytes, QObject *parent)
    : QObject(parent), m_loader(loader), m_cacheBytes(cacheBytes)
{
    connect(&m_loader, &ImageLoader::allowedOnRequest, this, &SvgLinkResolver::allowed);
}

std::optional<QString> SvgLinkResolver::cachedSvg(const QUrl &url)
{
    const QString key = keyOf(url);
    if (const auto found = m_answers.constFind(key); found != m_answers.cend()) {
        m_answerOrder.removeOne(key);
        m_answerOrder.append(key);
        return found->svg;
    }
    // Asked once already, its answer since pushed out: it stays nothing (an
    // image) rather than being read again on every parse.
    if (m_pending.contains(key) || m_asked.contains(key))
        return std::nullopt;
    switch (m_loader.fetchWhen(key)) {
    case ReplyFetchPolicy::When::now:
        start(key, key);
        break;
    case ReplyFetchPolicy::When::onRequest:
        if (!m_awaiting.contains(key)) {
            m_awaiting.append(key);
            if (m_awaiting.size() > kMaxAwaiting)
                m_awaiting.removeFirst();
        }
        break;
    case ReplyFetchPolicy::When::never:
        break;
    }
    return std::nullopt;
}

std::function<std::optional<QString>(const QUrl &)> SvgLinkResolver::reader()
{
    return [this](const QUrl &url) { return cachedSvg(url); };
}

bool SvgLinkResolver::isPending(const QUrl &url) const
{
    return m_pending.contains(keyOf(url));
}

bool SvgLinkResolver::isAwaitingRequest(const QUrl &url) const
{
    return m_awaiting.contains(keyOf(url));
}

void SvgLinkResolver::start(const QString &key, const QString &urlString)
{
    m_pending.insert(key);
    m_asked.insert(key);
    m_loader.load(urlString, this, [this, key](const LoadedImageData &result) { arrived(key, result.bytes); });
}

void SvgLinkResolver::allowed(const QString &urlString)
{
    const QString key = keyOf(QUrl(urlString, QUrl::StrictMode));
    if (!m_awaiting.removeOne(key) || m_pending.contains(key) || m_asked.contains(key))
        return;
    // As the person's view spelled it: its own read of the URL joins this one.
    start(key, urlString);
}

void SvgLinkResolver::arrived(const QString &key, const std::optional<QByteArray> &bytes)
{
    // Too large to keep is nothing, and is not read any further.
    if (!bytes || qint64(bytes->size()) * 2 > m_cacheBytes / 8) {
        settle(key, std::nullopt);
        return;
    }
    // Checked off this thread: a drawing's markup is the reply's to choose.
    const QPointer<SvgLinkResolver> self(this);
    QThreadPool::globalInstance()->start([self, key, bytes = *bytes] {
        // A drawing that reaches outside itself is no drawing: the link stays
        // an image, which shows its caption.
        std::optional<QString> svg;
        if (picturebytes::checkSvg(bytes) == picturebytes::SvgVerdict::closed)
            svg = strict::utf8(bytes);
        // The application outlives the resolver; the guard is read on its thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, svg = std::move(svg)] {
                if (self)
                    self->settle(key, svg);
            },
            Qt::QueuedConnection);
    });
}

void SvgLinkResolver::settle(const QString &key, const std::optional<QString> &svg)
{
    m_pending.remove(key);
    remember(key, svg);
    ++m_generation;
    emit resolved(QUrl(key, QUrl::StrictMode));
}

void SvgLinkResolver::remember(const QString &key, std::optional<QString> svg)
{
    // A drawing this large is shown as an image: kept, it would push out
    // every other one.
    if (svg && qint64(svg->size()) * 2 > m_cacheBytes / 8)
        svg.reset();
    const qint64 size = kAnswerOverhead + qint64(key.size()) * 2 + (svg ? qint64(svg->size()) * 2 : 0);
    while (m_usedBytes + size > m_cacheBytes && !m_answerOrder.isEmpty()) {
        const QString oldest = m_answerOrder.takeFirst();
        m_usedBytes -= m_answers.take(oldest).bytes;
    }
    m_answers.insert(key, Answer{std::move(svg), size});
    m_answerOrder.append(key);
    m_usedBytes += size;
}

} // namespace qelt
