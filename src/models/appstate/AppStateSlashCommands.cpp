// Prompt history and the slash commands of the input bar.
#include "models/appstate/AppState.h"

#include "foundation/DateCoding.h"
#include "foundation/Json.h"
#include "foundation/SettingsKeys.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "models/rules/SessionRules.h"
#include "services/QELTAPIClient.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace qelt {

namespace {

constexpr int kHistoryLimit = 10;
// Characters (UTF-16 units) kept of one history entry.
constexpr qsizetype kHistoryEntryLimit = 24000;
const QString kNmapSummaryOff = QStringLiteral("Example Nmap prompts — ⚠︎ Nmap MCP server disabled");
const QString kCodeScanSummaryOff = QStringLiteral("Example Semgrep prompts — ⚠︎ Code Scan MCP server disabled");

// A prompt as the history keeps it: trimmed, and a pasted log only its
// beginning (the whole list is rewritten with every settings write; what
// was sent is not touched).
QString historyEntry(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.size() > kHistoryEntryLimit)
        trimmed = trimmed.left(text::graphemesBack(trimmed, kHistoryEntryLimit + 1, 1)).trimmed();
    return trimmed;
}

// The command word of each command and its aliases.
QString canonicalCommand(const QString &word)
{
    static const QHash<QString, QString> aliases{
        {QStringLiteral("/clear"), QStringLiteral("/clear")},   {QStringLiteral("/cls"), QStringLiteral("/clear")},
        {QStringLiteral("/status"), QStringLiteral("/status")}, {QStringLiteral("/health"), QStringLiteral("/status")},
        {QStringLiteral("/update"), QStringLiteral("/update")}, {QStringLiteral("/upgrade"), QStringLiteral("/update")},
        {QStringLiteral("/help"), QStringLiteral("/help")},     {QStringLiteral("/?"), QStringLiteral("/help")},
        {QStringLiteral("/nmap"), QStringLiteral("/nmap")},     {QStringLiteral("/codescan"), QStringLiteral("/codescan")},
        {QStringLiteral("/code"), QStringLiteral("/codescan")}, {QStringLiteral("/reset"), QStringLiteral("/reset")},
        {QStringLiteral("/exit"), QStringLiteral("/exit")},     {QStringLiteral("/quit"), QStringLiteral("/exit")},
    };
    return aliases.value(word);
}

} // namespace

void AppState::replaceDraft(const QString &text)
{
    if (draft == text)
        return;
    draft = text;
    draftRevision = draftRevision() + 1;
}

void AppState::editDraftFromTyping(const QString &text)
{
    if (text == draft)
        return;
    draft = text;
    noteDraftEditedFromTyping();
    onDraftChangedForSlash();
    schedulePreview();
}

void AppState::noteDraftEditedFromTyping()
{
    if (!historyNavIndex)
        return;
    const qsizetype index = *historyNavIndex;
    const bool showsEntry = index >= 0 && index < promptHistory().size() && draft == promptHistory().at(index);
    if (!showsEntry && draft != historyStash) {
        historyNavIndex = std::nullopt;
        historyStash.clear();
    }
}

void AppState::onDraftChangedForSlash()
{
    if (slashMenuDismissed())
        slashMenuDismissed = false;
    const qsizetype rows = filteredSlashCommands().size();
    if (rows > 0 && slashMenuIndex() >= rows)
        slashMenuIndex = 0;
}

bool AppState::recallPreviousPrompt()
{
    if (promptHistory().isEmpty())
        return false;
    int target = 0;
    if (!historyNavIndex) {
        historyStash = draft;
        target = int(promptHistory().size()) - 1;
    } else {
        if (*historyNavIndex <= 0)
            return true;
        target = *historyNavIndex - 1;
    }
    historyNavIndex = target;
    replaceDraft(promptHistory().at(target));
    return true;
}

bool AppState::recallNextPrompt()
{
    if (!historyNavIndex)
        return false;
    const int index = *historyNavIndex;
    if (index < int(promptHistory().size()) - 1) {
        historyNavIndex = index + 1;
        replaceDraft(promptHistory().at(index + 1));
        return true;
    }
    historyNavIndex = std::nullopt;
    replaceDraft(historyStash);
    historyStash.clear();
    return true;
}

QList<SlashCommand> AppState::paletteCommands() const
{
    QList<SlashCommand> commands = slashCommands();
    for (SlashCommand &command : commands) {
        if (command.id == u"/nmap" && !nmapServerEnabled())
            command.summary = kNmapSummaryOff;
        else if (command.id == u"/codescan" && !codeScanServerEnabled())
            command.summary = kCodeScanSummaryOff;
    }
    return commands;
}

