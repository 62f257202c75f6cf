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
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("prompt"), prompt)
        .put(QStringLiteral("fingerprint"), fingerprint)
        .put(QStringLiteral("category"), category)
        .put(QStringLiteral("model"), model)
        .putOptional(QStringLiteral("accuracy"), accuracy)
        .put(QStringLiteral("prompt_snippet"), promptSnippet)
        .put(QStringLiteral("category_overridden"), categoryOverridden)
        .putOptional(QStringLiteral("created_at"), createdAt)
        .putOptional(QStringLiteral("updated_at"), updatedAt)
        .object();
}

ClassificationRecordDTO ClassificationRecordDTO::fromJson(const json::In &in)
{
    return ClassificationRecordDTO{
        in[QStringLiteral("id")].string(),
        in[QStringLiteral("prompt")].string(),
        in[QStringLiteral("fingerprint")].string(),
        in[QStringLiteral("category")].string(),
        in[QStringLiteral("model")].string(),
        in[QStringLiteral("accuracy")].optNumber(),
        in[QStringLiteral("prompt_snippet")].string(),
        in[QStringLiteral("category_overridden")].boolean(),
        in[QStringLiteral("created_at")].optString(),
        in[QStringLiteral("updated_at")].optString(),
    };
}

QJsonObject PreferencesSnapshotDTO::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("classifications"), json::arrayOf(classifications));
    if (categoryWins)
        out.put(QStringLiteral("category_wins"), winCountsToJson(*categoryWins));
    if (fingerprintWins)
        out.put(QStringLiteral("fingerprint_wins"), winCountsToJson(*fingerprintWins));
    return out.object();
}

PreferencesSnapshotDTO PreferencesSnapshotDTO::fromJson(const json::In &in)
{
    return PreferencesSnapshotDTO{
        in[QStringLiteral("classifications")].records<ClassificationRecordDTO>(),
        in[QStringLiteral("category_wins")].optional(readWinCounts),
        in[QStringLiteral("fingerprint_wins")].optional(readWinCounts),
    };
}

QJsonObject ClassificationUpdateDTO::toJson() const
{
    json::Out out;
    if (category)
        out.put(QStringLiteral("category"), rawValue(*category));
    out.putOptional(QStringLiteral("accuracy"), accuracy)
        .putOptional(QStringLiteral("model"), model)
        .put(QStringLiteral("remove_accuracy"), removeAccuracy);
    return out.object();
}

QJsonObject StoreRecordDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("kind"), kind)
        .put(QStringLiteral("fingerprint"), fingerprint)
        .putOptional(QStringLiteral("category"), category)
        .putOptional(QStringLiteral("model"), model)
        .putOptional(QStringLiteral("accuracy"), accuracy)
        .putOptional(QStringLiteral("cached"), cached)
        .put(QStringLiteral("prompt_snippet"), promptSnippet)
        .putOptional(QStringLiteral("category_overridden"), categoryOverridden)
        .putOptional(QStringLiteral("cost_usd"), costUsd)
        .putOptional(QStringLiteral("input_tokens"), inputTokens)
        .putOptional(QStringLiteral("output_tokens"), outputTokens)
        .putOptional(QStringLiteral("session_id"), sessionId)
        .putOptional(QStringLiteral("created_at"), createdAt)
        .putOptional(QStringLiteral("updated_at"), updatedAt)
        .object();
}

StoreRecordDTO StoreRecordDTO::fromJson(const json::In &in)
{
    return StoreRecordDTO{
        in[QStringLiteral("id")].string(),
        in[QStringLiteral("kind")].string(),
        in[QStringLiteral("fingerprint")].string(),
        in[QStringLiteral("category")].optString(),
        in[QStringLiteral("model")].optString(),
        in[QStringLiteral("accuracy")].optNumber(),
        in[QStringLiteral("cached")].optBoolean(),
        in[QStringLiteral("prompt_snippet")].string(),
        in[QStringLiteral("category_overridden")].optBoolean(),
        in[QStringLiteral("cost_usd")].optNumber(),
        in[QStringLiteral("input_tokens")].optInteger(),
        in[QStringLiteral("output_tokens")].optInteger(),
        in[QStringLiteral("session_id")].optString(),
        in[QStringLiteral("created_at")].optString(),
        in[QStringLiteral("updated_at")].optString(),
    };
}

QJsonObject StoreStatsDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("retention"), retention)
        .put(QStringLiteral("counts"), json::integerMapToJson(counts))
        .put(QStringLiteral("total"), total)
        .object();
}

StoreStatsDTO StoreStatsDTO::fromJson(const json::In &in)
{
    return StoreStatsDTO{
        in[QStringLiteral("retention")].integer(),
        in[QStringLiteral("counts")].integerMap(),
        in[QStringLiteral("total")].integer(),
    };
}

QJsonObject StoreRetentionUpdateDTO::toJson() const
{
    return json::Out().put(QStringLiteral("retention"), retention).object();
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
        .put(QStringLiteral("ready"), ready)
        .put(QStringLiteral("engine"), engine)
        .put(QStringLiteral("path"), path)
        .put(QStringLiteral("exists"), exists)
        .put(QStringLiteral("writable"), writable)
        .put(QStringLiteral("retention"), retention)
        .put(QStringLiteral("counts"), json::integerMapToJson(counts))
        .put(QStringLiteral("total"), total)
        .put(QStringLiteral("message"), message)
        .put(QStringLiteral("absolute_path"), absolutePath)
        .put(QStringLiteral("size_bytes"), sizeBytes)
        .putOptional(QStringLiteral("checked_at"), checkedAt)
        .object();
}

StoreStatusDTO StoreStatusDTO::fromJson(const json::In &in)
{
    return StoreStatusDTO{
        in[QStringLiteral("ready")].boolean(),
        in[QStringLiteral("engine")].string(),
        in[QStringLiteral("path")].string(),
        in[QStringLiteral("exists")].boolean(),
        in[QStringLiteral("writable")].boolean(),
        in[QStringLiteral("retention")].integer(),
        in[QStringLiteral("counts")].integerMap(),
        in[QStringLiteral("total")].integer(),
        in[QStringLiteral("message")].string(),
        in[QStringLiteral("absolute_path")].string(),
        in[QStringLiteral("size_bytes")].integer(),
        in[QStringLiteral("checked_at")].optString(),
    };
}

QJsonObject StoreDeleteAllResponseDTO::toJson() const
{
    return json::Out().put(QStringLiteral("ok"), ok).put(QStringLiteral("deleted"), json::integerMapToJson(deleted)).object();
}

StoreDeleteAllResponseDTO StoreDeleteAllResponseDTO::fromJson(const json::In &in)
{
    return StoreDeleteAllResponseDTO{in[QStringLiteral("ok")].boolean(), in[QStringLiteral("deleted")].integerMap()};
}

} // namespace qelt
