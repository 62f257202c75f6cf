#pragma once

#include "foundation/Cancellation.h"
#include "foundation/Json.h"
#include "foundation/Result.h"
#include "services/QELTAPIError.h"
#include "services/wire/CatalogWire.h"
#include "services/wire/ChatWire.h"
#include "services/wire/HealthWire.h"
#include "services/wire/JudgeWire.h"
#include "services/wire/LearningStoreWire.h"
#include "services/wire/ProviderWire.h"
#include "services/wire/SessionWire.h"
#include "services/wire/StreamWire.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

class QNetworkReply;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qelt {

// The one HTTP client for the gateway. Every operation takes the gateway base
// URL first and a cancellation token last; cancelling aborts the transfer.
// Failures are Errors with the texts of QELTAPIError, or the transport's own
// description (Error::Kind::Transport).
class QELTAPIClient : public QObject
{
    Q_OBJECT

public:
    struct Timeouts
    {
        std::chrono::milliseconds getIdle{std::chrono::seconds(300)};    // without data, GET
        std::chrono::milliseconds bodyIdle{std::chrono::seconds(60)};    // without data, POST/PUT/PATCH/DELETE
        std::chrono::milliseconds streamIdle{std::chrono::seconds(300)}; // without data, chat stream
        std::chrono::milliseconds total{std::chrono::seconds(900)};      // whole transfer, any request
    };

    struct Answer
    {
        int status = 0;
        QByteArray body;
    };

    // The most an answer may hold, by route: health, status and limit
    // answers are small, lists and sessions may be long. A longer answer
    // stops being read and fails as refused, naming the limit.
    static constexpr qint64 kSmallAnswerBytes = 1024 * 1024;
    static constexpr qint64 kLargeAnswerBytes = 64 * 1024 * 1024;
    static qint64 answerLimit(const QUrl &url);

    // Redirects followed on the gateway's own scheme, host and port before a
    // request stops; one to any other address is refused.
    static constexpr int kMaxRedirects = 3;

    using QueryItems = QList<QPair<QString, QString>>;
    using TokenHandler = std::function<void(const QString &text)>;
    using MCPStatusHandler =
        std::function<void(const QString &server, const QString &tool, const QString &phase, const std::optional<QString> &note)>;

    explicit QELTAPIClient(QObject *parent = nullptr);
    QELTAPIClient(Timeouts timeouts, QObject *parent = nullptr);

    QNetworkAccessManager *network() const { return m_network; }
    const Timeouts &timeouts() const { return m_timeouts; }

    // --- frame ---------------------------------------------------------------

    // Base URL trimmed of blanks and of every "/" at either end, then `path`.
    static Result<QUrl> url(const QString &baseURL, const QString &path);
    // The URL with its query replaced by `items` (none: no "?"); each name and
    // value is percent-encoded on its own, so "+&=#" and blanks arrive intact.
    static Result<QUrl> url(const QString &baseURL, const QString &path, const QueryItems &items);
    // An id from gateway data as one path segment: "/" or "?" inside it cannot
    // reach another route; "", "." and ".." are refused.
    static Result<QString> pathSegment(const QString &id);
    // Passes 2xx; otherwise badStatus with the answer's "detail" message, its text, or "Unknown error".
    static Result<void> validate(int status, const QByteArray &body);
    // The message of an error answer's "detail": a non-empty text, or the
    // "msg" fields of a validation error or a list of them, joined by "; ".
    static std::optional<QString> detailMessage(const QByteArray &body);

    template<typename T>
    static Result<T> decodeBody(const QByteArray &body)
    {
        auto decoded = json::decodeAs<T>(body);
        if (!decoded)
            return QELTAPIError::decoding(decoded.error());
        return decoded;
    }

    // Raw requests: the answer with any status, or a transport/cancel error.
    QCoro::Task<Result<Answer>> get(QUrl url, CancellationToken cancel = {});
    QCoro::Task<Result<Answer>> send(QByteArray method, QUrl url, std::optional<QByteArray> jsonBody,
                                     CancellationToken cancel = {});

    // Generic JSON-body operations for the paths the application state supplies.
    template<typename Response, typename Request>
    QCoro::Task<Result<Response>> post(QString baseURL, QString path, Request body, CancellationToken cancel = {})
    {
        co_return co_await sendRecord<Response>("POST", baseURL, path, json::encodeObject(body), cancel);
    }
    template<typename Response, typename Request>
    QCoro::Task<Result<Response>> put(QString baseURL, QString path, Request body, CancellationToken cancel = {})
    {
        co_return co_await sendRecord<Response>("PUT", baseURL, path, json::encodeObject(body), cancel);
    }
    template<typename Response, typename Request>
    QCoro::Task<Result<Response>> patch(QString baseURL, QString path, Request body, CancellationToken cancel = {})
    {
        co_return co_await sendRecord<Response>("PATCH", baseURL, path, json::encodeObject(body), cancel);
    }

    // --- endpoint operations -----------------------------------------------------