QList<SlashCommand> AppState::filteredSlashCommands() const
{
    // Asked after every keystroke: a long prompt that is no command costs nothing.
    if (!draft.startsWith(u'/'))
        return {};
    const QString typed = draft.toLower();
    if (typed.contains(u' ') || typed.contains(u'\n'))
        return {};
    QList<SlashCommand> commands = paletteCommands();
    if (typed == u"/")
        return commands;
    commands.removeIf([&](const SlashCommand &command) { return !command.id.startsWith(typed); });
    return commands;
}

void AppState::slashMenuMove(int step)
{
    const qsizetype rows = filteredSlashCommands().size();
    if (rows == 0)
        return;
    slashMenuIndex = int(std::clamp<qsizetype>(slashMenuIndex() + qsizetype(step), 0, rows - 1));
}

void AppState::insertSelectedSlash()
{
    const QList<SlashCommand> rows = filteredSlashCommands();
    if (slashMenuIndex() < 0 || slashMenuIndex() >= rows.size())
        return;
    replaceDraft(rows.at(slashMenuIndex()).id + u' ');
    slashMenuIndex = 0;
}

void AppState::executeSelectedSlash()
{
    const QList<SlashCommand> rows = filteredSlashCommands();
    if (slashMenuIndex() < 0 || slashMenuIndex() >= rows.size())
        return;
    const QString id = rows.at(slashMenuIndex()).id;
    slashMenuIndex = 0;
    slashMenuDismissed = false;
    replaceDraft(QString());
    handleSlashCommand(id);
}

void AppState::executeSlashRow(int row)
{
    slashMenuIndex = row;
    executeSelectedSlash();
}

void AppState::reusePrompt(const QString &text)
{
    const qsizetype suffix = text.indexOf(QStringLiteral("\n\n[Attached:"));
    QString prompt = (suffix >= 0 ? text.left(suffix) : text).trimmed();
    if (prompt.startsWith(QStringLiteral("[Attached:")))
        prompt.clear();
    replaceDraft(prompt);
    schedulePreview();
}

void AppState::recordPromptHistory(const QString &text)
{
    const QString trimmed = historyEntry(text);
    if (trimmed.isEmpty())
        return;
    if (promptHistory().isEmpty() || promptHistory().last() != trimmed) {
        promptHistory.mutate([&](QStringList &history) {
            history.append(trimmed);
            if (history.size() > kHistoryLimit)
                history.remove(0, history.size() - kHistoryLimit);
        });
        storeSetting(defaults().setStringArray(settingkeys::promptHistory.name(), promptHistory()));
    }
    historyNavIndex = std::nullopt;
    historyStash.clear();
}

QStringList AppState::keptPromptHistory(const QStringList &stored)
{
    // A settings file written by hand or by another program holds any
    // number of entries of any length: only what recording would have kept.
    QStringList kept;
    for (qsizetype i = std::max<qsizetype>(0, stored.size() - kHistoryLimit); i < stored.size(); ++i) {
        const QString entry = historyEntry(stored.at(i));
        if (!entry.isEmpty())
            kept.append(entry);
    }
    return kept;
}

bool AppState::handleSlashCommand(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u'/'))
        return false;
    const QStringList pieces = trimmed.split(u' ', Qt::SkipEmptyParts);
    const QString command = canonicalCommand(pieces.isEmpty() ? QString() : pieces.first().toLower());
    if (command.isEmpty())
        return false;

    recordPromptHistory(trimmed);
    replaceDraft(QString());
    if (command == u"/clear") {
        clearCurrentTranscript();
    } else if (command == u"/status") {
        QTimer::singleShot(0, this, [this] { runStatusCommand(); });
    } else if (command == u"/update") {
        QTimer::singleShot(0, this, [this] { runUpdateCommand(); });
    } else if (command == u"/help") {
        appendLocalAssistantNote(slashHelpText());
    } else if (command == u"/nmap") {
        appendLocalAssistantNote(nmapExamplesNote());
    } else if (command == u"/codescan") {
        appendLocalAssistantNote(codeScanExamplesNote());
    } else if (command == u"/reset") {
        showResetConfirmation = true;
    } else if (command == u"/exit") {
        quitApplication();
    }
    return true;
}

