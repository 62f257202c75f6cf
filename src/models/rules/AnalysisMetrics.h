#pragma once

#include "services/wire/PreviewWire.h"

#include <QList>
#include <QString>

#include <optional>

// The texts and colours of the intelligence panel's metric row, worked out
// from an analysis and the few state values beside it.
namespace qelt::analysis {

// The cells of the metric row, in their order.
enum class MetricCell { grade, tokens, cost, latency, confidenceIndex, category, judgement, model, preferenceReason, cache };

// How a value is coloured: theme roles, or the two fixed colours of the cost.
enum class MetricTone { text, textMuted, danger, accent, cacheHit, toolsOn };

// What the row reads from the state besides the analysis.
struct MetricInputs
{
    std::optional<qint64> estimatedLatencyMs; // the probe
    std::optional<qint64> lastLatencyMs;      // the last completed request
    RouteMode routeMode = RouteMode::auto_;
    QString selectedModel;
    bool webSearchEnabled = false;
    bool hasConfiguredMCPServers = false;
    bool systemPromptEnabled = false;
    QString systemPrompt;
};

struct MetricCellText
{
    MetricCell cell = MetricCell::grade;
    QString title; // as written ("est. Cost"); empty for the preference reason
    QString value; // empty for the judgement, which shows a check box
    MetricTone tone = MetricTone::text;
    QString help; // empty: none

    bool operator==(const MetricCellText &) const = default;
};

// The stored Learning judgement was reused instead of a fresh analysis.
bool isReused(const PreviewResponse &preview);
bool isCacheHit(const CacheInsight &cache);

// The cells shown for `preview`, in row order; a cell whose condition fails
// is left out.
QList<MetricCellText> metricCells(const PreviewResponse &preview, const MetricInputs &inputs);

// The sentences of the est. Cost help that apply, joined by spaces.
QString costHelp(bool systemPromptEnabled, bool cacheHit, bool toolsOn, bool reused);
// The Tokens help; `systemPrompt` counts only while enabled and not blank.
QString tokenHelp(bool systemPromptEnabled, const QString &systemPrompt, bool cacheEligible);

// The judgement check box: accessible name and help.
QString judgementCheckName(bool exists);
QString judgementCheckHelp(bool exists);

// Header texts: "Analysing prompt… 1.5s" and the status line under it.
QString analysingText(double secondsRemaining);
QString analysingLine(double secondsRemaining);
// A draft longer than this, trimmed, is not sent for analysis: more than the
// whole context the gateway takes by default, and each request would carry
// all of it. The panel shows `tooLongLine()` instead.
inline constexpr qsizetype kMaxAnalysedLength = 100'000;
bool tooLongToAnalyse(QStringView draft);
QString tooLongLine();
// "86% fit" and its help.
QString fitText(double confidence);
QString fitHelp(bool reused);
// The badge beside "Intelligence": "JUDGEMENT", the upper-cased source, or
// empty; and its help (the JUDGEMENT badge's only).
QString badgeText(const std::optional<PreviewResponse> &preview);
QString badgeHelp(const std::optional<PreviewResponse> &preview);

} // namespace qelt::analysis
