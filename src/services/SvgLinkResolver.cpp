#include "services/SvgLinkResolver.h"

#include "services/ImageLoader.h"

#include <QStringDecoder>

namespace qelt {

namespace {

std::optional<QString> utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

SvgLinkResolver::SvgLinkResolver(ImageLoader &loader, QObject *parent)
    : SvgLinkResolver(loader, kDefaultCacheBytes, parent)
{
}

SvgLinkResolver::SvgLinkResolver(ImageLoader &loader, qint64 cacheBytes, QObject *parent)
    : QObject(parent), m_loader(loader), m_cacheBytes(cacheBytes)
{
}

std::optional<QString> SvgLinkResolver::cachedSvg(const QUrl &url)
{
    const QString key = url.toString(QUrl::FullyEncoded);
    if (const auto found = m_answers.constFind(key); found != m_answers.cend())
        return *found;
    if (!m_pending.contains(key)) {
        m_pending.insert(key);
        m_loader.load(key, this, [this, url, key](const LoadedImageData &result) { arrived(url, key, result.bytes); });
    }
    return std::nullopt;
}

std::function<std::optional<QString>(const QUrl &)> SvgLinkResolver::reader()
{
    return [this](const QUrl &url) { return cachedSvg(url); };
}

bool SvgLinkResolver::isPending(const QUrl &url) const
{
    return m_pending.contains(url.toString(QUrl::FullyEncoded));
}

void SvgLinkResolver::arrived(const QUrl &url, const QString &key, const std::optional<QByteArray> &bytes)
{
    m_pending.remove(key);
    std::optional<QString> text = bytes ? utf8(*bytes) : std::nullopt;
    const qint64 size = text ? qint64(text->size()) * 2 : 0;
    if (text && m_usedBytes + size > m_cacheBytes)
        text.reset();
    m_usedBytes += text ? size : 0;
    m_answers.insert(key, std::move(text));
    ++m_generation;
    emit resolved(url);
}

} // namespace qelt