void AppState::clearCurrentTranscript()
{
    compareResults = {};
    compareRouteCategory = std::nullopt;
    preferredCompareModel = std::nullopt;
    preview = std::nullopt;
    showIntelligencePanel = false;
    analysisStatus = AnalysisStatus::idle();
    lastError = std::nullopt;
    const auto selected = selectedSessionID();
    if (!selected || sessions::indexOf(sessions(), *selected) < 0)
        return;
    const QUuid id = *selected;
    // Whatever was fetched before now is older than the clear, and the
    // gateway's originals of the old transcript never go back up.
    m_clearMarks.insert(id, ++m_clearClock);
    m_gatewayOriginals.remove(id);
    m_gatewayCopyKnown.insert(id); // nothing of it is to be kept: no fetch before uploads
    // The gateway's copy is emptied too, or the next sync would bring the
    // transcript back. Remembered until the gateway took the empty copy; the
    // record reaches disk before the emptied transcript, which names it
    // again, so no crash leaves an emptied file the next start would merge
    // the old copy into.
    const bool tombstoned = deletedSessionIDs.contains(id);
    bool remembered = true;
    if (!tombstoned) {
        clearedSessionIDs.insert(id);
        remembered = persistClearedSessionIDs();
    }
    const quint64 writesBefore = m_cacheWritesHandedOver;
    QString title;
    updateSession(id, [&](ChatSession &session) {
        session.messages.clear();
        session.totalCostUsd = 0;
        title = session.title;
    });
    if (tombstoned)
        return;
    // The write that carries the clear: the one just handed over, or the
    // newest on its way when the file would not change; a file kept from
    // being overwritten never gets it.
    m_toldClearNotKept.remove(id);
    if (m_cacheFileProtected)
        m_clearsAwaitingDisk.insert(id, std::numeric_limits<quint64>::max());
    else if (m_cacheWritesHandedOver > writesBefore || !m_cacheWritesInFlight.isEmpty())
        m_clearsAwaitingDisk.insert(id, m_cacheWritesHandedOver);
    else
        m_clearsAwaitingDisk.remove(id); // the file already holds it
    QTimer::singleShot(0, this, [this, id, title, remembered] { clearStoredTranscript(id, title, true, remembered); });
}

QCoro::Task<bool> AppState::clearStoredTranscript(QUuid id, QString title, bool tellFailure, bool remembered)
{
    const auto self = lifetime();
    AsyncQueue uploads = m_sessionUploads[id];
    const auto turn = co_await uploads.turn(); // after any older copy of the session
    if (!self)
        co_return false;
    if (!clearedSessionIDs.contains(id) || deletedSessionIDs.contains(id))
        co_return true; // done meanwhile, or deleted: nothing to send
    // Only a chat the gateway has is emptied there: an empty copy of one it
    // never had would come back as a new session at every start. A list
    // that does not name the chat says nothing (it may name only the first
    // ones, or none answered): the chat's own detail says.
    std::optional<Error> unknown;
    if (!m_gatewayHolds.contains(id)) {
        const auto holds = co_await gatewayHoldsSession(id);
        if (!self)
            co_return false;
        if (!clearedSessionIDs.contains(id) || deletedSessionIDs.contains(id))
            co_return true; // done meanwhile, or deleted: nothing to send
        if (holds && !*holds) {
            clearedSessionIDs.remove(id);
            persistClearedSessionIDs();
            saveLocalSessions();
            co_return true;
        }
        if (!holds)
            unknown = holds.error();
    }
    // Emptied there only once the emptied transcript is on disk here: a start
    // that finds the old one must not find the gateway's copy emptied. A file
    // kept from being overwritten leaves the gateway's copy as the only one.
    if (!m_cacheFileProtected) {
        const bool onDisk = co_await clearReachedDisk(id);
        if (!self)
            co_return false;
        if (!clearedSessionIDs.contains(id) || deletedSessionIDs.contains(id))
            co_return true; // done meanwhile, or deleted: nothing to send
        if (!onDisk)
            co_return false; // told when the write failed; the next sync tries again
        // Renamed meanwhile: the name the user gave last goes up.
        if (const qsizetype index = sessions::indexOf(sessions(), id); index >= 0)
            title = sessions().at(index).title;
    }
    // Neither the list nor the detail answered: the clear waits for the
    // next list, and is told once.
    Result<SessionDetailDTO> answer = unknown ? Result<SessionDetailDTO>(*unknown) : Result<SessionDetailDTO>(Error::cancelled());
    if (!unknown) {
        SessionUpsertDTO upsert;
        upsert.id = json::uuidTextLower(id);
        upsert.title = title;
        const QString base = gatewayURL();
        answer = co_await client().upsertSession(base, upsert);
        if (!self)
            co_return false;
    }
    // The reply's body is not needed: a 2xx answer means the gateway took it.
    const bool stored = !unknown && (answer || answer.error().kind == Error::Kind::Decoding);
    if (stored) {
        co_await clearDoneAtGateway(id);
    } else if (tellFailure) {
        const QString failed = QStringLiteral("The gateway's copy of \u201c") + title
                               + QStringLiteral("\u201d could not be cleared yet (") + answer.error().text;
        // The record in the settings and the emptied transcript on disk are
        // both needed to keep it away at the next start; within the run, the
        // next session sync retries.
        const bool onDisk = clearOnDisk(id);
        if (remembered && onDisk) {
            lastError = failed
                        + QStringLiteral("). QELT keeps it from coming back and clears it when it next loads the "
                                         "gateway's sessions.");
        } else {
            lastError = failed
                        + (remembered ? QStringLiteral("). Your chat history cannot be saved either: ")
                                      : QStringLiteral("). The settings cannot be saved either: "))
                        + QStringLiteral("if QELT quits before the gateway has the cleared copy, the chat comes "
                                         "back. Use /clear again once the gateway answers.");
        }
    }
    co_return stored;
}

