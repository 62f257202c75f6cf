#include "services/wire/LearningStoreWire.h"

#include "foundation/TextFormat.h"

namespace qelt {

namespace {

WinCounts readWinCounts(const json::In &in)
{
    return in.map([](const json::In &perName) { return perName.integerMap(); });
}

QJsonObject winCountsToJson(const WinCounts &wins)
{
    QJsonObject object;
    for (auto it = wins.begin(); it != wins.end(); ++it)
        object.insert(it.key(), json::integerMapToJson(it.value()));
    return object;
}

} // namespace

QJsonObject ClassificationRecordDTO::toJson() const
{
    return json::Out()
        .put(u"id"_qs, id)
        .put(u"prompt"_qs, prompt)
        .put(u"fingerprint"_qs, fingerprint)
        .put(u"category"_qs, category)
        .put(u"model"_qs, model)
        .putOptional(u"accuracy"_qs, accuracy)
        .put(u"prompt_snippet"_qs, promptSnippet)
        .put(u"category_overridden"_qs, categoryOverridden)
        .putOptional(u"created_at"_qs, createdAt)
        .putOptional(u"updated_at"_qs, updatedAt)
        .object();
}

ClassificationRecordDTO ClassificationRecordDTO::fromJson(const json::In &in)
{
    return ClassificationRecordDTO{
        in[u"id"_qs].string(),
        in[u"prompt"_qs].string(),
        in[u"fingerprint"_qs].string(),
        in[u"category"_qs].string(),
        in[u"model"_qs].string(),
        in[u"accuracy"_qs].optNumber(),
        in[u"prompt_snippet"_qs].string(),
        in[u"category_overridden"_qs].boolean(),
        in[u"created_at"_qs].optString(),
        in[u"updated_at"_qs].optString(),
    };
}

QJsonObject PreferencesSnapshotDTO::toJson() const
{
    json::Out out;
    out.put(u"classifications"_qs, json::arrayOf(classifications));
    if (categoryWins)
        out.put(u"category_wins"_qs, winCountsToJson(*categoryWins));
    if (fingerprintWins)
        out.put(u"fingerprint_wins"_qs, winCountsToJson(*fingerprintWins));
    return out.object();
}

PreferencesSnapshotDTO PreferencesSnapshotDTO::fromJson(const json::In &in)
{
    return PreferencesSnapshotDTO{
        in[u"classifications"_qs].records<ClassificationRecordDTO>(),
        in[u"category_wins"_qs].optional(readWinCounts),
        in[u"fingerprint_wins"_qs].optional(readWinCounts),
    };
}

QJsonObject ClassificationUpdateDTO::toJson() const
{
    json::Out out;
    if (category)
        out.put(u"category"_qs, rawValue(*category));
    out.putOptional(u"accuracy"_qs, accuracy)
        .putOptional(u"model"_qs, model)
        .put(u"remove_accuracy"_qs, removeAccuracy);
    return out.object();
}

QJsonObject StoreRecordDTO::toJson() const
{
    return json::Out()
        .put(u"id"_qs, id)
        .put(u"kind"_qs, kind)
        .put(u"fingerprint"_qs, fingerprint)
        .putOptional(u"category"_qs, category)
        .putOptional(u"model"_qs, model)
        .putOptional(u"accuracy"_qs, accuracy)
        .putOptional(u"cached"_qs, cached)
        .put(u"prompt_snippet"_qs, promptSnippet)
        .putOptional(u"category_overridden"_qs, categoryOverridden)
        .putOptional(u"cost_usd"_qs, costUsd)
        .putOptional(u"input_tokens"_qs, inputTokens)
        .putOptional(u"output_tokens"_qs, outputTokens)
        .putOptional(u"session_id"_qs, sessionId)
        .putOptional(u"created_at"_qs, createdAt)
        .putOptional(u"updated_at"_qs, updatedAt)
        .object();
}

StoreRecordDTO StoreRecordDTO::fromJson(const json::In &in)
{
    return StoreRecordDTO{
        in[u"id"_qs].string(),
        in[u"kind"_qs].string(),
        in[u"fingerprint"_qs].string(),
        in[u"category"_qs].optString(),
        in[u"model"_qs].optString(),
        in[u"accuracy"_qs].optNumber(),
        in[u"cached"_qs].optBoolean(),
        in[u"prompt_snippet"_qs].string(),
        in[u"category_overridden"_qs].optBoolean(),
        in[u"cost_usd"_qs].optNumber(),
        in[u"input_tokens"_qs].optInteger(),
        in[u"output_tokens"_qs].optInteger(),
        in[u"session_id"_qs].optString(),
        in[u"created_at"_qs].optString(),
        in[u"updated_at"_qs].optString(),
    };
}

QJsonObject StoreStatsDTO::toJson() const
{
    return json::Out()
        .put(u"retention"_qs, retention)
        .put(u"counts"_qs, json::integerMapToJson(counts))
        .put(u"total"_qs, total)
        .object();
}

StoreStatsDTO StoreStatsDTO::fromJson(const json::In &in)
{
    return StoreStatsDTO{
        in[u"retention"_qs].integer(),
        in[u"counts"_qs].integerMap(),
        in[u"total"_qs].integer(),
    };
}

QJsonObject StoreRetentionUpdateDTO::toJson() const
{
    return json::Out().put(u"retention"_qs, retention).object();
}

QString StoreStatusDTO::sizeLabel() const
{
    if (sizeBytes <= 1023)
        return QString::number(sizeBytes) + QStringLiteral(" B");
    const double kilobytes = double(sizeBytes) / 1024.0;
    if (kilobytes < 1024.0)
        return text::fixed(kilobytes, 1) + QStringLiteral(" KB");
    return text::fixed(kilobytes / 1024.0, 2) + QStringLiteral(" MB");
}

QJsonObject StoreStatusDTO::toJson() const
{
    return json::Out()
        .put(u"ready"_qs, ready)
        .put(u"engine"_qs, engine)
        .put(u"path"_qs, path)
        .put(u"exists"_qs, exists)
        .put(u"writable"_qs, writable)
        .put(u"retention"_qs, retention)
        .put(u"counts"_qs, json::integerMapToJson(counts))
        .put(u"total"_qs, total)
        .put(u"message"_qs, message)
        .put(u"absolute_path"_qs, absolutePath)
        .put(u"size_bytes"_qs, sizeBytes)
        .putOptional(u"checked_at"_qs, checkedAt)
        .object();
}

StoreStatusDTO StoreStatusDTO::fromJson(const json::In &in)
{
    return StoreStatusDTO{
        in[u"ready"_qs].boolean(),
        in[u"engine"_qs].string(),
        in[u"path"_qs].string(),
        in[u"exists"_qs].boolean(),
        in[u"writable"_qs].boolean(),
        in[u"retention"_qs].integer(),
        in[u"counts"_qs].integerMap(),
        in[u"total"_qs].integer(),
        in[u"message"_qs].string(),
        in[u"absolute_path"_qs].string(),
        in[u"size_bytes"_qs].integer(),
        in[u"checked_at"_qs].optString(),
    };
}

QJsonObject StoreDeleteAllResponseDTO::toJson() const
{
    return json::Out().put(u"ok"_qs, ok).put(u"deleted"_qs, json::integerMapToJson(deleted)).object();
}

StoreDeleteAllResponseDTO StoreDeleteAllResponseDTO::fromJson(const json::In &in)
{
    return StoreDeleteAllResponseDTO{in[u"ok"_qs].boolean(), in[u"deleted"_qs].integerMap()};
}

} // namespace qelt
