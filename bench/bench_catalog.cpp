#include "BenchHarness.h"

#include "models/rules/ModelCatalogFilter.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kEntries = 2000;
constexpr int kCallsPerBatch = 20;
constexpr int kRounds = 11;
constexpr double kTargetRatio = 2.0;

// 2,000 entries shaped like OpenRouter's: provider/family-size-variant ids,
// "Provider: Family Size Variant" names, prices around the Cost ceiling,
// some with input modalities. About one in eight is a Qwen model.
QList<qelt::OpenRouterCatalogModelDTO> catalog()
{
    const QStringList providers{"openai", "anthropic", "google", "meta-llama", "mistralai", "qwen",
                                "deepseek", "cohere", "x-ai", "nvidia", "microsoft", "amazon", "Nous", "01-ai"};
    const QStringList families{"gpt", "claude", "gemini", "llama", "mistral", "qwen", "deepseek", "command",
                               "grok", "nemotron", "phi", "nova", "hermes", "yi", "coder", "vision"};
    const QStringList sizes{"3b", "7b", "8b", "14b", "32b", "70b", "405b", "mini", "nano", "large", "pro", "flash"};
    const QStringList variants{"instruct", "chat", "preview", "latest", "turbo", "thinking", "free", "beta"};
    QList<qelt::OpenRouterCatalogModelDTO> list;
    for (int i = 0; list.size() < kEntries; ++i) {
        const QString provider = providers.at(i % providers.size());
        const QString family = families.at((i / 3) % families.size());
        const QString size = sizes.at((i / 7) % sizes.size());
        const QString variant = variants.at((i / 11) % variants.size());
        qelt::OpenRouterCatalogModelDTO model;
        model.id = QStringLiteral("%1/%2-%3-%4-v%5").arg(provider, family, size, variant).arg(i % 37);
        model.name = QStringLiteral("%1: %2 %3 %4 (%5)").arg(provider, family, size.toUpper(), variant).arg(i);
        model.promptPer1k = 0.0001 * (i % 40);
        model.completionPer1k = 0.0004 * (i % 40);
        if (i % 3 != 0)
            model.inputModalities = i % 5 == 0 ? QStringList{"text", "image"} : QStringList{"text"};
        list.append(model);
    }
    return list;
}

// Raw Qt: one case-insensitive substring pass over id and name, then a
// stable sort of the hits by id with a case-insensitive collator.
QList<qelt::OpenRouterCatalogModelDTO> baseline(const QList<qelt::OpenRouterCatalogModelDTO> &models,
                                                const QString &query)
{
    QList<qelt::OpenRouterCatalogModelDTO> hits;
    for (const auto &model : models) {
        if (model.id.contains(query, Qt::CaseInsensitive) || model.name.contains(query, Qt::CaseInsensitive))
            hits.append(model);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(hits.begin(), hits.end(),
                     [&](const auto &a, const auto &b) { return collator.compare(a.id, b.id) < 0; });
    return hits;
}

volatile qsizetype g_sink = 0;

template<typename Body>
double perCallMs(Body &&body)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kCallsPerBatch; ++i)
        g_sink = g_sink + body().size();
    return double(timer.nsecsElapsed()) / 1e6 / kCallsPerBatch;
}

const qelt::bench::Register catalogFilter("catalog/filtered", [] {
    const QLocale previous;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const auto models = catalog();
    const QString query = QStringLiteral("Qwen");
    const qelt::ModelCatalogFilter filter(models, qelt::RouteCategory::coding, query,
                                          qelt::RoutingProfile::defaultProfile());
    const auto project = [&] { return filter.filtered(); };
    const auto raw = [&] { return baseline(models, query); };

    std::vector<double> projectMs;
    std::vector<double> baselineMs;
    perCallMs(project); // warm-up
    perCallMs(raw);
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which side goes first, so neither always runs warm.
        if (round % 2 == 0) {
            projectMs.push_back(perCallMs(project));
            baselineMs.push_back(perCallMs(raw));
        } else {
            baselineMs.push_back(perCallMs(raw));
            projectMs.push_back(perCallMs(project));
        }
    }
    std::printf("  %lld of %d entries listed under Coding for \"%s\"; the baseline sorts %lld\n",
                static_cast<long long>(project().size()), kEntries, qPrintable(query),
                static_cast<long long>(raw().size()));
    QLocale::setDefault(previous);
    return qelt::bench::reportRatio("catalog filtered (2,000 entries, Coding, \"Qwen\")", "ms",
                                    qelt::bench::median(projectMs), qelt::bench::median(baselineMs), kTargetRatio);
});

} // namespace
