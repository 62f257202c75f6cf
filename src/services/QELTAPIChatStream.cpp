#include "services/ChatStreamParser.h"
#include "services/QELTAPIClient.h"

#include "foundation/NextSignal.h"
#include "services/StreamLineReader.h"
#include "services/TransferWatch.h"
#include "services/UrlOrigin.h"

#include <QJsonDocument>
#include <QNetworkReply>

#include <memory>

namespace qelt {

namespace {

static_assert(StreamLineReader::kMaxLineBytes == 16 * 1024 * 1024, "the text below names the limit");
const QString kOverlongLine = QStringLiteral("The gateway sent a line longer than 16 MiB; the reply was stopped.");

} // namespace

QCoro::Task<Result<StreamDoneEvent>> QELTAPIClient::chatStream(QString baseURL, ChatRequest request, TokenHandler onToken,
                                                               MCPStatusHandler onMCPStatus, CancellationToken cancel)
{
    const auto target = url(baseURL, QStringLiteral("/v1/chat/stream"));
    if (!target)
        co_return target.error();
    const auto body = json::encodeObject(request);
    if (!body)
        co_return body.error();
    if (cancel.isCancelled())
        co_return Error::cancelled();

    QNetworkRequest http = makeRequest(*target, m_timeouts.streamIdle);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    http.setRawHeader("Accept", "text/event-stream");
    emit requestStarted(QByteArrayLiteral("POST"), *target);
    ReplyPointer reply(
        m_network->post(http, QJsonDocument(*body).toJson(QJsonDocument::Compact)));

    const TransferWatch watch(reply.get(), m_timeouts.total, cancel);
    // Whatever ends the read early, the transfer stops with it.
    const auto abortUnfinished = qScopeGuard([&] {
        if (!reply->isFinished())
            reply->abort();
    });

    // The status decides before any of the body is read.
    while (!reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await NextSignal(reply.get(), &QNetworkReply::metaDataChanged, &QIODevice::readyRead, &QNetworkReply::finished);
    if (cancel.isCancelled())
        co_return Error::cancelled();
    // The stream follows no redirect; one away from the gateway is named as refused.
    if (const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute); target.isValid()) {
        const QUrl next = http.url().resolved(target.toUrl());
        if (!sameOrigin(http.url(), next)) {
            // The status tells the caller no model ran for this request.
            Error refused = QELTAPIError::redirectRefused(next);
            refused.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            co_return refused;
        }
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return watch.transportError();
    if (status.toInt() < 200 || status.toInt() > 299)
        co_return QELTAPIError::badStatus(status.toInt(), QStringLiteral("stream failed"));

    StreamLineReader lines;
    ChatStreamParser parser(request, std::move(onToken), std::move(onMCPStatus));
    for (;;) {
        // An aborted reply is closed; reading it only warns.
        if (reply->isOpen())
            lines.feed(reply->readAll());
        while (const auto line = lines.takeLine()) {
            if (cancel.isCancelled())
                co_return Error::cancelled();
            if (auto handled = parser.handleLine(*line); !handled)
                co_return handled.error();
        }
        if (lines.isOverlong())
            co_return QELTAPIError::refused(kOverlongLine);
        if (reply->isFinished())
            break;
        co_await NextSignal(reply.get(), &QIODevice::readyRead, &QNetworkReply::finished);
        if (cancel.isCancelled())
            co_return Error::cancelled();
    }
    // A handler may cancel on the last line of a read; the abort then ends
    // the reply with an error that is not the transport's.
    if (cancel.isCancelled())
        co_return Error::cancelled();

    if (reply->error() != QNetworkReply::NoError) {
        // A reply that was complete stays complete, whatever broke after it.
        if (parser.hasFinalEvent())
            co_return *parser.finalEvent();
        co_return watch.transportError();
    }
    if (const auto rest = lines.takeRemainder()) {
        if (auto handled = parser.handleLine(*rest); !handled)
            co_return handled.error();
    }
    co_return parser.finish();
}

} // namespace qelt
