// The analysis of the draft while the user types, and the latency probe.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/AnalysisMetrics.h"
#include "models/rules/DigitRuns.h"
#include "models/rules/SettingsRules.h"
#include "services/LocalGuardrailScanner.h"
#include "services/QELTAPIClient.h"
#include "services/wire/ProbeWire.h"


#include <algorithm>

namespace qelt {

namespace {

constexpr double kCountdownStep = 0.5;

// Drafts the analysis leaves alone: slash commands and very short texts.
// Asked at every keystroke: a long draft has its three characters near the
// front, and a prefix never holds more characters than the whole.
bool isAnalysable(const QString &trimmed)
{
    constexpr qsizetype kPrefix = 64;
    if (trimmed.startsWith(u'/'))
        return false;
    if (text::graphemeCount(QStringView(trimmed).left(kPrefix)) >= 3)
        return true;
    return trimmed.size() > kPrefix && text::graphemeCount(trimmed) >= 3;
}

} // namespace

void AppState::setAnalysisIdleSeconds(double value)
{
    const double rounded = settings::roundedAnalysisIdleSeconds(value);
    analysisIdleSeconds = rounded;
    storeSetting(defaults().setNumber(settingkeys::analysisIdleSeconds.name(), rounded));
}

void AppState::setSkipAnalysisOnJudgement(bool value)
{
    skipAnalysisOnJudgement = value;
    storeSetting(defaults().setBool(settingkeys::skipAnalysisOnJudgement.name(), value));
    if (analysisStatus().kind == AnalysisStatus::Kind::ready || !draft.trimmed().isEmpty())
        schedulePreview();
}

void AppState::clearAnalysisForUnanalysedDraft()
{
    showIntelligencePanel = false;
    preview = std::nullopt;
    pinnedFullAnalysisPrompt.clear();
    lastJudgementSkipPrompt.clear();
    analysisStatus = AnalysisStatus::idle();
    estimatedLatencyMs = std::nullopt;
}

void AppState::showDraftTooLongToAnalyse()
{
    // Asked again at every keystroke of such a draft, so only a change is
    // published: hiding the panel to show it again made it fall and rise,
    // with the long prompt repainted at every frame, at each letter.
    pinnedFullAnalysisPrompt.clear();
    lastJudgementSkipPrompt.clear();
    if (preview())
        preview = std::nullopt;
    if (analysisStatus() != AnalysisStatus::idle())
        analysisStatus = AnalysisStatus::idle();
    if (estimatedLatencyMs())
        estimatedLatencyMs = std::nullopt;
    if (!showIntelligencePanel())
        showIntelligencePanel = true;
}

void AppState::schedulePreview()
{
    previewTask.cancel();
    const QString trimmed = draft.trimmed();
    // The guardrails scan the draft once typing pauses (runPreview), not here
    // at every keystroke.
    if (!isAnalysable(trimmed)) {
        clearAnalysisForUnanalysedDraft();
        return;
    }
    if (analysis::tooLongToAnalyse(trimmed)) {
        // Nothing to count down to: the panel says why there is no analysis.
        showDraftTooLongToAnalyse();
        return;
    }
    const bool isReady = analysisStatus().kind == AnalysisStatus::Kind::ready;
    if (isReady && preview() && trimmed == pinnedFullAnalysisPrompt && !preview()->analysisSkipped.value_or(false)) {
        showIntelligencePanel = true;
        return;
    }
    if (isReady && preview() && skipAnalysisOnJudgement() && trimmed == lastJudgementSkipPrompt
        && preview()->analysisSkipped.value_or(false)) {
        showIntelligencePanel = true;
        return;
    }
    if (trimmed != pinnedFullAnalysisPrompt)
        pinnedFullAnalysisPrompt.clear();

    // A keystroke with the countdown already shown publishes nothing new.
    const double delay = analysisIdleSeconds();
    if (!showIntelligencePanel())
        showIntelligencePanel = true;
    if (analysisStatus() != AnalysisStatus::analysing(delay)) {
        analysisStatus = AnalysisStatus::analysing(delay);
        m_analysisStatusRun = 0;
    }
    previewTask.start([this, delay](CancellationToken token) { return previewCountdown(delay, token); });
}

void AppState::useAlternativeAsDraft(const QString &text)
{
    replaceDraft(text);
    schedulePreview();
}

QCoro::Task<> AppState::previewCountdown(double delaySeconds, CancellationToken token)
{
    const auto self = lifetime();
    double remaining = delaySeconds;
    while (remaining > 0) {
        if (token.isCancelled())
            co_return;
        if (analysisStatus() != AnalysisStatus::analysing(remaining)) {
            analysisStatus = AnalysisStatus::analysing(remaining);
            m_analysisStatusRun = 0;
        }
        const double step = std::min(remaining, kCountdownStep);
        const auto pause = std::chrono::milliseconds(qRound64(step / kCountdownStep * m_c.analysisHalfSecond.count()));
        const bool slept = co_await cancellableSleep(pause, token);
        if (!self || !slept)
            co_return;
        remaining -= step;
        if (remaining < 0.05)
            break;
    }
    if (!token.isCancelled())
        co_await runPreview(false, false, token);
}

QCoro::Task<> AppState::runPreview(bool forceFullAnalysis, bool updateJudgement, CancellationToken cancel)
{
    const auto self = lifetime();
    const QString prompt = draft.trimmed();
    if (prompt.isEmpty())
        co_return;
    if (analysis::tooLongToAnalyse(prompt)) {
        showDraftTooLongToAnalyse();
        co_return;
    }
    // The gateway sees the prompt exactly as a send would carry it, and a
    // draft the send would refuse is never shown to it.
    LocalGuardrailScanner::Result guarded{{}, prompt};
    if (localGuardrailSensitiveInfo() || localGuardrailPromptInjection()) {
        const auto scanning =
            m_guardrailScan.scan(prompt, localGuardrailSensitiveInfo(), localGuardrailPromptInjection(), cancel);
        const GuardrailScan::Answer answer = co_await scanning;
        if (!self || cancel.isCancelled() || !answer)
            co_return;
        guarded = *answer;
    }
    if (guarded.blocked()) {
        clearAnalysisForUnanalysedDraft();
        co_return;
    }

    const quint64 run = ++m_previewRuns;
    isPreviewing = true;
    analysisStatus = AnalysisStatus::analysing(0);
    m_analysisStatusRun = run;
    if (!lastErrorIsSendRefusal())
        lastError = std::nullopt;

    PreviewRequest body;
    body.prompt = localGuardrailSensitiveInfo() ? analysis::withoutDigitRuns(guarded.text) : guarded.text;
    body.temperature = temperature();
    body.routeMode = routeMode();
    body.preferredModel = selectedModel();
    if (selectedSessionID())
        body.sessionId = json::uuidTextLower(*selectedSessionID());
    body.routingProfile = routingProfile().toAPI();
    body.enhanceAlternatives = true;
    body.skipAnalysisOnJudgement = forceFullAnalysis ? false : skipAnalysisOnJudgement();
    body.updateJudgement = updateJudgement;
    body.systemPrompt = activeSystemPromptForAPI();

    const QString base = gatewayURL();
    const QString path = QStringLiteral("/v1/preview");
    const auto answer = co_await client().post<PreviewResponse>(base, path, body, cancel);
    if (!self)
        co_return;
    // A run given up on leaves nothing behind: no result, no error, no stuck status.
    const auto endCancelled = [&] {
        if (analysisStatus() == AnalysisStatus::analysing(0) && m_analysisStatusRun == run)
            analysisStatus = AnalysisStatus::idle();
        isPreviewing = false;
    };
    if (cancel.isCancelled()) {
        endCancelled();
        co_return;
    }
    if (!answer) {
        lastError = answer.error().text;
        analysisStatus = AnalysisStatus::idle();
        isPreviewing = false;
        co_return;
    }

    const PreviewResponse &result = answer.value();
    preview = result;
    showIntelligencePanel = true;
    analysisStatus = AnalysisStatus::ready();
    if (result.analysisSkipped.value_or(false)) {
        lastJudgementSkipPrompt = prompt;
        pinnedFullAnalysisPrompt.clear();
    } else {
        lastJudgementSkipPrompt.clear();
        pinnedFullAnalysisPrompt = (updateJudgement || forceFullAnalysis) ? prompt : QString();
    }
    updateCacheLabel(result);
    if (routeMode() == RouteMode::auto_)
        selectedModel = result.recommendedModel;

    const QString recommended = result.recommendedModel;
    co_await refreshEstimatedLatency(recommended, cancel);
    if (!self)
        co_return;
    if (updateJudgement && !cancel.isCancelled()) {
        co_await loadClassifications();
        if (!self)
            co_return;
        co_await loadStoreBrowser();
        if (!self)
            co_return;
    }
    isPreviewing = false;
}

QCoro::Task<> AppState::redoAnalysis()
{
    lastJudgementSkipPrompt.clear();
    pinnedFullAnalysisPrompt.clear();
    co_await runPreview(true, routeMode() != RouteMode::manual);
}

QCoro::Task<> AppState::closeRoutingAnalysisAndRedo()
{
    showRoutingAnalysis = false;
    co_await redoAnalysis();
}

void AppState::changeRouteMode(RouteMode mode)
{
    if (mode == routeMode())
        return;
    routeMode = mode;
    resetPromptForModeChange();
}

void AppState::resetPromptForModeChange()
{
    previewTask.cancel();
    clearDraftAndAnalysis();
    estimatedLatencyMs = std::nullopt;
    lastError = std::nullopt;
    switch (routeMode()) {
    case RouteMode::manual:
        selectedModel = defaults().string(settingkeys::lastModel.name()).value_or(defaultModel());
        break;
    case RouteMode::auto_:
        selectedModel = defaultModel();
        break;
    case RouteMode::compare:
        break;
    }
}

void AppState::updateCacheLabel(const PreviewResponse &result)
{
    if (!result.cache.eligible)
        lastCacheLabel = QStringLiteral("not eligible");
    else
        lastCacheLabel = result.cache.wouldHit ? QStringLiteral("cached") : QStringLiteral("not cached");
}

QCoro::Task<> AppState::refreshEstimatedLatency(QString model, CancellationToken cancel)
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const QString path = QStringLiteral("/v1/probe");
    ProbeRequestDTO probe;
    probe.models.append(model);
    const auto answer = co_await client().post<ProbeResponseDTO>(base, path, probe, cancel);
    if (!self || cancel.isCancelled() || !answer || answer->results.isEmpty())
        co_return;
    estimatedLatencyMs = answer->results.first().latencyMs;
}

} // namespace qelt
