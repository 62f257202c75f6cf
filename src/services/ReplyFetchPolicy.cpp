#include "services/ReplyFetchPolicy.h"

#include <QDir>
#include <QUrl>

namespace qelt {

namespace {

// One spelling per URL, so a link asked for as written and as the parser
// encodes it is the same request.
QString normalised(const QString &urlString)
{
    const QUrl url(urlString, QUrl::StrictMode);
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : urlString;
}

} // namespace

ReplyFetchPolicy::When ReplyFetchPolicy::classify(const QString &urlString, const QString &generatedImagesDir)
{
    // Inline data reaches nobody.
    if (urlString.startsWith(u"data:"))
        return When::now;
    const QUrl url(urlString, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return When::never;
    if (url.scheme() == u"http" || url.scheme() == u"https")
        return url.host().isEmpty() ? When::never : When::onRequest;
    // A file URL naming a host, even "localhost", is no path of this machine.
    if (!url.isLocalFile() || !url.host().isEmpty() || generatedImagesDir.isEmpty())
        return When::never;
    // By name only; the reader resolves links before it opens anything.
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QString root = QDir::cleanPath(generatedImagesDir);
    return path.startsWith(root == u"/" ? root : root + u'/') ? When::now : When::never;
}

QString ReplyFetchPolicy::shownHost(const QString &urlString)
{
    const QUrl url(urlString, QUrl::StrictMode);
    return url.isValid() ? url.host() : QString();
}

ReplyFetchPolicy::When ReplyFetchPolicy::when(const QString &urlString) const
{
    const When rule = classify(urlString, m_root);
    return rule == When::onRequest && m_allowed.contains(normalised(urlString)) ? When::now : rule;
}

void ReplyFetchPolicy::allow(const QString &urlString)
{
    if (classify(urlString, m_root) == When::onRequest)
        m_allowed.insert(normalised(urlString));
}

} // namespace qelt
