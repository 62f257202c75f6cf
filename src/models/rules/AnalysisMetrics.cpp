#include "models/rules/AnalysisMetrics.h"

#include "models/rules/ContextRules.h"
#include "models/rules/DisplayText.h"

#include <QStringList>

namespace qelt::analysis {

namespace {

QString percent(double fraction)
{
    return display::fixed0(fraction * 100.0) + u'%';
}

} // namespace

bool isReused(const PreviewResponse &preview)
{
    return preview.analysisSkipped.value_or(false);
}

bool isCacheHit(const CacheInsight &cache)
{
    return cache.eligible && cache.wouldHit;
}

QList<MetricCellText> metricCells(const PreviewResponse &preview, const MetricInputs &inputs)
{
    const bool reused = isReused(preview);
    const MetricTone plain = reused ? MetricTone::textMuted : MetricTone::text;
    const bool toolsOn = inputs.webSearchEnabled || inputs.hasConfiguredMCPServers;
    const bool manual = inputs.routeMode == RouteMode::manual;
    const ModelEstimate *top = preview.routes.isEmpty() ? nullptr : &preview.routes.first();

    QList<MetricCellText> cells;
    cells.append({MetricCell::grade, QStringLiteral("Grade"), percent(preview.grade.overall), plain,
                  QStringLiteral("Prompt quality score (clarity, constraints, success criteria, token efficiency) — "
                                 "not model accuracy.")});
    cells.append({MetricCell::tokens, QStringLiteral("Tokens"), QString::number(preview.cache.estimatedInputTokens),
                  plain, tokenHelp(inputs.systemPromptEnabled, inputs.systemPrompt, preview.cache.eligible)});
    if (top) {
        const bool hit = isCacheHit(preview.cache);
        const MetricTone tone = reused ? MetricTone::textMuted
                                : hit  ? MetricTone::cacheHit
                                : toolsOn ? MetricTone::toolsOn
                                          : MetricTone::text;
        cells.append({MetricCell::cost, QStringLiteral("est. Cost"), display::dollars4(top->estimatedCostUsd), tone,
                      costHelp(inputs.systemPromptEnabled, hit, toolsOn, reused)});
    }
    if (const auto latency = inputs.estimatedLatencyMs ? inputs.estimatedLatencyMs : inputs.lastLatencyMs)
        cells.append({MetricCell::latency, QStringLiteral("Latency"), QString::number(*latency) + QStringLiteral("ms"),
                      plain,
                      QStringLiteral("Round-trip probe latency for the recommended model, or last completed request "
                                     "time.")});
    if (top && top->breakdown)
        cells.append({MetricCell::confidenceIndex, QStringLiteral("Conf. index"),
                      percent(top->breakdown->confidenceIndex), plain,
                      QStringLiteral("Combined confidence index from category fit, cost, base prior, and learned "
                                     "preferences.")});
    cells.append({MetricCell::category, QStringLiteral("Category"), title(preview.classification.primary), plain, {}});
    cells.append({MetricCell::judgement, QStringLiteral("Judgement"), {}, plain,
                  QStringLiteral("Checked when this prompt (or a matching fingerprint) has a Learning judgement — "
                                 "created automatically on first Auto send, or via Compare Prefer / Analysis save. "
                                 "Manual mode does not write judgements.")});
    cells.append({MetricCell::model, QStringLiteral("Model"),
                  display::shortModelName(manual ? inputs.selectedModel : preview.recommendedModel),
                  reused ? MetricTone::textMuted : manual ? MetricTone::danger : MetricTone::text,
                  manual ? QStringLiteral("Manual mode keeps this model (highlighted red) — QELT will not swap it.")
                         : QStringLiteral("Recommended model for this prompt.")});
    if (inputs.routeMode == RouteMode::auto_ && preview.preferenceReason && !preview.preferenceReason->isEmpty())
        cells.append({MetricCell::preferenceReason, {}, *preview.preferenceReason, MetricTone::accent,
                      QStringLiteral("Auto is using a model you Preferred in Learning / Judge.")});
    if (preview.cache.eligible)
        cells.append({MetricCell::cache, QStringLiteral("Cache"),
                      preview.cache.wouldHit ? QStringLiteral("cached") : QStringLiteral("not cached"), plain, {}});
    return cells;
}

QString costHelp(bool systemPromptEnabled, bool cacheHit, bool toolsOn, bool reused)
{
    QStringList sentences{
        QStringLiteral("Estimated USD cost for the top recommended route (input + expected output).")};
    if (systemPromptEnabled)
        sentences.append(QStringLiteral("Includes the global system prompt when enabled."));
    if (cacheHit)
        sentences.append(
            QStringLiteral("This prompt looks cacheable — expected to hit the prompt cache (shown in green)."));
    if (toolsOn)
        sentences.append(QStringLiteral(
            "If Web search is on, or MCP servers are enabled for a future tool-using turn, costs may increase."));
    if (reused)
        sentences.append(QStringLiteral("Greyed because analysis was skipped for a Learning judgement."));
    return sentences.join(u' ');
}

QString tokenHelp(bool systemPromptEnabled, const QString &systemPrompt, bool cacheEligible)
{
    QString help = QStringLiteral("Estimated input tokens for the draft prompt (≈4 characters per token).");
    if (systemPromptEnabled) {
        if (const int tokens = context::estimateTokens(systemPrompt); tokens > 0)
            help += QStringLiteral(" Includes ~") + QString::number(tokens)
                    + QStringLiteral(" tokens from the global system prompt.");
    }
    if (cacheEligible)
        help += QStringLiteral(" Prompts above the cache threshold may be cache-eligible.");
    return help;
}

QString judgementCheckName(bool exists)
{
    return exists ? QStringLiteral("Judgement exists") : QStringLiteral("No judgement");
}

QString judgementCheckHelp(bool exists)
{
    // "judgment" here, "judgement" in the title: the two texts differ.
    return exists ? QStringLiteral("A judgment for this query is on the Learning list.")
                  : QStringLiteral("No judgment saved yet for this query.");
}

QString analysingText(double secondsRemaining)
{
    if (secondsRemaining > 0)
        return QStringLiteral("Analysing prompt… ") + display::fixed1(secondsRemaining) + u's';
    return QStringLiteral("Analysing prompt…");
}

QString analysingLine(double secondsRemaining)
{
    if (secondsRemaining > 0)
        return QStringLiteral("Pause typing for ") + display::fixed1(secondsRemaining)
               + QStringLiteral("s to finish analysis. Editing resets the timer.");
    return QStringLiteral("Running classification, grading, and route scoring…");
}

bool tooLongToAnalyse(QStringView draft)
{
    return draft.size() > kMaxAnalysedLength && draft.trimmed().size() > kMaxAnalysedLength;
}

QString tooLongLine()
{
    return QStringLiteral("Not analysed: the prompt is longer than 100,000 characters. It can still be sent.");
}

QString fitText(double confidence)
{
    return percent(confidence) + QStringLiteral(" fit");
}

QString fitHelp(bool reused)
{
    return reused ? QStringLiteral("Category fit from the reused Learning judgement (analysis not re-run).")
                  : QStringLiteral("How well the prompt matches the detected category. Higher means routing is more "
                                   "confident.");
}

QString badgeText(const std::optional<PreviewResponse> &preview)
{
    if (!preview)
        return {};
    if (isReused(*preview))
        return QStringLiteral("JUDGEMENT");
    if (preview->alternativesSource && *preview->alternativesSource != QLatin1String("none"))
        return preview->alternativesSource->toUpper();
    return {};
}

QString badgeHelp(const std::optional<PreviewResponse> &preview)
{
    if (preview && isReused(*preview))
        return QStringLiteral("Prompt analysis skipped — reused Learning judgement to save tokens.");
    return {};
}

} // namespace qelt::analysis
