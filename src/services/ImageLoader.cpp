#include "services/ImageLoader.h"

#include "services/UrlOrigin.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt {

namespace {

// The file's bytes when it is a regular file inside `root` after resolving
// symlinks and no larger than `maxBytes`.
std::optional<QByteArray> readGeneratedFile(const QString &root, const QUrl &url, qint64 maxBytes)
{
    const QString host = url.host();
    if (!host.isEmpty() && host != u"localhost")
        return std::nullopt;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonical = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonical.isEmpty() || !canonical.startsWith(canonicalRoot + u'/'))
        return std::nullopt;
    // Non-blocking, so a FIFO swapped in after the check cannot hang the open.
    const int fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxBytes) {
        QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        bool failed = false;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            got += n;
        }
        if (!failed) {
            bytes.truncate(got); // a file cut short while read gives what was there
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

} // namespace

ImageLoader::ImageLoader(QString generatedImagesDir, QObject *parent)
    : ImageLoader(std::move(generatedImagesDir), Limits{}, parent)
{
}

ImageLoader::ImageLoader(QString generatedImagesDir, Limits limits, QObject *parent)
    : QObject(parent), m_root(std::move(generatedImagesDir)), m_policy(m_root), m_limits(limits),
      m_network(new QNetworkAccessManager(this)), m_decoder(new PictureDecoder(limits.decoding, this))
{
    m_workers.setMaxThreadCount(2);
}

ImageLoader::~ImageLoader()
{
    // File reads are bounded; their results must not reach a dead object.
    m_workers.waitForDone();
}

std::optional<LoadedImageData> ImageLoader::cached(const QString &urlString) const
{
    const auto found = m_cache.constFind(urlString);
    if (found == m_cache.cend())
        return std::nullopt;
    return *found;
}

void ImageLoader::allowOnRequest(const QString &urlString)
{
    if (m_policy.when(urlString) != ReplyFetchPolicy::When::onRequest)
        return;
    m_policy.allow(urlString);
    emit allowedOnRequest(urlString);
}

void ImageLoader::load(const QString &urlString, QObject *context, Done done)
{
    if (!context)
        return; // nobody to answer
    // Each inline image decodes on its own; its URL is no useful key.
    const bool inline_ = messageimage::isDataUrl(urlString);
    const QString key = inline_ ? QStringLiteral("\x01%1").arg(m_nextAnonymous++) : urlString;
    if (auto hit = m_cache.constFind(key); hit != m_cache.cend()) {
        m_cacheOrder.removeOne(key);
        m_cacheOrder.append(key);
        const LoadedImageData result = *hit;
        QTimer::singleShot(0, context, [done = std::move(done), result] { done(result); });
        return;
    }
    QList<Waiter> &waiters = m_pending[key];
    waiters.append({context, std::move(done)});
    if (waiters.size() > 1)
        return;

    if (inline_) {
        const qint64 maxBytes = m_limits.maxBytes;
        startInBackground(key, [urlString, maxBytes] {
            LoadedImageData result = messageimage::decodeDataUrl(urlString);
            if (result.bytes && result.bytes->size() > maxBytes)
                return LoadedImageData{};
            return result;
        });
        return;
    }
    // Nothing else leaves this object without the rule's or the person's word.
    if (m_policy.when(urlString) != ReplyFetchPolicy::When::now) {
        QTimer::singleShot(0, this, [this, key] { finish(key, {}, false); });
        return;
    }
    const QUrl url(urlString, QUrl::StrictMode);
    if (url.isLocalFile()) {
        startInBackground(key, [root = m_root, url, maxBytes = m_limits.maxBytes] {
            std::optional<QByteArray> bytes = readGeneratedFile(root, url, maxBytes);
            if (!bytes)
                return LoadedImageData{};
            return LoadedImageData{std::move(bytes), messageimage::pathExtension(url)};
        });
        return;
    }
    startRemote(key, url);
}

void ImageLoader::startInBackground(const QString &key, std::function<LoadedImageData()> read)
{
    m_workers.start([this, key, read = std::move(read)] {
        const LoadedImageData result = read();
        QMetaObject::invokeMethod(this, [this, key, result] { finish(key, result, !key.startsWith(u'\x01')); },
                                  Qt::QueuedConnection);
    });
}

void ImageLoader::startRemote(const QString &key, const QUrl &url)
{
    requestRemote(key, url, url, m_limits.maxRedirects, QDeadlineTimer(m_limits.totalTimeout));
}

void ImageLoader::requestRemote(const QString &key, const QUrl &url, const QUrl &hop, int redirectsLeft,
                                QDeadlineTimer deadline)
{
    QNetworkRequest request(hop);
    request.setTransferTimeout(int(m_limits.idleTimeout.count()));
    // Redirects are followed here, not by the network layer: the person
    // approved this URL's origin, nobody else's, so an open redirect on a
    // trusted site never carries the read to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);

    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer->start(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply, tooLarge](qint64 received, qint64 total) {
        if (received > m_limits.maxBytes || total > m_limits.maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, key, url, hop, redirectsLeft, deadline, reply, tooLarge] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (!*tooLarge && status >= 300 && status <= 399 && target.isValid()) {
            const QUrl next = hop.resolved(target.toUrl());
            if (redirectsLeft > 0 && sameOrigin(url, next) && !deadline.hasExpired())
                requestRemote(key, url, next, redirectsLeft - 1, deadline);
            else
                finish(key, {}, false);
            return;
        }
        if (*tooLarge || reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            finish(key, {}, false);
            return;
        }
        QByteArray bytes = reply->readAll();
        if (bytes.size() > m_limits.maxBytes) {
            finish(key, {}, false);
            return;
        }
        finish(key, {std::move(bytes), messageimage::pathExtension(url)}, true);
    });
}

void ImageLoader::finish(const QString &key, const LoadedImageData &result, bool cacheable)
{
    const QList<Waiter> waiters = m_pending.take(key);
    if (cacheable && result.bytes)
        remember(key, result);
    deliver(waiters, result);
}

void ImageLoader::remember(const QString &key, const LoadedImageData &result)
{
    const qint64 size = result.bytes->size();
    if (size > m_limits.cacheBytes)
        return;
    while (m_cachedBytes + size > m_limits.cacheBytes && !m_cacheOrder.isEmpty()) {
        const QString oldest = m_cacheOrder.takeFirst();
        m_cachedBytes -= m_cache.take(oldest).bytes->size();
    }
    m_cache.insert(key, result);
    m_cacheOrder.append(key);
    m_cachedBytes += size;
}

void ImageLoader::deliver(const QList<Waiter> &waiters, const LoadedImageData &result)
{
    for (const Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.done(result);
    }
}

} // namespace qelt