    QCoro::Task<Result<HealthResponse>> health(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<ContextLimitsDTO>> contextLimits(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<QList<SessionSummaryDTO>>> sessions(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<SessionDetailDTO>> session(QString baseURL, QString id, CancellationToken cancel = {});
    QCoro::Task<Result<SessionDetailDTO>> upsertSession(QString baseURL, SessionUpsertDTO session, CancellationToken cancel = {});
    QCoro::Task<Result<void>> deleteSession(QString baseURL, QString id, CancellationToken cancel = {});
    QCoro::Task<Result<void>> deleteAllSessions(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<PreferencesSnapshotDTO>> preferences(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<ClassificationRecordDTO>> updateClassification(QString baseURL, QString id, ClassificationUpdateDTO update,
                                                                      CancellationToken cancel = {});
    QCoro::Task<Result<void>> deleteClassification(QString baseURL, QString id, CancellationToken cancel = {});
    QCoro::Task<Result<StoreStatsDTO>> storeStats(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<StoreStatusDTO>> storeStatus(QString baseURL, bool check, CancellationToken cancel = {});
    QCoro::Task<Result<StoreStatusDTO>> storeCheck(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<QList<StoreRecordDTO>>> storeRecords(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<void>> deleteStoreRecord(QString baseURL, QString id, CancellationToken cancel = {});
    QCoro::Task<Result<StoreDeleteAllResponseDTO>> deleteAllStoreRecords(QString baseURL, bool includeWins,
                                                                         CancellationToken cancel = {});
    QCoro::Task<Result<OpenRouterKeyStatusDTO>> openRouterKeyStatus(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<OpenRouterKeyStatusDTO>> clearOpenRouterKey(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<OpenRouterConnectionStatusDTO>> checkOpenRouterConnection(QString baseURL, CancellationToken cancel = {});
    QCoro::Task<Result<MCPCheckResponseDTO>> checkMCPServer(QString baseURL, QString url, QString authStyle,
                                                            std::optional<QString> authHeaderName, QString apiKey,
                                                            CancellationToken cancel = {});
    QCoro::Task<Result<ModelPricingResponseDTO>> modelPricing(QString baseURL, QStringList modelIDs, bool refresh,
                                                              CancellationToken cancel = {});
    QCoro::Task<Result<OpenRouterCatalogResponseDTO>> openRouterCatalog(QString baseURL, QString query, bool refresh,
                                                                        CancellationToken cancel = {});
    QCoro::Task<Result<OpenRouterWeeklyRankingsResponseDTO>> openRouterWeeklyRankings(QString baseURL, qint64 limit, bool refresh,
                                                                                      CancellationToken cancel = {});

    // POST /v1/chat/stream read as server-sent events: reply text and tool
    // progress reach the handlers as each event completes; the result is the
    // last "done" event (or one made up when text came without it).
    QCoro::Task<Result<StreamDoneEvent>> chatStream(QString baseURL, ChatRequest request, TokenHandler onToken,
                                                    MCPStatusHandler onMCPStatus = {}, CancellationToken cancel = {});

signals:
    // Emitted as a request is handed to the network, before it goes out.
    void requestStarted(const QByteArray &method, const QUrl &url);

private:
    // Replies go through the event loop: they may still be emitting.
    struct ReplyDeleter
    {
        void operator()(QNetworkReply *reply) const;
    };
    using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

    QNetworkRequest makeRequest(const QUrl &url, std::chrono::milliseconds idle) const;
    // One request, no redirect followed; `location` gets a redirect's target.
    QCoro::Task<Result<Answer>> sendOnce(QByteArray method, QUrl url, std::optional<QByteArray> jsonBody,
                                         CancellationToken cancel, QUrl *location);

    template<typename Response>
    QCoro::Task<Result<Response>> sendRecord(QByteArray method, QString baseURL, QString path,
                                             Result<QJsonObject> encoded, CancellationToken cancel)
    {
        auto target = url(baseURL, path);
        if (!target)
            co_return target.error();
        if (!encoded)
            co_return encoded.error();
        co_return co_await decodeAnswer<Response>(send(method, *target, QJsonDocument(*encoded).toJson(QJsonDocument::Compact), cancel));
    }

    // Waits for a raw answer, checks its status and decodes its body.
    template<typename Response>
    static QCoro::Task<Result<Response>> decodeAnswer(QCoro::Task<Result<Answer>> pending)
    {
        auto answer = co_await std::move(pending);
        if (!answer)
            co_return answer.error();
        if (auto ok = validate(answer->status, answer->body); !ok)
            co_return ok.error();
        co_return decodeBody<Response>(answer->body);
    }
    static QCoro::Task<Result<void>> validateAnswer(QCoro::Task<Result<Answer>> pending);

    // `query`, when given, replaces any query of the joined URL.
    template<typename Response>
    QCoro::Task<Result<Response>> getRecord(QString baseURL, QString path, std::optional<QueryItems> query,
                                            CancellationToken cancel)
    {
        auto target = query ? url(baseURL, path, *query) : url(baseURL, path);
        if (!target)
            co_return target.error();
        co_return co_await decodeAnswer<Response>(get(*target, cancel));
    }

    QNetworkAccessManager *m_network;
    Timeouts m_timeouts;
};

} // namespace qelt
