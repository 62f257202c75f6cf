// The /status report.
#include "models/appstate/AppState.h"

#include "foundation/SecretText.h"
#include "foundation/TextFormat.h"
#include "services/AppUpdateService.h"
#include "services/CodeScanServerManager.h"
#include "services/NmapServerManager.h"
#include "services/QELTAPIClient.h"

#include <algorithm>

namespace qelt {

namespace {

// The report's warning sign is the emoji form (the notes of the slash
// commands use the text form).
const QString kWarning = QStringLiteral("\u26A0\uFE0F");

} // namespace

QCoro::Task<> AppState::runStatusCommand()
{
    const auto self = lifetime();
    const auto note = appendLocalAssistantNote(QStringLiteral("Running QELT status check…"));
    if (!note)
        co_return;
    const QUuid noteID = *note;

    QStringList lines{QStringLiteral("### QELT status"), QString()};
    const QString base = gatewayURL();
    const auto health = co_await checkHealth(base);
    if (!self)
        co_return;
    if (health) {
        lines.append(QStringLiteral("- **Gateway:** ✅ ") + (soloMode() ? QStringLiteral("Voze") : QStringLiteral("Remote"))
                     + QStringLiteral(" · ") + base + QStringLiteral(" · v")
                     + text::withoutSecrets(health->version.value_or(QStringLiteral("?")))
                     + QStringLiteral(" · provider ")
                     + text::withoutSecrets(health->chatProvider.value_or(QStringLiteral("?"))));
    } else {
        lines.append(QStringLiteral("- **Gateway:** ❌ not reachable at ") + base);
    }

    if (!openRouterConfigured()) {
        lines.append(QStringLiteral("- **OpenRouter:** ") + kWarning
                     + QStringLiteral(" no API key set (Preferences → Subscription)"));
    } else {
        const QString checkBase = gatewayURL();
        const auto check = co_await client().checkOpenRouterConnection(checkBase);
        if (!self)
            co_return;
        if (check) {
            lines.append(QStringLiteral("- **OpenRouter:** ")
                         + (check->ready ? QStringLiteral("✅ ready") : kWarning + QStringLiteral(" not ready"))
                         + QStringLiteral(" · latency ")
                         + (check->latencyMs ? QString::number(*check->latencyMs) + QStringLiteral(" ms")
                                             : QStringLiteral("—"))
                         + QStringLiteral(" · credits ")
                         + (check->creditsRemaining ? u'$' + text::fixed(*check->creditsRemaining, 2)
                                                    : QStringLiteral("unknown")));
        } else {
            lines.append(QStringLiteral("- **OpenRouter:** ❌ connection check failed"));
        }
    }

    lines.append(QStringLiteral("- **Sensitive Info guardrail:** ")
                 + (localGuardrailSensitiveInfo() ? QStringLiteral("✅ on (redact)") : QStringLiteral("○ off")));
    lines.append(QStringLiteral("- **Prompt Injection guardrail:** ")
                 + (localGuardrailPromptInjection() ? QStringLiteral("✅ on (block)") : QStringLiteral("○ off")));

    // The scanners are looked for again: the user may have installed one meanwhile.
    const bool nmapFound = m_c.findNmap();
    nmapServerManager().setNmapInstalled(nmapFound);
    nmapInstalled = nmapFound;
    lines.append(QStringLiteral("- **Nmap MCP:** ")
                 + (nmapServerRunning() ? QStringLiteral("✅ running on port ") + QString::number(nmapServerManager().port())
                                        : QStringLiteral("○ stopped"))
                 + QStringLiteral(" · ")
                 + (nmapInstalled() ? QStringLiteral("nmap installed") : QStringLiteral("nmap missing (sudo apt install nmap)")));
    const bool semgrepFound = m_c.findSemgrep();
    codeScanServerManager().setSemgrepInstalled(semgrepFound);
    semgrepInstalled = semgrepFound;
    lines.append(QStringLiteral("- **Code Scan MCP:** ")
                 + (codeScanServerRunning()
                        ? QStringLiteral("✅ running on port ") + QString::number(codeScanServerManager().port())
                        : QStringLiteral("○ stopped"))
                 + QStringLiteral(" · ")
                 + (semgrepInstalled() ? QStringLiteral("semgrep installed")
                                       : QStringLiteral("semgrep missing (pipx install semgrep)")));

    if (!mcpEnabled()) {
        lines.append(QStringLiteral("- **MCP servers:** off"));
    } else {
        const auto &servers = mcpServers();
        const auto enabled = std::count_if(servers.cbegin(), servers.cend(), [](const auto &s) { return s.enabled; });
        const auto ready = std::count_if(servers.cbegin(), servers.cend(), [](const auto &s) { return s.isReady(); });
        lines.append(QStringLiteral("- **MCP servers:** on · ") + QString::number(ready) + QStringLiteral(" ready · ")
                     + QString::number(enabled) + QStringLiteral(" enabled"));
    }

    const QString version = appVersion();
    const auto tag = co_await fetchLatestReleaseTag();
    if (!self)
        co_return;
    if (!tag) {
        lines.append(QStringLiteral("- **Version:** ") + version + QStringLiteral(" (latest release check unavailable)"));
    } else {
        const QString latest = AppUpdateService::versionFromTag(*tag);
        switch (AppUpdateService::compareVersions(latest, version)) {
        case AppUpdateService::Ordering::descending:
            lines.append(QStringLiteral("- **Version:** ") + kWarning + u' ' + version
                         + QStringLiteral(" installed · latest is ") + latest + QStringLiteral(" — run `/update` or ")
                         + m_c.updateSetup().releasesPage.toString());
            break;
        case AppUpdateService::Ordering::ascending:
            lines.append(QStringLiteral("- **Version:** ") + version + QStringLiteral(" (ahead of published ") + latest
                         + u')');
            break;
        case AppUpdateService::Ordering::same:
            lines.append(QStringLiteral("- **Version:** ✅ ") + version + QStringLiteral(" (latest)"));
            break;
        }
    }
    updateLastAssistantNote(noteID, lines.join(u'\n'));
}

} // namespace qelt