QList<SlashCommand> AppState::slashCommands()
{
    return {
        {QStringLiteral("/status"),
         QStringLiteral("Health check — gateway, OpenRouter, guardrails, Nmap, code scan, MCP, latest release")},
        {QStringLiteral("/update"), QStringLiteral("Check for a newer QELT release and install it")},
        {QStringLiteral("/nmap"), QStringLiteral("Example Nmap prompts — port, host, and vuln scans")},
        {QStringLiteral("/codescan"), QStringLiteral("Example Semgrep prompts — scan a path or inline code")},
        {QStringLiteral("/clear"), QStringLiteral("Clear the current chat transcript")},
        {QStringLiteral("/reset"), QStringLiteral("Delete ALL sessions and Learning entries (asks to confirm)")},
        {QStringLiteral("/exit"), QStringLiteral("Quit QELT")},
        {QStringLiteral("/help"), QStringLiteral("Show the list of commands")},
    };
}

QString AppState::slashHelpText() const
{
    QStringList lines{QStringLiteral("**QELT commands**"), QString()};
    for (const SlashCommand &command : paletteCommands())
        lines.append(QStringLiteral("- `") + command.id + QStringLiteral("` — ") + command.summary);
    lines.append(QString());
    lines.append(QStringLiteral("Tip: type `/` for the command menu, or press ↑ / ↓ in the prompt box to recall recent "
                                "prompts (last ")
                 + QString::number(kHistoryLimit) + QStringLiteral(")."));
    return lines.join(u'\n');
}

QString AppState::nmapExamplesNote() const
{
    QStringList lines{QStringLiteral("**Nmap MCP — example prompts**"), QString()};
    if (!nmapServerEnabled()) {
        lines.append(QStringLiteral("⚠︎ The Nmap MCP server is currently **disabled**. Enable **Nmap Scanner (local)** "
                                    "in Preferences → MCP (and turn on **Use MCP servers**) before running these."));
        lines.append(QString());
    }
    lines.append({
        QStringLiteral("- use nmap mcp to scan tcp ports 1-100 on scanme.example.com"),
        QStringLiteral("- use nmap mcp to do a quick scan of scanme.nmap.org"),
        QStringLiteral("- use nmap mcp to scan host 192.0.2.10"),
        QStringLiteral("- use nmap mcp to run a vuln scan on 127.0.0.1"),
        QStringLiteral("- use nmap mcp to do a service/version scan of www.example.com on ports 80,443"),
        QString(),
        QStringLiteral("Copy one into the prompt box (edit the target) and send it."),
    });
    return lines.join(u'\n');
}

QString AppState::codeScanExamplesNote() const
{
    QStringList lines{QStringLiteral("**Code Scanner (Semgrep) MCP — example prompts**"), QString()};
    if (!codeScanServerEnabled()) {
        lines.append(QStringLiteral("⚠︎ The Code Scan MCP server is currently **disabled**. Enable **Code Scanner "
                                    "(Semgrep, local)** in Preferences → MCP (and turn on **Use MCP servers**) before "
                                    "running these."));
        lines.append(QString());
    }
    lines.append({
        QStringLiteral("- use the code scanner to run a security check on /path/to/project"),
        QStringLiteral("- use semgrep mcp to scan this file: /path/to/app.py"),
        QStringLiteral("- use the code scanner with the p/owasp-top-ten ruleset on /path/to/src"),
        QStringLiteral("- use semgrep mcp to scan this code for vulnerabilities (filename app.py):\n"
                       "    ```python\n"
                       "    def run(x):\n"
                       "        return eval(x)\n"
                       "    ```"),
        QStringLiteral("- use the code scanner with a custom rule to flag eval() calls in the snippet above"),
        QString(),
        QStringLiteral("Provide a path, or paste inline code with a filename so the language is detected."),
    });
    return lines.join(u'\n');
}

} // namespace qelt
