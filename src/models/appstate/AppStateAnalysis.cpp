// The analysis of the draft while the user types, and the latency probe.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/AnalysisMetrics.h"
#include "models/rules/SettingsRules.h"
#include "services/LocalGuardrailScanner.h"
#include "services/QELTAPIClient.h"
#include "services/wire/ProbeWire.h"

#include <QRegularExpression>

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

// Whether a digit string could still grow into a card number the guardrail
// hides: the issuer's leading digits, and fewer digits than the card has.
bool couldBecomeCard(QStringView digits)
{
    if (digits.size() >= 16)
        return false;
    const auto startsWith = [&](QStringView prefix) {
        const qsizetype n = std::min(prefix.size(), digits.size());
        return digits.left(n) == prefix.left(n);
    };
    if (digits.startsWith(u'4'))
        return true;
    if (digits.startsWith(u'5'))
        return digits.size() < 2 || (digits.at(1) >= u'1' && digits.at(1) <= u'5');
    if (digits.startsWith(u'3'))
        return digits.size() < 15 && (digits.size() < 2 || digits.at(1) == u'4' || digits.at(1) == u'7');
    return startsWith(u"6011") || startsWith(u"65");
}

// "123-45-67" on its way to "123-45-6789".
bool couldBecomeSsn(QStringView run)
{
    static const QRegularExpression shape(QStringLiteral(R"(^\d{1,3}(?:-\d{0,2}(?:-\d{0,3})?)?$)"));
    return shape.match(run.toString()).hasMatch();
}

// The preview is sent while the user is still typing: a number the send would
// hide may still be half typed. Each digit run that could still grow into one
// is hidden as the whole number would be; the first few digits tell nothing.
QString withoutGrowingNumbers(const QString &text)
{
    constexpr qsizetype kDigitsShown = 5;
    static const QRegularExpression digitRun(QStringLiteral(R"((?<!\w)\d(?:[-\s]?\d)*-?(?![\w]))"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression social(QStringLiteral("social"), QRegularExpression::CaseInsensitiveOption);
    const bool nearSocial = social.match(text).hasMatch();
    QString masked;
    qsizetype copied = 0;
    for (auto it = digitRun.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const QStringView run = QStringView(text).mid(match.capturedStart(), match.capturedLength());
        QString digits;
        for (QChar c : run) {
            if (c.isDigit())
                digits.append(c);
        }
        if (digits.size() < kDigitsShown)
            continue;
        const QString placeholder = couldBecomeCard(digits)                 ? QStringLiteral("[CREDIT_CARD]")
                                    : nearSocial && couldBecomeSsn(run) ? QStringLiteral("[SSN]")
                                                                          : QString();
        if (placeholder.isEmpty())
            continue;
        masked += QStringView(text).mid(copied, match.capturedStart() - copied);
        masked += placeholder;
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return text;
    masked += QStringView(text).mid(copied);
    return masked;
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
    lastError = std::nullopt;

    PreviewRequest body;
    body.prompt = localGuardrailSensitiveInfo() ? withoutGrowingNumbers(guarded.text) : guarded.text;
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
