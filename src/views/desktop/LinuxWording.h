#pragma once

#include <QString>

// The texts that name the desktop the program runs on, in one place, so every
// screen says "system tray", "keyring" and "this computer" alike.
namespace qelt::wording {

// The New Session command's shortcut, as the empty state's hint shows it.
inline const QString kNewSessionShortcut = QStringLiteral("Ctrl+N");

// Preferences, General: the tray item's section.
inline const QString kTraySection = QStringLiteral("System tray");
inline const QString kTrayToggle = QStringLiteral("Show QELT in the system tray");
inline const QString kTrayCaption = QStringLiteral("When enabled, QELT appears in the system tray while it’s running.");

// Where things are kept.
inline const QString kThisComputer = QStringLiteral("this computer");
// Preferences, General, Sessions: above the button that deletes them all.
inline const QString kDeleteAllSessionsCaption =
    QStringLiteral("Removes all chat history from this computer and the local gateway.");
// Preferences, Subscription, Local guardrails.
inline const QString kGuardrailsCaption =
    QStringLiteral("Scans prompts on this computer before they are sent. Sensitive Info redacts credit cards, SSNs, "
                   "and confidentiality phrases; Prompt Injection blocks jailbreak-style prompts (OpenRouter pattern "
                   "set).");
// MCP server editor: under the key field.
inline const QString kServerKeyCaption = QStringLiteral("Stored in the keyring on this computer. Never committed to the repo.");

// MCP tab: the managed servers.
inline const QString kNmapInstallCommand = QStringLiteral("sudo apt install nmap");
inline const QString kSemgrepInstallCommand = QStringLiteral("pipx install semgrep");
inline const QString kNmapServerDescription =
    QStringLiteral("QELT runs this server for you — it generates a bearer token, writes a localhost-only config, and "
                   "launches nmap over MCP. Enable it above to start; the token is stored in your keyring.");
inline const QString kCodeScanServerDescription =
    QStringLiteral("QELT runs this server for you — it generates a bearer token, writes a localhost-only config, and "
                   "launches semgrep over MCP for static code analysis (files, folders, or inline snippets). Enable it "
                   "above to start; the token is stored in your keyring.");

// Preferences, Appearance: under the theme picker.
inline const QString kAppearanceNote =
    QStringLiteral("System follows the desktop's light or dark appearance. Other options lock a fixed palette. Applies "
                   "across the whole client.");

// Preferences, General, Gateway: under the Voze mode switch.
inline const QString kGatewaySourceCaption =
    QStringLiteral("Release builds ship the gateway with QELT. Developer checkouts use services/qelt-api.");

// Title-bar metrics: the memory cell's help.
inline const QString kMemoryHelp = QStringLiteral("Physical memory in use (total − available)");

} // namespace qelt::wording
