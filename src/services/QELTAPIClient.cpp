#include "services/QELTAPIClient.h"

#include "foundation/NextSignal.h"
#include "services/TransferWatch.h"
#include "services/UrlOrigin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QStringDecoder>

#include <memory>

namespace qelt {

namespace {

QString stripSlashes(QString text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == u'/')
        ++start;
    while (end > start && text[end - 1] == u'/')
        --end;
    return text.mid(start, end - start);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Routes whose answers are a few fields; all others may be long.
const QStringList &smallAnswerRoutes()
{
    static const QStringList routes{
        QStringLiteral("/health"),
        QStringLiteral("/v1/meta/limits"),
        QStringLiteral("/v1/store/stats"),
        QStringLiteral("/v1/store/status"),
        QStringLiteral("/v1/store/check"),
        QStringLiteral("/v1/store/retention"),
        QStringLiteral("/v1/settings/openrouter-key"),
        QStringLiteral("/v1/settings/openrouter-key/check"),
        QStringLiteral("/v1/mcp/check"),
        QStringLiteral("/v1/feedback/prefer"),
    };
    return routes;
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

} // namespace

void QELTAPIClient::ReplyDeleter::operator()(QNetworkReply *reply) const
{
    reply->deleteLater();
}

QELTAPIClient::QELTAPIClient(QObject *parent)
    : QELTAPIClient(Timeouts{}, parent)
{
}

QELTAPIClient::QELTAPIClient(Timeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_timeouts(timeouts)
{
}

Result<QUrl> QELTAPIClient::url(const QString &baseURL, const QString &path)
{
    const QUrl joined(stripSlashes(baseURL.trimmed()) + path, QUrl::StrictMode);
    if (!joined.isValid())
        return QELTAPIError::invalidURL();
    return joined;
}

Result<QUrl> QELTAPIClient::url(const QString &baseURL, const QString &path, const QueryItems &items)
{
    auto joined = url(baseURL, path);
    if (!joined)
        return joined;
    QStringList pairs;
    for (const auto &[name, value] : items)
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value)));
    QUrl withQuery = *joined;
    if (pairs.isEmpty())
        withQuery.setQuery(QString());
    else
        withQuery.setQuery(pairs.join(u'&'), QUrl::StrictMode);
    if (!withQuery.isValid())
        return QELTAPIError::invalidURL();
    return withQuery;
}

Result<QString> QELTAPIClient::pathSegment(const QString &id)
{
    // An empty id would address the whole collection, and Qt turns an encoded
    // ".." back into a parent step.
    if (id.isEmpty() || id == u"." || id == u"..")
        return QELTAPIError::invalidURL();
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

Result<void> QELTAPIClient::validate(int status, const QByteArray &body)
{
    if (isSuccess(status))
        return {};

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (utf8.hasError())
        text.clear();

    QString message = detailMessage(body).value_or(text);
    if (message.isEmpty())
        message = QStringLiteral("Unknown error");
    return QELTAPIError::badStatus(status, message);
}

std::optional<QString> QELTAPIClient::detailMessage(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue detail = document.object().value(QStringLiteral("detail"));
    if (detail.isString())
        return detail.toString().isEmpty() ? std::nullopt : std::optional(detail.toString());
    // A list of validation errors also echoes the rejected values ("input"):
    // only their messages are told.
    const QJsonArray items = detail.isArray() ? detail.toArray() : QJsonArray{detail};
    QStringList messages;
    for (const QJsonValue &item : items) {
        const QJsonValue msg = item.toObject().value(QStringLiteral("msg"));
        if (msg.isString() && !msg.toString().trimmed().isEmpty())
            messages.append(msg.toString());
    }
    if (messages.isEmpty())
        return std::nullopt;
    return messages.join(QStringLiteral("; "));
}

qint64 QELTAPIClient::answerLimit(const QUrl &url)
{
    // The base URL may carry a path of its own before the route.
    const QString path = url.path();
    for (const QString &route : smallAnswerRoutes()) {
        if (path.endsWith(route))
            return kSmallAnswerBytes;
    }
    return kLargeAnswerBytes;
}

QNetworkRequest QELTAPIClient::makeRequest(const QUrl &url, std::chrono::milliseconds idle) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(idle.count()));
    // Redirects are followed by hand, only on the gateway's own address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<Result<QELTAPIClient::Answer>> QELTAPIClient::get(QUrl url, CancellationToken cancel)
{
    co_return co_await send("GET", std::move(url), std::nullopt, std::move(cancel));
}

QCoro::Task<Result<QELTAPIClient::Answer>> QELTAPIClient::send(QByteArray method, QUrl url,
                                                              std::optional<QByteArray> jsonBody,
                                                              CancellationToken cancel)
{
    for (int followed = 0;; ++followed) {
        QUrl location;
        auto answer = co_await sendOnce(method, url, jsonBody, cancel, &location);
        if (!answer || location.isEmpty())
            co_return answer;
        const QUrl next = url.resolved(location);
        if (!sameOrigin(url, next))
            co_return QELTAPIError::redirectRefused(next);
        if (followed == kMaxRedirects)
            co_return QELTAPIError::tooManyRedirects(kMaxRedirects);
        // As browsers do: 303, and 301 or 302 after a POST, fetch the target.
        if (answer->status == 303 || (method == "POST" && (answer->status == 301 || answer->status == 302))) {
            method = "GET";
            jsonBody.reset();
        }
        url = next;
    }
}

QCoro::Task<Result<QELTAPIClient::Answer>> QELTAPIClient::sendOnce(QByteArray method, QUrl url,
                                                                  std::optional<QByteArray> jsonBody,
                                                                  CancellationToken cancel, QUrl *location)
{
    if (cancel.isCancelled())
        co_return Error::cancelled();

    const bool isGet = method == "GET";
    QNetworkRequest request = makeRequest(url, isGet ? m_timeouts.getIdle : m_timeouts.bodyIdle);
    // Every request but GET and DELETE says it carries JSON, a bodiless POST too.
    if (!isGet && method != "DELETE")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    emit requestStarted(method, url);
    ReplyPointer reply(isGet ? m_network->get(request)
                             : m_network->sendCustomRequest(request, method, jsonBody.value_or(QByteArray())));

    const qint64 limit = answerLimit(url);
    const TransferWatch watch(reply.get(), m_timeouts.total, cancel, limit);
    if (!reply->isFinished())
        co_await NextSignal(reply.get(), &QNetworkReply::finished);
    if (cancel.isCancelled())
        co_return Error::cancelled();
    if (watch.tooLarge() || reply->bytesAvailable() > limit)
        co_return watch.tooLargeError();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isRedirect(status.toInt()))
        *location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // An answer outside 2xx is the gateway's word, whatever error Qt attached;
    // a 2xx whose transfer broke off is a transport failure.
    if (status.isValid() && (!isSuccess(status.toInt()) || reply->error() == QNetworkReply::NoError))
        co_return Answer{status.toInt(), reply->readAll()};
    co_return watch.transportError();
}

QCoro::Task<Result<void>> QELTAPIClient::validateAnswer(QCoro::Task<Result<Answer>> pending)
{
    auto answer = co_await std::move(pending);
    if (!answer)
        co_return answer.error();
    co_return validate(answer->status, answer->body);
}

} // namespace qelt
