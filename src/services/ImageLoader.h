#pragma once

#include "services/MessageImageFormat.h"
#include "services/PictureDecoder.h"
#include "services/ReplyFetchPolicy.h"

#include <QHash>
#include <QList>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace qelt {

// Reads the image URLs that replies contain, never on the calling thread:
// "data:" URLs with a Base64 payload, files of the generated-images folder and
// http(s) resources, the last only once the person has asked for that URL
// (`ReplyFetchPolicy`). Any other URL, a remote one not asked for, and
// anything larger than the byte limit is a read error. Successful file and
// remote reads stay cached for the run, up to a total byte limit. What is
// read is decoded by its `decoder()`, in helper processes.
class ImageLoader final : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 maxBytes = 32 * 1024 * 1024;
        std::chrono::milliseconds idleTimeout{20'000};
        std::chrono::milliseconds totalTimeout{120'000};
        int maxRedirects = 5;
        qint64 cacheBytes = 64 * 1024 * 1024;
        PictureDecoder::Limits decoding;
    };
    using Done = std::function<void(const LoadedImageData &)>;

    // Files are read only when they are regular files inside
    // `generatedImagesDir` once symlinks are resolved: a reply could name any
    // private file, or /dev/zero.
    explicit ImageLoader(QString generatedImagesDir, QObject *parent = nullptr);
    ImageLoader(QString generatedImagesDir, Limits limits, QObject *parent = nullptr);
    ~ImageLoader() override;

    // Calls `done` on this object's thread once the read ends, never from
    // inside this call; not at all when `context` is gone by then.
    void load(const QString &urlString, QObject *context, Done done);
    // A finished read of this URL still in the cache.
    std::optional<LoadedImageData> cached(const QString &urlString) const;

    // Whether `load` reads this URL now, only once it is allowed on request,
    // or never.
    ReplyFetchPolicy::When fetchWhen(const QString &urlString) const { return m_policy.when(urlString); }
    // The person asked for this URL: it reads now for the rest of the run.
    void allowOnRequest(const QString &urlString);

    const Limits &limits() const { return m_limits; }
    PictureDecoder *decoder() const { return m_decoder; }

signals:
    // `allowOnRequest` let this URL through.
    void allowedOnRequest(const QString &urlString);

private:
    struct Waiter
    {
        QPointer<QObject> context;
        Done done;
    };

    void startRemote(const QString &key, const QUrl &url);
    // One request of a remote read: `hop` is `url` or a redirect of it on
    // the same origin.
    void requestRemote(const QString &key, const QUrl &url, const QUrl &hop, int redirectsLeft, QDeadlineTimer deadline);
    void startInBackground(const QString &key, std::function<LoadedImageData()> read);
    void finish(const QString &key, const LoadedImageData &result, bool cacheable);
    void remember(const QString &key, const LoadedImageData &result);
    static void deliver(const QList<Waiter> &waiters, const LoadedImageData &result);

    QString m_root;
    ReplyFetchPolicy m_policy;
    Limits m_limits;
    QNetworkAccessManager *m_network;
    PictureDecoder *m_decoder;
    QThreadPool m_workers;
    QHash<QString, QList<Waiter>> m_pending;
    QHash<QString, LoadedImageData> m_cache;
    QList<QString> m_cacheOrder; // least recently used first
    qint64 m_cachedBytes = 0;
    quint64 m_nextAnonymous = 0;
};

} // namespace qelt
