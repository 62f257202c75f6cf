#include "services/LoopbackProbe.h"

#include "foundation/NextSignal.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace qelt {

namespace {

QNetworkAccessManager *probeNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network) {
        network = new QNetworkAccessManager(QCoreApplication::instance());
        // A proxy from the environment must not get between us and 127.0.0.1.
        network->setProxy(QNetworkProxy::NoProxy);
    }
    return network;
}

} // namespace

QCoro::Task<ProbeAnswer> probeGet(QUrl url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    // Qt sets no timeout of its own.
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply *reply = probeNetwork()->get(request);
    if (!reply->isFinished())
        co_await NextSignal(reply, &QNetworkReply::finished);
    reply->deleteLater();
    // A 4xx or 5xx comes with an error code too, so the status decides; a
    // 2xx whose transfer broke off is no answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool success = status.toInt() >= 200 && status.toInt() <= 299;
    if (!status.isValid() || (success && reply->error() != QNetworkReply::NoError))
        co_return ProbeAnswer{};
    co_return ProbeAnswer{status.toInt(), reply->readAll()};
}

} // namespace qelt
