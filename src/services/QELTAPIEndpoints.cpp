#include "services/QELTAPIClient.h"

// One operation per gateway endpoint, each a request shape of the client frame
// with its method, path and records.
namespace qelt {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

QCoro::Task<Result<HealthResponse>> QELTAPIClient::health(QString baseURL, CancellationToken cancel)
{
    co_return co_await getRecord<HealthResponse>(baseURL, QStringLiteral("/health"), std::nullopt, cancel);
}

QCoro::Task<Result<ContextLimitsDTO>> QELTAPIClient::contextLimits(QString baseURL, CancellationToken cancel)
{
    co_return co_await getRecord<ContextLimitsDTO>(baseURL, QStringLiteral("/v1/meta/limits"), std::nullopt, cancel);
}

QCoro::Task<Result<QList<SessionSummaryDTO>>> QELTAPIClient::sessions(QString baseURL, CancellationToken cancel)
{
    co_return co_await getRecord<QList<SessionSummaryDTO>>(baseURL, QStringLiteral("/v1/sessions"), std::nullopt, cancel);
}

QCoro::Task<Result<SessionDetailDTO>> QELTAPIClient::session(QString baseURL, QString id, CancellationToken cancel)
{
    const auto segment = pathSegment(id);
    if (!segment)
        co_return segment.error();
    co_return co_await getRecord<SessionDetailDTO>(baseURL, QStringLiteral("/v1/sessions/") + *segment, std::nullopt, cancel);
}

QCoro::Task<Result<SessionDetailDTO>> QELTAPIClient::upsertSession(QString baseURL, SessionUpsertDTO session,
                                                                   CancellationToken cancel)
{
    co_return co_await put<SessionDetailDTO>(baseURL, QStringLiteral("/v1/sessions"), session, cancel);
}

QCoro::Task<Result<void>> QELTAPIClient::deleteSession(QString baseURL, QString id, CancellationToken cancel)
{
    const auto segment = pathSegment(id);
    if (!segment)
        co_return segment.error();
    const auto target = url(baseURL, QStringLiteral("/v1/sessions/") + *segment);
    if (!target)
        co_return target.error();
    co_return co_await validateAnswer(send("DELETE", *target, std::nullopt, cancel));
}

QCoro::Task<Result<void>> QELTAPIClient::deleteAllSessions(QString baseURL, CancellationToken cancel)
{
    const auto target = url(baseURL, QStringLiteral("/v1/sessions"));
    if (!target)
        co_return target.error();
    co_return co_await validateAnswer(send("DELETE", *target, std::nullopt, cancel));
}

QCoro::Task<Result<PreferencesSnapshotDTO>> QELTAPIClient::preferences(QString baseURL, CancellationToken cancel)
{
    co_return co_await getRecord<PreferencesSnapshotDTO>(baseURL, QStringLiteral("/v1/preferences"), std::nullopt, cancel);
}

QCoro::Task<Result<ClassificationRecordDTO>> QELTAPIClient::updateClassification(QString baseURL, QString id,
                                                                                 ClassificationUpdateDTO update,
                                                                                 CancellationToken cancel)
{
    const auto segment = pathSegment(id);
    if (!segment)
        co_return segment.error();
    co_return co_await patch<ClassificationRecordDTO>(baseURL, QStringLiteral("/v1/preferences/classifications/") + *segment,
                                                      update, cancel);
}

QCoro::Task<Result<void>> QELTAPIClient::deleteClassification(QString baseURL, QString id, CancellationToken cancel)
{
    const auto segment = pathSegment(id);
    if (!segment)
        co_return segment.error();
    const auto target = url(baseURL, QStringLiteral("/v1/preferences/classifications/") + *segment);
    if (!target)
        co_return target.error();
    co_return co_await validateAnswer(send("DELETE", *target, std::nullopt, cancel));
}

QCoro::Task<Result<StoreStatsDTO>> QELTAPIClient::storeStats(QString baseURL, CancellationToken cancel)
{
    co_return co_await getRecord<StoreStatsDTO>(baseURL, QStringLiteral("/v1/store/stats"), std::nullopt, cancel);
}

QCoro::Task<Result<StoreStatusDTO>> QELTAPIClient::storeStatus(QString baseURL, bool check, CancellationToken cancel)
{
    QueryItems query;
    query.append({QStringLiteral("check"), boolText(check)});
    co_return co_await getRecord<StoreStatusDTO>(baseURL, QStringLiteral("/v1/store/status"), query, cancel);
}

QCoro::Task<Result<StoreStatusDTO>> QELTAPIClient::storeCheck(QString baseURL, CancellationToken cancel)
{
    const auto target = url(baseURL, QStringLiteral("/v1/store/check"));
    if (!target)
        co_return target.error();
    co_return co_await decodeAnswer<StoreStatusDTO>(send("POST", *target, std::nullopt, cancel));
}

QCoro::Task<Result<QList<StoreRecordDTO>>> QELTAPIClient::storeRecords(QString baseURL, CancellationToken cancel)
{
    co_return co_await getRecord<QList<StoreRecordDTO>>(baseURL, QStringLiteral("/v1/store/records"), std::nullopt, cancel);
}

QCoro::Task<Result<void>> QELTAPIClient::deleteStoreRecord(QString baseURL, QString id, CancellationToken cancel)
{
    const auto segment = pathSegment(id);
    if (!segment)
        co_return segment.error();
    const auto target = url(baseURL, QStringLiteral("/v1/store/records/") + *segment);
    if (!target)
        co_return target.error();
    co_return co_await validateAnswer(send("DELETE", *target, std::nullopt, cancel));
}

QCoro::Task<Result<StoreDeleteAllResponseDTO>> QELTAPIClient::deleteAllStoreRecords(QString baseURL, bool includeWins,
                                                                                    CancellationToken cancel)
{
    const auto target = url(baseURL, includeWins ? QStringLiteral("/v1/store/records?include_wins=true") : QStringLiteral("/v1/store/records"));
    if (!target)
        co_return target.error();
    co_return co_await decodeAnswer<StoreDeleteAllResponseDTO>(send("DELETE", *target, std::nullopt, cancel));
}

QCoro::Task<Result<OpenRouterKeyStatusDTO>> QELTAPIClient::openRouterKeyStatus(QString baseURL, CancellationToken cancel)
{
    co_return co_await getRecord<OpenRouterKeyStatusDTO>(baseURL, QStringLiteral("/v1/settings/openrouter-key"), std::nullopt, cancel);
}

QCoro::Task<Result<OpenRouterKeyStatusDTO>> QELTAPIClient::clearOpenRouterKey(QString baseURL, CancellationToken cancel)
{
    const auto target = url(baseURL, QStringLiteral("/v1/settings/openrouter-key"));
    if (!target)
        co_return target.error();
    co_return co_await decodeAnswer<OpenRouterKeyStatusDTO>(send("DELETE", *target, std::nullopt, cancel));
}

QCoro::Task<Result<OpenRouterConnectionStatusDTO>> QELTAPIClient::checkOpenRouterConnection(QString baseURL,
                                                                                          CancellationToken cancel)
{
    const auto target = url(baseURL, QStringLiteral("/v1/settings/openrouter-key/check"));
    if (!target)
        co_return target.error();
    co_return co_await decodeAnswer<OpenRouterConnectionStatusDTO>(send("POST", *target, std::nullopt, cancel));
}

QCoro::Task<Result<MCPCheckResponseDTO>> QELTAPIClient::checkMCPServer(QString baseURL, QString url, QString authStyle,
                                                                       std::optional<QString> authHeaderName,
                                                                       QString apiKey, CancellationToken cancel)
{
    MCPCheckRequestDTO request{url, authStyle, authHeaderName, std::nullopt};
    if (!apiKey.isEmpty())
        request.apiKey = apiKey;
    co_return co_await post<MCPCheckResponseDTO>(baseURL, QStringLiteral("/v1/mcp/check"), request, cancel);
}

QCoro::Task<Result<ModelPricingResponseDTO>> QELTAPIClient::modelPricing(QString baseURL, QStringList modelIDs,
                                                                         bool refresh, CancellationToken cancel)
{
    QStringList ids;
    for (const QString &id : modelIDs) {
        if (const QString trimmed = id.trimmed(); !trimmed.isEmpty())
            ids.append(trimmed);
    }
    QueryItems query;
    if (!ids.isEmpty())
        query.append({QStringLiteral("ids"), ids.join(u',')});
    if (refresh)
        query.append({QStringLiteral("refresh"), QStringLiteral("true")});
    co_return co_await getRecord<ModelPricingResponseDTO>(baseURL, QStringLiteral("/v1/models/pricing"), query, cancel);
}

QCoro::Task<Result<OpenRouterCatalogResponseDTO>> QELTAPIClient::openRouterCatalog(QString baseURL, QString query,
                                                                                   bool refresh, CancellationToken cancel)
{
    QueryItems items;
    if (const QString trimmed = query.trimmed(); !trimmed.isEmpty())
        items.append({QStringLiteral("q"), trimmed});
    if (refresh)
        items.append({QStringLiteral("refresh"), QStringLiteral("true")});
    co_return co_await getRecord<OpenRouterCatalogResponseDTO>(baseURL, QStringLiteral("/v1/models/catalog"), items, cancel);
}

QCoro::Task<Result<OpenRouterWeeklyRankingsResponseDTO>> QELTAPIClient::openRouterWeeklyRankings(QString baseURL, qint64 limit,
                                                                                                 bool refresh,
                                                                                                 CancellationToken cancel)
{
    QueryItems items{{QStringLiteral("limit"), QString::number(limit)}};
    if (refresh)
        items.append({QStringLiteral("refresh"), QStringLiteral("true")});
    co_return co_await getRecord<OpenRouterWeeklyRankingsResponseDTO>(baseURL, QStringLiteral("/v1/models/rankings/weekly"), items,
                                                                       cancel);
}

} // namespace qelt
