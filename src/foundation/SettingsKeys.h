#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <string>

// Every key of the user's settings file, each declared once with what
// reading it gives when the key is absent or holds another type. Nothing
// else spells a key: the state, the process managers and the theme store
// read and write through these.
namespace qelt::settingkeys {

struct Key
{
    const char16_t *id;

    // The key as the settings store takes it (no copy of the text).
    QString name() const
    {
        return QString::fromRawData(reinterpret_cast<const QChar *>(id),
                                    qsizetype(std::char_traits<char16_t>::length(id)));
    }
};

// A key with a single value and its fallback.
template<typename T>
struct Setting : Key
{
    T fallback;
};

// --- general settings -----------------------------------------------------------------------
inline constexpr Setting<QLatin1String> gatewayURL{{u"qelt.gatewayURL"}, QLatin1String("http://127.0.0.1:8741")};
inline constexpr Setting<bool> soloMode{{u"qelt.soloMode"}, true};
inline constexpr Setting<QLatin1String> userDisplayName{{u"qelt.userDisplayName"}, QLatin1String("")};
// Rounded to 0.1 and clamped to 0...1 when read.
inline constexpr Setting<double> defaultTemperature{{u"qelt.defaultTemperature"}, 0.7};
// Read with the loose Boolean reading of whatever is stored.
inline constexpr Setting<bool> localGuardrailSensitiveInfo{{u"qelt.localGuardrailSensitiveInfo"}, false};
inline constexpr Setting<bool> localGuardrailPromptInjection{{u"qelt.localGuardrailPromptInjection"}, false};
inline constexpr Setting<bool> showInMenuBar{{u"qelt.showInMenuBar"}, false};
inline constexpr Setting<bool> openLastSessionOnStartup{{u"qelt.openLastSessionOnStartup"}, false};
inline constexpr Setting<bool> mcpEnabled{{u"qelt.mcpEnabled"}, false};
inline constexpr Setting<bool> budgetEnabled{{u"qelt.budget.enabled"}, false};
// "noir", "light" or "system"; anything else reads as "noir".
inline constexpr Setting<QLatin1String> theme{{u"qelt.theme"}, QLatin1String("noir")};

// --- prompt analysis --------------------------------------------------------------------------
// Rounded to 0.5 and clamped to 0...10 when read.
inline constexpr Setting<double> analysisIdleSeconds{{u"qelt.analysisIdleSeconds"}, 2};
inline constexpr Setting<bool> skipAnalysisOnJudgement{{u"qelt.skipAnalysisOnJudgement"}, true};

// --- system prompt, prompt history, sessions ------------------------------------------------
inline constexpr Setting<bool> systemPromptEnabled{{u"qelt.systemPromptEnabled"}, false};
inline constexpr Setting<QLatin1String> systemPrompt{{u"qelt.systemPrompt"}, QLatin1String("")};
// A list of strings; empty when absent or when any element is not a string.
inline constexpr Key promptHistory{u"qelt.promptHistory"};
// A list of session ids; empty when absent.
inline constexpr Key deletedSessionIDs{u"qelt.deletedSessionIDs"};
// Sessions cleared here whose empty copy the gateway has not taken yet; empty when absent.
inline constexpr Key clearedSessionIDs{u"qelt.clearedSessionIDs"};

// --- budget ------------------------------------------------------------------------------------------
// The four caps: 0 (no cap) when absent.
inline constexpr Setting<double> budgetSessionSoft{{u"qelt.budget.sessionSoftUsd"}, 0};
inline constexpr Setting<double> budgetSessionHard{{u"qelt.budget.sessionHardUsd"}, 0};
inline constexpr Setting<double> budgetDailySoft{{u"qelt.budget.dailySoftUsd"}, 0};
inline constexpr Setting<double> budgetDailyHard{{u"qelt.budget.dailyHardUsd"}, 0};
// 0 before the caps were first migrated.
inline constexpr Setting<qint64> budgetSchemaVersion{{u"qelt.budget.schemaVersion"}, 0};
// The local day the total belongs to ("" when absent) and that day's spend.
inline constexpr Setting<QLatin1String> budgetDailyDate{{u"qelt.budget.dailyDate"}, QLatin1String("")};
inline constexpr Setting<double> budgetDailyTotal{{u"qelt.budget.dailyTotalUsd"}, 0};
// The spend of recent days, "yyyy-MM-dd=total" each; empty when absent.
inline constexpr Key budgetDailyLedger{u"qelt.budget.dailyLedger"};

// --- models -------------------------------------------------------------------------------------------
inline constexpr Setting<QLatin1String> defaultModel{{u"qelt.defaultModel"}, QLatin1String("openai/gpt-4.1")};
// Absent: the default model.
inline constexpr Key lastModel{u"qelt.lastModel"};
// The shortlist of model ids; absent: the built-in shortlist.
inline constexpr Key modelCatalog{u"qelt.modelCatalog"};
// JSON bytes; absent or unreadable: the built-in profile.
inline constexpr Key routingProfile{u"qelt.routingProfile"};

// --- OpenRouter account ---------------------------------------------------------------------------
inline constexpr Setting<QLatin1String> openRouterAuthMethod{{u"qelt.openRouterAuthMethod"}, QLatin1String("")};
// Absent: none; the gateway manager hands it to the gateway it launches.
inline constexpr Key openRouterAPIKey{u"qelt.openRouterAPIKey"};

// --- MCP servers -------------------------------------------------------------------------------------
// JSON bytes; absent: the two presets.
inline constexpr Key mcpServers{u"qelt.mcpServers"};
// A copy of a server list that could not be read, kept aside.
inline constexpr Key mcpServersUnreadable{u"qelt.mcpServers.unreadable"};

// --- source folders the process managers launch from (absent or "": look elsewhere) ----------
inline constexpr Key apiRoot{u"qelt.apiRoot"};
inline constexpr Key nmapMcpRoot{u"qelt.nmapMcpRoot"};
inline constexpr Key codescanMcpRoot{u"qelt.codescanMcpRoot"};

// Every key above.
inline constexpr std::array<Key, 37> kAll{
    gatewayURL,          soloMode,          userDisplayName,    defaultTemperature,   localGuardrailSensitiveInfo,
    localGuardrailPromptInjection, showInMenuBar, openLastSessionOnStartup, mcpEnabled, budgetEnabled,
    theme,               analysisIdleSeconds, skipAnalysisOnJudgement, systemPromptEnabled, systemPrompt,
    promptHistory,       deletedSessionIDs, budgetSessionSoft,  budgetSessionHard,    budgetDailySoft,
    budgetDailyHard,     budgetSchemaVersion, budgetDailyDate,  budgetDailyTotal,     defaultModel,
    lastModel,           modelCatalog,      routingProfile,     openRouterAuthMethod, openRouterAPIKey,
    mcpServers,          mcpServersUnreadable, apiRoot,         nmapMcpRoot,          codescanMcpRoot,
    clearedSessionIDs,   budgetDailyLedger,
};

} // namespace qelt::settingkeys
