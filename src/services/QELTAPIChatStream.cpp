#include "services/ChatStreamParser.h"
#include "services/QELTAPIClient.h"

#include "foundation/NextSignal.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace qelt {

QCoro::Task<Result<StreamDoneEvent>> QELTAPIClient::chatStream(QString baseURL, ChatRequest request, TokenHandler onToken,
                                                               MCPStatusHandler onMCPStatus, CancellationToken cancel)
{
    const auto target = url(baseURL, u"/v1/chat/stream"_qs);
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
    ReplyPointer reply(
        m_network->post(http, QJsonDocument(*body).toJson(QJsonDocument::Compact)));

    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply.get(), [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(m_timeouts.total);
    const auto cancelConnection = cancel.onCancel(reply.get(), [&] { reply->abort(); });
    const auto cleanUp = qScopeGuard([&] {
        QObject::disconnect(cancelConnection);
        deadline.stop();
        if (!reply->isFinished())
            reply->abort();
    });
    const auto transportError = [&] {
        return timedOut ? Error::transport(QStringLiteral("The request timed out.")) : Error::transport(reply->errorString());
    };

    // The status decides before any of the body is read.
    while (!reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await NextSignal(reply.get(), &QNetworkReply::metaDataChanged, &QIODevice::readyRead, &QNetworkReply::finished);
    if (cancel.isCancelled())
        co_return Error::cancelled();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return transportError();
    if (status.toInt() < 200 || status.toInt() > 299)
        co_return QELTAPIError::badStatus(status.toInt(), QStringLiteral("stream failed"));

    ChatStreamParser parser(request, std::move(onToken), std::move(onMCPStatus));
    for (;;) {
        parser.feed(reply->readAll());
        while (auto line = parser.takeLine()) {
            if (cancel.isCancelled())
                co_return Error::cancelled();
            if (auto handled = parser.handleLine(*line); !handled)
                co_return handled.error();
        }
        if (reply->isFinished())
            break;
        co_await NextSignal(reply.get(), &QIODevice::readyRead, &QNetworkReply::finished);
        if (cancel.isCancelled())
            co_return Error::cancelled();
    }

    if (reply->error() != QNetworkReply::NoError) {
        // A reply that was complete stays complete, whatever broke after it.
        if (parser.hasFinalEvent())
            co_return *parser.finalEvent();
        co_return transportError();
    }
    if (auto rest = parser.takeRemainder()) {
        if (auto handled = parser.handleLine(*rest); !handled)
            co_return handled.error();
    }
    co_return parser.finish();
}

} // namespace qelt
