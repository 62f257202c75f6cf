#include "BenchHarness.h"

#include "services/wire/CatalogWire.h"
#include "services/wire/SessionWire.h"

#include <QJsonDocument>

#include <iterator>

namespace {

// The gateway's session list: ~1 MB of summaries.
QByteArray sessionListBody()
{
    QJsonArray list;
    qsizetype size = 0;
    for (int i = 0; size < 1024 * 1024; ++i) {
        const qelt::SessionSummaryDTO summary{
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QStringLiteral("Session %1 about something a user asked, with a longer title ✓").arg(i),
            QStringLiteral("2026-12-%1T10:%2:00.123456+00:00").arg(1 + i % 28, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0')),
            i % 300,
        };
        list.append(summary.toJson());
        size += QJsonDocument(summary.toJson()).toJson(QJsonDocument::Compact).size() + 1;
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

const qelt::bench::Register sessionList("wire/session-list-1mb", [] {
    const QByteArray body = sessionListBody();
    qsizetype count = 0;
    const double ms = qelt::bench::medianMs(7, [&] {
        const auto sessions = qelt::json::decodeListAs<qelt::SessionSummaryDTO>(body);
        count = sessions.ok() ? sessions->size() : -1;
    });
    const QByteArray name = QStringLiteral("decode a %1 KB session list (%2 sessions)").arg(body.size() / 1024).arg(count).toUtf8();
    return qelt::bench::report(name.constData(), ms, 50.0);
});

// The gateway's OpenRouter catalog: 500 models with realistic ids, names,
// per-1k prices converted from per-token prices, context sizes and modalities.
QByteArray catalogBody()
{
    const struct
    {
        const char *vendor;
        const char *label;
        const char *family;
    } vendors[]{
        {"openai", "OpenAI", "gpt-4.1"},          {"anthropic", "Anthropic", "claude-sonnet-4"},
        {"google", "Google", "gemini-2.5-flash"}, {"meta-llama", "Meta", "llama-3.3-70b-instruct"},
        {"mistralai", "Mistral", "mistral-large"}, {"deepseek", "DeepSeek", "deepseek-chat-v3"},
        {"qwen", "Qwen", "qwen3-235b-a22b"},      {"x-ai", "xAI", "grok-3"},
        {"cohere", "Cohere", "command-r-plus"},   {"nousresearch", "Nous", "hermes-3-llama-3.1-405b"},
    };
    const char *variants[]{"", "-mini", "-preview", "-thinking", ":free", "-instruct", "-vision", "-2025-04-14"};
    const QList<QStringList> inputs{{QStringLiteral("text")},
                                    {QStringLiteral("text"), QStringLiteral("image")},
                                    {QStringLiteral("file"), QStringLiteral("image"), QStringLiteral("text")},
                                    {QStringLiteral("text"), QStringLiteral("image"), QStringLiteral("audio"), QStringLiteral("file")}};
    const QList<QStringList> outputs{{QStringLiteral("text")}, {QStringLiteral("text")}, {QStringLiteral("text")}, {QStringLiteral("image"), QStringLiteral("text")}};
    const qint64 contexts[]{8192, 32768, 131072, 200000, 1048576};

    qelt::OpenRouterCatalogResponseDTO catalog;
    for (int i = 0; i < 500; ++i) {
        const auto &vendor = vendors[i % std::size(vendors)];
        const char *variant = variants[(i / std::size(vendors)) % std::size(variants)];
        const int release = i / int(std::size(vendors) * std::size(variants));
        qelt::OpenRouterCatalogModelDTO model;
        model.id = QStringLiteral("%1/%2%3-r%4").arg(QLatin1String(vendor.vendor), QLatin1String(vendor.family),
                                                     QLatin1String(variant)).arg(release);
        model.name = QStringLiteral("%1: %2%3 (release %4)")
                         .arg(QLatin1String(vendor.label), QLatin1String(vendor.family), QLatin1String(variant))
                         .arg(release);
        // Per-token prices times 1,000, with the binary noise that brings.
        const double perToken = 0.000000075 * (1 + (i * 37) % 400);
        model.promptPer1k = perToken * 1000;
        model.completionPer1k = perToken * 4 * 1000;
        if (i % 3 == 0)
            model.webSearchPerRequest = 0.02;
        if (i % 11 != 0) {
            model.contextLength = contexts[i % std::size(contexts)];
            model.inputModalities = inputs[i % inputs.size()];
            model.outputModalities = outputs[(i / 3) % outputs.size()];
        }
        catalog.models.append(model);
    }
    catalog.count = catalog.models.size();
    catalog.refreshed = true;

    // The gateway passes OpenRouter's description along; the client skips it,
    // but it still has to be parsed.
    QJsonObject body = catalog.toJson();
    QJsonArray models = body.value(QStringLiteral("models")).toArray();
    for (qsizetype i = 0; i < models.size(); ++i) {
        QJsonObject model = models.at(i).toObject();
        model.insert(QStringLiteral("description"),
                     QStringLiteral("%1 is a general-purpose model tuned for instruction following, coding and "
                                    "multi-step reasoning. It supports tool calling and structured outputs, and "
                                    "handles long documents well. Release %2 improves latency and lowers cost.")
                         .arg(model.value(QStringLiteral("name")).toString())
                         .arg(i));
        models.replace(i, model);
    }
    body.insert(QStringLiteral("models"), models);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

const qelt::bench::Register catalog("wire/catalog-500-models", [] {
    const QByteArray body = catalogBody();
    qsizetype count = 0;
    const double ms = qelt::bench::medianMs(15, [&] {
        const auto decoded = qelt::json::decodeAs<qelt::OpenRouterCatalogResponseDTO>(body);
        count = decoded.ok() ? decoded->models.size() : -1;
    });
    const QByteArray name =
        QStringLiteral("decode a %1 KB catalog (%2 models)").arg(body.size() / 1024).arg(count).toUtf8();
    return qelt::bench::report(name.constData(), ms, 20.0);
});

} // namespace
