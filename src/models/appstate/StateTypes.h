#pragma once

#include "foundation/EnumTable.h"
#include "foundation/Result.h"

#include <QString>

#include <optional>

namespace qelt {

// The screens of the tool flyout, in their order.
enum class ToolPanel { modelPopularity, logAnalysis, learning, about };

inline constexpr EnumTable<ToolPanel, 4> kToolPanels{{
    {ToolPanel::modelPopularity, u"modelPopularity"},
    {ToolPanel::logAnalysis, u"logAnalysis"},
    {ToolPanel::learning, u"learning"},
    {ToolPanel::about, u"about"},
}};

inline QString rawValue(ToolPanel panel) { return enumToString(kToolPanels, panel); }
// Exact, case-sensitive match; none for any other text.
inline std::optional<ToolPanel> toolPanelFromRaw(QStringView raw) { return enumFromString(kToolPanels, raw); }

// Width of the tool flyout, in device-independent pixels.
inline constexpr int kToolPanelFlyoutWidth = 560;

// Asks the screens to open the preferences; carries nothing.
inline constexpr char16_t kOpenPreferencesNotification[] = u"qelt.openPreferences";

// Phase of the reply being generated.
enum class GenerationPhase { idle, thinking, streaming };

// State of the analysis countdown of the draft.
struct AnalysisStatus
{
    enum class Kind { analysing, idle, ready };
    Kind kind = Kind::idle;
    double secondsRemaining = 0; // while analysing; 0 while the request runs

    static AnalysisStatus analysing(double seconds) { return {Kind::analysing, seconds}; }
    static AnalysisStatus idle() { return {Kind::idle, 0}; }
    static AnalysisStatus ready() { return {Kind::ready, 0}; }

    bool operator==(const AnalysisStatus &other) const
    {
        return kind == other.kind && (kind != Kind::analysing || secondsRemaining == other.secondsRemaining);
    }
};

// The user's answer to the context-limit question.
enum class ContextLimitDecision { proceed, newSession, cancel };

// The questions the main window puts to the user, in the order a waiting
// one is shown.
enum class AlertQuestion { budget, contextLimit, reset, update, sessionCache, storage };

// An answer to one of them. `dismiss` is the cancel button, Escape or any
// other close; the rest are the other buttons.
enum class AlertChoice {
    dismiss,
    sendAnyway,
    startNewSession,
    continueSending,
    deleteEverything,
    upgrade,
    clearCache,
    compactCache,
};

// What "Delete everything" achieved: the sessions, then the learning store.
struct ResetOutcome
{
    Result<void> sessionsDeleted;
    Result<void> storeDeleted;

    bool ok() const { return sessionsDeleted.ok() && storeDeleted.ok(); }
};

// One row of the slash-command palette.
struct SlashCommand
{
    QString id; // "/status"
    QString summary;
    bool operator==(const SlashCommand &) const = default;
};

} // namespace qelt
