#include "foundation/DateCoding.h"
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::requestsTo;
using qelt::test::FakeGateway;
using Role = ChatMessage::Role;

namespace {

constexpr int kWait = 20000;
const QString kHistoryKey = QStringLiteral("qelt.promptHistory");
// The text form of the warning sign (U+26A0 U+FE0E), as the command notes use it.
const QString kWarn = QStringLiteral("\u26A0\uFE0E");
const QString kNmapOff = QStringLiteral("Example Nmap prompts \u2014 ") + kWarn + QStringLiteral(" Nmap MCP server disabled");
const QString kCodeScanOff =
    QStringLiteral("Example Semgrep prompts \u2014 ") + kWarn + QStringLiteral(" Code Scan MCP server disabled");

const QStringList kIds{QStringLiteral("/status"), QStringLiteral("/update"), QStringLiteral("/nmap"),
                       QStringLiteral("/codescan"), QStringLiteral("/clear"), QStringLiteral("/reset"),
                       QStringLiteral("/exit"), QStringLiteral("/help")};
const QStringList kSummaries{
    QStringLiteral("Health check \u2014 gateway, OpenRouter, guardrails, Nmap, code scan, MCP, latest release"),
    QStringLiteral("Check for a newer QELT release and install it"),
    QStringLiteral("Example Nmap prompts \u2014 port, host, and vuln scans"),
    QStringLiteral("Example Semgrep prompts \u2014 scan a path or inline code"),
    QStringLiteral("Clear the current chat transcript"),
    QStringLiteral("Delete ALL sessions and Learning entries (asks to confirm)"),
    QStringLiteral("Quit QELT"),
    QStringLiteral("Show the list of commands"),
};

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray replyBody(const QString &text)
{
    return FakeGateway::sse("token", compact({{QStringLiteral("content"), text}}))
        + FakeGateway::sse("done", compact({{QStringLiteral("model"), QStringLiteral("acme/replier")},
                                            {QStringLiteral("session_id"), QString()},
                                            {QStringLiteral("cached"), false},
                                            {QStringLiteral("cost_usd"), 0.001},
                                            {QStringLiteral("input_tokens"), 10},
                                            {QStringLiteral("output_tokens"), 5}}));
}

QJsonObject healthyBody()
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("gateway"), QStringLiteral("ready")},
            {QStringLiteral("chat_provider"), QStringLiteral("openrouter")}};
}

QList<SlashCommand> commands(const QStringList &ids, const QStringList &summaries)
{
    QList<SlashCommand> list;
    for (qsizetype i = 0; i < ids.size(); ++i)
        list.append(SlashCommand{ids.at(i), summaries.at(i)});
    return list;
}

QStringList idsOf(const QList<SlashCommand> &list)
{
    QStringList ids;
    for (const SlashCommand &command : list)
        ids.append(command.id);
    return ids;
}

// The stops of the managers and the quit request, in order.
QString quitTrail(const QStringList &log)
{
    QStringList trail;
    for (const QString &entry : log) {
        if (entry.endsWith(QStringLiteral(".stop")) || entry == u"app.requestQuit")
            trail.append(entry);
    }
    return trail.join(u',');
}

MCPServerConfig preset(const QString &presetId, bool enabled)
{
    MCPServerConfig server;
    server.name = presetId;
    server.presetId = presetId;
    server.url = QStringLiteral("http://127.0.0.1:9/mcp");
    server.enabled = enabled;
    return server;
}

// MCP use and the two managed presets, as the preferences leave them.
void setManagedServers(AppState &state, bool mcpOn, bool nmapOn, bool codeScanOn)
{
    state.mcpEnabled = mcpOn;
    state.mcpServers = QList<MCPServerConfig>{preset(QStringLiteral("nmap-local"), nmapOn),
                                              preset(QStringLiteral("codescan-local"), codeScanOn)};
}

QString helpText(bool nmapOn, bool codeScanOn)
{
    QStringList summaries = kSummaries;
    if (!nmapOn)
        summaries[2] = kNmapOff;
    if (!codeScanOn)
        summaries[3] = kCodeScanOff;
    QString text = QStringLiteral("**QELT commands**\n\n");
    for (qsizetype i = 0; i < kIds.size(); ++i)
        text += QStringLiteral("- `") + kIds.at(i) + QStringLiteral("` \u2014 ") + summaries.at(i) + u'\n';
    return text
        + QStringLiteral("\nTip: type `/` for the command menu, or press \u2191 / \u2193 in the prompt box to recall "
                         "recent prompts (last 10).");
}

QString nmapNote(bool enabled)
{
    QString text = QStringLiteral("**Nmap MCP \u2014 example prompts**\n\n");
    if (!enabled)
        text += kWarn
                + QStringLiteral(" The Nmap MCP server is currently **disabled**. Enable **Nmap Scanner (local)** in "
                                 "Preferences \u2192 MCP (and turn on **Use MCP servers**) before running these.\n\n");
    return text
        + QStringLiteral("- use nmap mcp to scan tcp ports 1-100 on scanme.example.com\n"
                         "- use nmap mcp to do a quick scan of scanme.nmap.org\n"
                         "- use nmap mcp to scan host 192.0.2.10\n"
                         "- use nmap mcp to run a vuln scan on 127.0.0.1\n"
                         "- use nmap mcp to do a service/version scan of www.example.com on ports 80,443\n"
                         "\n"
                         "Copy one into the prompt box (edit the target) and send it.");
}

QString codeScanNote(bool enabled)
{
    QString text = QStringLiteral("**Code Scanner (Semgrep) MCP \u2014 example prompts**\n\n");
    if (!enabled)
        text += kWarn
                + QStringLiteral(" The Code Scan MCP server is currently **disabled**. Enable **Code Scanner "
                                 "(Semgrep, local)** in Preferences \u2192 MCP (and turn on **Use MCP servers**) "
                                 "before running these.\n\n");
    return text
        + QStringLiteral("- use the code scanner to run a security check on /path/to/project\n"
                         "- use semgrep mcp to scan this file: /path/to/app.py\n"
                         "- use the code scanner with the p/owasp-top-ten ruleset on /path/to/src\n"
                         "- use semgrep mcp to scan this code for vulnerabilities (filename app.py):\n"
                         "    ```python\n"
                         "    def run(x):\n"
                         "        return eval(x)\n"
                         "    ```\n"
                         "- use the code scanner with a custom rule to flag eval() calls in the snippet above\n"
                         "\n"
                         "Provide a path, or paste inline code with a filename so the language is detected.");
}

// A started state on a healthy fake gateway with one selected session that
// holds an exchange, whose draft counts as analysed.
struct Rig
{
    AppStateHarness harness;
    std::unique_ptr<AppState> state;
    ChatSession session;

    explicit Rig(const QStringList &storedHistory = {})
    {
        harness.recordQuit = true;
        if (!storedHistory.isEmpty() && !harness.settings().setStringArray(kHistoryKey, storedHistory))
            qFatal("could not store the prompt history");
        harness.gateway.replyJson("GET", "/health", 200, healthyBody());
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
        state = harness.make();
        session = ChatSession::fresh();
        session.title = QStringLiteral("Monads");
        session.messages = {ChatMessage{QUuid::createUuid(), Role::user, QStringLiteral("What is a monad?")},
                            ChatMessage{QUuid::createUuid(), Role::assistant, QStringLiteral("A way to chain steps.")}};
        state->sessions = QList<ChatSession>{session};
        state->selectedSessionID = session.id;
        markAnalysed();
        harness.gateway.clearRequests();
        harness.log->clear();
    }

    FakeGateway &gateway() { return harness.gateway; }

    // The gateway takes an upload of the selected session: from then on it
    // holds the chat, and a clear empties its copy there.
    void uploadSelected()
    {
        harness.gateway.replyJson("PUT", "/v1/sessions", 200, QJsonObject{});
        QCoro::waitFor(state->persistSelectedSession());
        harness.gateway.clearRequests();
    }

    void markAnalysed()
    {
        PreviewResponse analysis;
        analysis.recommendedModel = QStringLiteral("acme/recommended");
        state->preview = analysis;
        state->analysisStatus = AnalysisStatus::ready();
    }

    ChatSession current() const
    {
        for (const ChatSession &s : state->sessions()) {
            if (s.id == session.id)
                return s;
        }
        return {};
    }

    QStringList transcript() const
    {
        QStringList lines;
        for (const ChatMessage &m : current().messages)
            lines.append(ChatMessage::roleString(m.role) + QStringLiteral(": ") + m.content);
        return lines;
    }

    QString lastContent() const
    {
        const auto messages = current().messages;
        return messages.isEmpty() ? QString() : messages.last().content;
    }

    QStringList storedHistory() const
    {
        return UserDefaults(harness.settingsPath()).stringArray(kHistoryKey).value_or(QStringList{QStringLiteral("<none>")});
    }

    // The typing path of the input bar.
    void type(const QString &text) { state->editDraftFromTyping(text); }
};

} // namespace

class TestAppStateCommands : public QObject
{
    Q_OBJECT

private slots:
    // --- prompt history ---------------------------------------------------------------------------

    void recordingTrimsSkipsRepeatsAndKeepsTen()
    {
        Rig rig;
        rig.state->recordPromptHistory(QStringLiteral("  \n first prompt \t\n"));
        QCOMPARE(rig.state->promptHistory(), QStringList{QStringLiteral("first prompt")});
        QCOMPARE(rig.storedHistory(), QStringList{QStringLiteral("first prompt")});

        // The same text again, or nothing but blanks, adds nothing.
        rig.state->recordPromptHistory(QStringLiteral("first prompt\n"));
        rig.state->recordPromptHistory(QStringLiteral(" \n\t "));
        rig.state->recordPromptHistory(QString());
        QCOMPARE(rig.state->promptHistory(), QStringList{QStringLiteral("first prompt")});

        // A repeat that is not the newest entry is recorded again.
        rig.state->recordPromptHistory(QStringLiteral("second prompt"));
        rig.state->recordPromptHistory(QStringLiteral("first prompt"));
        QCOMPARE(rig.state->promptHistory(), (QStringList{QStringLiteral("first prompt"), QStringLiteral("second prompt"),
                                                          QStringLiteral("first prompt")}));

        QStringList expected;
        for (int i = 1; i <= 11; ++i) {
            rig.state->recordPromptHistory(QStringLiteral("prompt %1").arg(i));
            expected.append(QStringLiteral("prompt %1").arg(i));
        }
        expected = expected.mid(1);
        QCOMPARE(rig.state->promptHistory(), expected);
        QCOMPARE(rig.storedHistory(), expected);
    }

    // A pasted megabyte keeps only its beginning in the history and its file.
    void aLongEntryIsStoredBounded()
    {
        Rig rig;
        const QString big = QStringLiteral("log line 0123456789\n").repeated(50'000).left(1 << 20);
        rig.state->recordPromptHistory(big);
        const QString kept = big.left(24'000).trimmed();
        QCOMPARE(rig.state->promptHistory(), QStringList{kept});
        QCOMPARE(rig.storedHistory(), QStringList{kept});

        // The same paste again is a repeat of the newest entry.
        rig.state->recordPromptHistory(big);
        QCOMPARE(rig.state->promptHistory().size(), 1);
    }

    // A stored history longer than ten is read as it is; the next recording trims it to ten.
    // A stored history longer than ten is read as its last ten, and the
    // next recording keeps ten.
    void longStoredHistoryIsTrimmedWhenRead()
    {
        QStringList stored;
        for (int i = 1; i <= 12; ++i)
            stored.append(QStringLiteral("old %1").arg(i));
        Rig rig(stored);
        QCOMPARE(rig.state->promptHistory(), stored.mid(2));

        rig.state->recordPromptHistory(QStringLiteral("new one"));
        const QStringList expected = stored.mid(3) + QStringList{QStringLiteral("new one")};
        QCOMPARE(rig.state->promptHistory(), expected);
        QCOMPARE(rig.storedHistory(), expected);
    }

    void recallStepsThroughTheHistoryAndRestoresTheStash()
    {
        Rig rig;
        QCOMPARE(rig.state->recallPreviousPrompt(), false); // empty history
        QCOMPARE(rig.state->recallNextPrompt(), false);

        rig.state->promptHistory = QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};
        rig.type(QStringLiteral("half typed"));
        quint64 revision = rig.state->draftRevision();
        QCOMPARE(rig.state->recallNextPrompt(), false); // not stepping
        QCOMPARE(rig.state->draft, QStringLiteral("half typed"));

        const auto step = [&](bool up, const QString &shown, std::optional<int> index) {
            const bool handled = up ? rig.state->recallPreviousPrompt() : rig.state->recallNextPrompt();
            QVERIFY(handled);
            QCOMPARE(rig.state->draft, shown);
            QCOMPARE(rig.state->historyNavIndex, index);
        };
        step(true, QStringLiteral("gamma"), 2);
        QCOMPARE(rig.state->historyStash, QStringLiteral("half typed"));
        QCOMPARE(rig.state->draftRevision(), ++revision);
        step(true, QStringLiteral("beta"), 1);
        step(true, QStringLiteral("alpha"), 0);
        revision = rig.state->draftRevision();
        step(true, QStringLiteral("alpha"), 0); // the oldest stays
        QCOMPARE(rig.state->draftRevision(), revision);
        step(false, QStringLiteral("beta"), 1);
        step(false, QStringLiteral("gamma"), 2);
        step(false, QStringLiteral("half typed"), std::nullopt);
        QCOMPARE(rig.state->historyStash, QString());
        QCOMPARE(rig.state->recallNextPrompt(), false);
        QCOMPARE(rig.state->draft, QStringLiteral("half typed"));

        // Recording a prompt while stepping ends the stepping without restoring anything.
        step(true, QStringLiteral("gamma"), 2);
        rig.state->recordPromptHistory(QStringLiteral("gamma"));
        QCOMPARE(rig.state->historyNavIndex, std::nullopt);
        QCOMPARE(rig.state->historyStash, QString());
        QCOMPARE(rig.state->draft, QStringLiteral("gamma"));
    }

    // A draft equal to the newest entry: stepping in changes no text and so no revision.
    void recallOfTheSameTextKeepsTheRevision()
    {
        Rig rig;
        rig.state->promptHistory = QStringList{QStringLiteral("alpha"), QStringLiteral("beta")};
        rig.type(QStringLiteral("beta"));
        const quint64 revision = rig.state->draftRevision();
        QVERIFY(rig.state->recallPreviousPrompt());
        QCOMPARE(rig.state->historyNavIndex, std::optional<int>(1));
        QCOMPARE(rig.state->draftRevision(), revision);
    }

    void anEditEndsStepping_data()
    {
        QTest::addColumn<QString>("edited");
        QTest::addColumn<bool>("stillStepping");
        QTest::newRow("a changed entry") << "beta!" << false;
        QTest::newRow("the entry itself") << "beta" << true;
        QTest::newRow("the stashed text") << "half typed" << true;
        QTest::newRow("emptied") << "" << false;
    }
    void anEditEndsStepping()
    {
        QFETCH(QString, edited);
        QFETCH(bool, stillStepping);
        Rig rig;
        rig.state->promptHistory = QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};
        rig.type(QStringLiteral("half typed"));
        QVERIFY(rig.state->recallPreviousPrompt());
        QVERIFY(rig.state->recallPreviousPrompt()); // shows "beta"

        rig.type(edited);
        QCOMPARE(rig.state->draft, edited);
        if (stillStepping) {
            QCOMPARE(rig.state->historyNavIndex, std::optional<int>(1));
            QCOMPARE(rig.state->historyStash, QStringLiteral("half typed"));
        } else {
            QCOMPARE(rig.state->historyNavIndex, std::nullopt);
            QCOMPARE(rig.state->historyStash, QString());
            QCOMPARE(rig.state->recallNextPrompt(), false);
            QCOMPARE(rig.state->draft, edited);
            // Up starts again from the newest entry, stashing the edit.
            QVERIFY(rig.state->recallPreviousPrompt());
            QCOMPARE(rig.state->draft, QStringLiteral("gamma"));
            QCOMPARE(rig.state->historyStash, edited);
        }
    }

    // Each step sees what the one before it left: browsing has ended when
    // the palette reopens, and the palette is open when the countdown starts.
    void typingRunsItsStepsInOrder()
    {
        Rig rig;
        AppState &state = *rig.state;
        state.promptHistory = QStringList{QStringLiteral("Explain monads")};
        QVERIFY(state.recallPreviousPrompt());
        state.slashMenuDismissed = true;
        QStringList steps;
        QObject::connect(&state, &AppState::draftChanged, &state, [&] {
            if (!state.slashMenuDismissed() && !steps.join(u'|').contains(u"palette"))
                steps.append(QStringLiteral("palette: browsing %1, analysing %2")
                                 .arg(state.historyNavIndex ? u"on" : u"off",
                                      state.analysisStatus().kind == AnalysisStatus::Kind::analysing ? u"yes" : u"no"));
        });
        QObject::connect(&state, &AppState::analysisChanged, &state, [&] {
            if (state.analysisStatus().kind == AnalysisStatus::Kind::analysing && !steps.join(u'|').contains(u"countdown"))
                steps.append(QStringLiteral("countdown: palette dismissed %1, draft %2")
                                 .arg(state.slashMenuDismissed() ? u"yes" : u"no", state.draft));
        });

        state.editDraftFromTyping(QStringLiteral("Explain monads!"));
        QCOMPARE(steps, (QStringList{QStringLiteral("palette: browsing off, analysing no"),
                                     QStringLiteral("countdown: palette dismissed no, draft Explain monads!")}));
        QCOMPARE(state.draft, QStringLiteral("Explain monads!"));
        // The countdown ends in an analysis of the typed text.
        QTRY_VERIFY_WITH_TIMEOUT(rig.harness.log->contains(QStringLiteral("POST /v1/preview")), 10000);
        const auto asked = requestsTo(rig.gateway(), "POST", "/v1/preview");
        QVERIFY(!asked.isEmpty());
        QVERIFY(asked.last().body.contains("Explain monads!"));
    }

    void typingTheDraftItselfDoesNothing()
    {
        Rig rig;
        AppState &state = *rig.state;
        state.promptHistory = QStringList{QStringLiteral("Explain monads")};
        QVERIFY(state.recallPreviousPrompt());
        state.slashMenuDismissed = true;
        QSignalSpy draft(&state, &AppState::draftChanged);
        QSignalSpy analysis(&state, &AppState::analysisChanged);

        state.editDraftFromTyping(QStringLiteral("Explain monads"));
        QCOMPARE(draft.size(), 0);
        QCOMPARE(analysis.size(), 0);
        QVERIFY(state.historyNavIndex.has_value());
        QCOMPARE(state.slashMenuDismissed(), true);
    }

    void reusePrompt_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("draft");
        QTest::newRow("prompt and files") << "  Explain this chart \n\n[Attached: chart.png, data.csv]"
                                          << "Explain this chart";
        QTest::newRow("first suffix wins") << "Compare them\n\n[Attached: a.txt]\n\n[Attached: b.txt]"
                                           << "Compare them";
        QTest::newRow("plain prompt, trimmed") << "\n  Summarise the thread \t" << "Summarise the thread";
        QTest::newRow("a paragraph break is kept") << "First part\n\nsecond part" << "First part\n\nsecond part";
        QTest::newRow("mention without the break") << "Read [Attached: notes] again" << "Read [Attached: notes] again";
        QTest::newRow("files only") << "[Attached: chart.png]" << "";
        QTest::newRow("files only, after blanks") << "  \n\n[Attached: chart.png]" << "";
        QTest::newRow("suffix with nothing before") << "\n\n[Attached: chart.png]" << "";
    }
    void reusePrompt()
    {
        QFETCH(QString, message);
        QFETCH(QString, draft);
        Rig rig;
        std::shared_ptr<QList<FakeGateway::Responder>> previews = std::make_shared<QList<FakeGateway::Responder>>();
        rig.gateway().on("POST", "/v1/preview",
                         [previews](const FakeGateway::Request &, FakeGateway::Responder &r) { previews->append(r); });
        rig.type(QStringLiteral("something else"));
        rig.markAnalysed();
        rig.state->showIntelligencePanel = true;
        const quint64 revision = rig.state->draftRevision();

        rig.state->reusePrompt(message);
        QCOMPARE(rig.state->draft, draft);
        QCOMPARE(rig.state->draftRevision(), revision + 1);
        if (draft.isEmpty()) {
            // Nothing to analyse: the old analysis goes.
            QCOMPARE(rig.state->preview(), std::nullopt);
            QCOMPARE(rig.state->analysisStatus(), AnalysisStatus::idle());
            QCOMPARE(rig.state->showIntelligencePanel(), false);
        } else {
            QCOMPARE(rig.state->analysisStatus().kind, AnalysisStatus::Kind::analysing);
            QTRY_COMPARE_WITH_TIMEOUT(previews->size(), 1, kWait);
            const auto sent = requestsTo(rig.gateway(), "POST", "/v1/preview");
            QCOMPARE(sent.last().json().toObject().value(QStringLiteral("prompt")).toString(), draft);
        }
    }

    // The same text again changes no revision but is analysed anew.
    void reusingTheDraftItselfStillSchedulesAnAnalysis()
    {
        Rig rig;
        rig.type(QStringLiteral("Explain this chart"));
        rig.state->analysisStatus = AnalysisStatus::idle();
        rig.state->preview = std::nullopt;
        const quint64 revision = rig.state->draftRevision();
        rig.state->reusePrompt(QStringLiteral("Explain this chart\n\n[Attached: chart.png]"));
        QCOMPARE(rig.state->draftRevision(), revision);
        QCOMPARE(rig.state->analysisStatus().kind, AnalysisStatus::Kind::analysing);
    }

    // --- the command table and the menu -------------------------------------------------------------

    void commandTable()
    {
        QCOMPARE(AppState::slashCommands(), commands(kIds, kSummaries));
    }

    void paletteRewritesTheManagedServerRows_data()
    {
        QTest::addColumn<bool>("mcpOn");
        QTest::addColumn<bool>("nmapOn");
        QTest::addColumn<bool>("codeScanOn");
        QTest::addColumn<bool>("nmapShown");
        QTest::addColumn<bool>("codeScanShown");
        QTest::newRow("MCP off, presets on") << false << true << true << false << false;
        QTest::newRow("both on") << true << true << true << true << true;
        QTest::newRow("only Nmap on") << true << true << false << true << false;
        QTest::newRow("only Code Scan on") << true << false << true << false << true;
        QTest::newRow("both presets off") << true << false << false << false << false;
    }
    void paletteRewritesTheManagedServerRows()
    {
        QFETCH(bool, mcpOn);
        QFETCH(bool, nmapOn);
        QFETCH(bool, codeScanOn);
        QFETCH(bool, nmapShown);
        QFETCH(bool, codeScanShown);
        Rig rig;
        setManagedServers(*rig.state, mcpOn, nmapOn, codeScanOn);
        rig.type(QStringLiteral("/"));
        QStringList summaries = kSummaries;
        if (!nmapShown)
            summaries[2] = kNmapOff;
        if (!codeScanShown)
            summaries[3] = kCodeScanOff;
        QCOMPARE(rig.state->filteredSlashCommands(), commands(kIds, summaries));
        // The table itself never changes.
        QCOMPARE(AppState::slashCommands(), commands(kIds, kSummaries));
    }

    // Only the first entry of a preset counts.
    void paletteLooksAtTheFirstPresetEntry()
    {
        Rig rig;
        rig.state->mcpEnabled = true;
        rig.state->mcpServers = QList<MCPServerConfig>{preset(QStringLiteral("nmap-local"), false),
                                                       preset(QStringLiteral("nmap-local"), true)};
        rig.type(QStringLiteral("/nm"));
        QCOMPARE(rig.state->filteredSlashCommands(), (QList<SlashCommand>{{QStringLiteral("/nmap"), kNmapOff}}));
    }

    void menuFilter_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("a lone slash") << "/" << kIds;
        QTest::newRow("/c") << "/c" << QStringList{"/codescan", "/clear"};
        QTest::newRow("/C") << "/C" << QStringList{"/codescan", "/clear"};
        QTest::newRow("/cL") << "/cL" << QStringList{"/clear"};
        QTest::newRow("a whole id") << "/exit" << QStringList{"/exit"};
        QTest::newRow("/u") << "/u" << QStringList{"/update"};
        QTest::newRow("an alias is no row") << "/cls" << QStringList{};
        QTest::newRow("/?") << "/?" << QStringList{};
        QTest::newRow("past an id") << "/clearx" << QStringList{};
        QTest::newRow("trailing space") << "/clear " << QStringList{};
        QTest::newRow("a further word") << "/clear x" << QStringList{};
        QTest::newRow("a line break") << "/c\n" << QStringList{};
        QTest::newRow("a tab is no separator") << "/c\t" << QStringList{};
        QTest::newRow("leading blank") << " /c" << QStringList{};
        QTest::newRow("no slash") << "clear" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void menuFilter()
    {
        QFETCH(QString, draft);
        QFETCH(QStringList, ids);
        Rig rig;
        rig.type(draft);
        QCOMPARE(idsOf(rig.state->filteredSlashCommands()), ids);
    }

    void editsReopenTheMenuAndKeepTheHighlightInside()
    {
        Rig rig;
        rig.type(QStringLiteral("/"));
        rig.state->slashMenuIndex = 5;
        rig.state->slashMenuDismissed = true;

        rig.type(QStringLiteral("/c")); // two rows: 5 is outside
        QCOMPARE(rig.state->slashMenuDismissed(), false);
        QCOMPARE(rig.state->slashMenuIndex(), 0);

        rig.state->slashMenuIndex = 1;
        rig.type(QStringLiteral("/C"));
        QCOMPARE(rig.state->slashMenuIndex(), 1);

        // With no rows the highlight is left where it was.
        rig.state->slashMenuIndex = 4;
        rig.state->slashMenuDismissed = true;
        rig.type(QStringLiteral("/c x"));
        QCOMPARE(rig.state->slashMenuIndex(), 4);
        QCOMPARE(rig.state->slashMenuDismissed(), false);
    }

    void menuMoveIsClamped_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("index");
        QTest::newRow("down") << "/" << 0 << 1 << 1;
        QTest::newRow("down several") << "/" << 2 << 3 << 5;
        QTest::newRow("below the last row") << "/" << 7 << 1 << 7;
        QTest::newRow("far below") << "/" << 3 << 100 << 7;
        QTest::newRow("above the first row") << "/" << 0 << -1 << 0;
        QTest::newRow("far above") << "/c" << 1 << -50 << 0;
        QTest::newRow("two rows, no wrap") << "/c" << 1 << 1 << 1;
        QTest::newRow("no rows: untouched") << "hello" << 2 << 1 << 2;
    }
    void menuMoveIsClamped()
    {
        QFETCH(QString, draft);
        QFETCH(int, start);
        QFETCH(int, step);
        QFETCH(int, index);
        Rig rig;
        rig.state->draft = draft;
        rig.state->slashMenuIndex = start;
        rig.state->slashMenuMove(step);
        QCOMPARE(rig.state->slashMenuIndex(), index);
    }

    void insertPutsTheIdAndASpace()
    {
        Rig rig;
        rig.type(QStringLiteral("/C"));
        rig.state->slashMenuMove(1);
        const quint64 revision = rig.state->draftRevision();
        rig.state->insertSelectedSlash();
        QCOMPARE(rig.state->draft, QStringLiteral("/clear "));
        QCOMPARE(rig.state->draftRevision(), revision + 1);
        QCOMPARE(rig.state->slashMenuIndex(), 0);
        QVERIFY(rig.state->filteredSlashCommands().isEmpty()); // the menu closes
        QCOMPARE(rig.transcript().size(), 2);                  // nothing ran

        // Without rows nothing happens.
        rig.state->slashMenuIndex = 3;
        rig.state->insertSelectedSlash();
        QCOMPARE(rig.state->draft, QStringLiteral("/clear "));
        QCOMPARE(rig.state->slashMenuIndex(), 3);
    }

    void executeRunsTheHighlightedCommand()
    {
        Rig rig;
        rig.type(QStringLiteral("/c"));
        rig.state->slashMenuMove(1); // "/clear"
        rig.state->slashMenuDismissed = true;
        const quint64 revision = rig.state->draftRevision();
        rig.state->executeSelectedSlash();
        QCOMPARE(rig.state->draft, QString());
        QCOMPARE(rig.state->draftRevision(), revision + 1); // cleared once
        QCOMPARE(rig.state->slashMenuIndex(), 0);
        QCOMPARE(rig.state->slashMenuDismissed(), false);
        QCOMPARE(rig.transcript(), QStringList());
        QCOMPARE(rig.state->promptHistory(), QStringList{QStringLiteral("/clear")});

        rig.type(QStringLiteral("/hel"));
        rig.state->executeSelectedSlash();
        QCOMPARE(rig.state->draft, QString());
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("assistant: ") + helpText(false, false)});

        // Out of range: nothing at all.
        rig.type(QStringLiteral("/zzz"));
        rig.state->slashMenuIndex = 0;
        rig.state->executeSelectedSlash();
        QCOMPARE(rig.state->draft, QStringLiteral("/zzz"));
        QCOMPARE(rig.transcript().size(), 1);
        QCOMPARE(rig.state->promptHistory(), (QStringList{QStringLiteral("/clear"), QStringLiteral("/help")}));
    }

    // A clicked palette row runs that row, whichever was highlighted.
    void clickedRowRunsThatRow()
    {
        Rig rig;
        rig.type(QStringLiteral("/c"));
        QCOMPARE(idsOf(rig.state->filteredSlashCommands()),
                 (QStringList{QStringLiteral("/codescan"), QStringLiteral("/clear")}));
        rig.state->executeSlashRow(1);
        QCOMPARE(rig.state->draft, QString());
        QCOMPARE(rig.state->slashMenuIndex(), 0);
        QCOMPARE(rig.transcript(), QStringList());
        QCOMPARE(rig.state->promptHistory(), QStringList{QStringLiteral("/clear")});
    }

    // The toolbar's Quit: the quit work, then the application is asked to end.
    void quittingShutsDownThenAsksTheApplication()
    {
        Rig rig;
        rig.state->quitApplication();
        QCOMPARE(quitTrail(*rig.harness.log), QStringLiteral("nmap.stop,codescan.stop,gateway.stop,app.requestQuit"));
    }

    // --- the command handler -----------------------------------------------------------------------------

    // What is no command goes out as an ordinary prompt.
    void notACommandIsSentAsAPrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("extra letters") << "/statusx";
        QTest::newRow("punctuation") << "/status:";
        QTest::newRow("a lone slash") << "/";
        QTest::newRow("tab after the word") << "/status\tnow";
        QTest::newRow("line break after the word") << "/clear\nplease";
        QTest::newRow("unknown word") << "/summarise this";
        QTest::newRow("alias with letters") << "/cls2";
    }
    void notACommandIsSentAsAPrompt()
    {
        QFETCH(QString, typed);
        Rig rig;
        rig.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, {{replyBody(QStringLiteral("Okay.")), 0}}));
        rig.state->promptHistory = QStringList{QStringLiteral("earlier")};
        rig.type(typed);
        const quint64 revision = rig.state->draftRevision();

        QCOMPARE(rig.state->handleSlashCommand(typed), false);
        QCOMPARE(rig.state->draft, typed);
        QCOMPARE(rig.state->draftRevision(), revision);
        QCOMPARE(rig.state->promptHistory(), QStringList{QStringLiteral("earlier")});
        QCOMPARE(rig.transcript().size(), 2);

        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        const auto streams = requestsTo(rig.gateway(), "POST", "/v1/chat/stream");
        QCOMPARE(streams.size(), 1);
        const QJsonArray messages = streams.first().json().toObject().value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.last().toObject().value(QStringLiteral("content")).toString(), typed);
        QCOMPARE(rig.transcript().size(), 4);
        QCOMPARE(rig.transcript().at(2), QStringLiteral("user: ") + typed);
        QVERIFY(rig.transcript().at(3).startsWith(QStringLiteral("assistant: Okay.")));
        QCOMPARE(rig.state->promptHistory(), (QStringList{QStringLiteral("earlier"), typed}));
    }

    // Each command word and alias, in any letter case, with blanks and a
    // further word: the whole trimmed text is recorded, the draft is cleared
    // and nothing reaches the chat stream.
    void commandsAndAliases_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");
        QTest::newRow("/help") << "/help" << "help";
        QTest::newRow("/?") << "/?" << "help";
        QTest::newRow("/HELP me") << "  /HELP me  " << "help";
        QTest::newRow("/nmap") << "/nmap" << "nmap";
        QTest::newRow("/Nmap targets") << "/Nmap  targets" << "nmap";
        QTest::newRow("/codescan") << "/codescan" << "codescan";
        QTest::newRow("/code") << "/code" << "codescan";
        QTest::newRow("/clear") << "/clear" << "clear";
        QTest::newRow("/cls") << "/CLS" << "clear";
        QTest::newRow("/clear all of it") << "\t/clear all of it\n" << "clear";
        QTest::newRow("/reset") << "/reset" << "reset";
        QTest::newRow("/reset now") << "/Reset now" << "reset";
        QTest::newRow("/exit") << "/exit" << "exit";
        QTest::newRow("/quit") << "/quit" << "exit";
        QTest::newRow("/status") << "/status" << "status";
        QTest::newRow("/health") << "/health" << "status";
        QTest::newRow("/STATUS now") << "  /STATUS now " << "status";
        QTest::newRow("/update") << "/update" << "update";
        QTest::newRow("/upgrade") << "/UPGRADE please" << "update";
    }
    void commandsAndAliases()
    {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        Rig rig;
        rig.state->promptHistory = QStringList{QStringLiteral("earlier")};
        rig.type(typed);
        const quint64 revision = rig.state->draftRevision();
        const QStringList before = rig.transcript();

        rig.state->send();
        QCOMPARE(rig.state->draft, QString());
        QCOMPARE(rig.state->draftRevision(), revision + 1);
        QCOMPARE(rig.state->promptHistory(), (QStringList{QStringLiteral("earlier"), typed.trimmed()}));
        QCOMPARE(rig.state->isSending(), false);

        if (action == u"help") {
            QCOMPARE(rig.transcript(), before + QStringList{QStringLiteral("assistant: ") + helpText(false, false)});
        } else if (action == u"nmap") {
            QCOMPARE(rig.transcript(), before + QStringList{QStringLiteral("assistant: ") + nmapNote(false)});
        } else if (action == u"codescan") {
            QCOMPARE(rig.transcript(), before + QStringList{QStringLiteral("assistant: ") + codeScanNote(false)});
        } else if (action == u"clear") {
            QCOMPARE(rig.transcript(), QStringList());
        } else if (action == u"reset") {
            QCOMPARE(rig.state->showResetConfirmation(), true);
            QCOMPARE(rig.transcript(), before); // deletes nothing by itself
            QCOMPARE(rig.state->sessions().size(), 1);
        } else if (action == u"exit") {
            // Shut down (the managers stopped), then asked to quit.
            QCOMPARE(quitTrail(*rig.harness.log), QStringLiteral("nmap.stop,codescan.stop,gateway.stop,app.requestQuit"));
        } else if (action == u"status") {
            QTRY_VERIFY_WITH_TIMEOUT(rig.lastContent().startsWith(QStringLiteral("### QELT status\n")), kWait);
            QVERIFY(!requestsTo(rig.gateway(), "GET", "/health").isEmpty());
        } else if (action == u"update") {
            QTRY_VERIFY_WITH_TIMEOUT(rig.lastContent().startsWith(QStringLiteral("**QELT update**\n\n")), kWait);
        } else {
            QFAIL("unknown action");
        }
        if (action != u"exit")
            QVERIFY(!rig.harness.log->contains(QStringLiteral("app.requestQuit")));
        if (action != u"reset")
            QCOMPARE(rig.state->showResetConfirmation(), false);
        QTest::qWait(50); // a stray send would have begun by now
        QVERIFY(requestsTo(rig.gateway(), "POST", "/v1/chat/stream").isEmpty());
        QVERIFY(requestsTo(rig.gateway(), "DELETE", "/v1/sessions").isEmpty());
    }

    // The handler answers before the slow commands have done anything.
    void statusAndUpdateRunLater()
    {
        Rig rig;
        QCOMPARE(rig.state->handleSlashCommand(QStringLiteral("/status")), true);
        QCOMPARE(rig.state->handleSlashCommand(QStringLiteral("/update")), true);
        QCOMPARE(rig.transcript().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcript().size(), 4, kWait);
    }

    void notesFollowTheManagedServers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("mcpOn");
        QTest::addColumn<bool>("nmapOn");
        QTest::addColumn<bool>("codeScanOn");
        QTest::addColumn<QString>("note");
        QTest::newRow("help, MCP off") << "/help" << false << true << true << helpText(false, false);
        QTest::newRow("help, both on") << "/help" << true << true << true << helpText(true, true);
        QTest::newRow("help, Code Scan on") << "/help" << true << false << true << helpText(false, true);
        QTest::newRow("nmap, on") << "/nmap" << true << true << false << nmapNote(true);
        QTest::newRow("nmap, preset off") << "/nmap" << true << false << true << nmapNote(false);
        QTest::newRow("nmap, MCP off") << "/nmap" << false << true << true << nmapNote(false);
        QTest::newRow("codescan, on") << "/codescan" << true << false << true << codeScanNote(true);
        QTest::newRow("codescan, preset off") << "/code" << true << true << false << codeScanNote(false);
        QTest::newRow("codescan, MCP off") << "/codescan" << false << true << true << codeScanNote(false);
    }
    void notesFollowTheManagedServers()
    {
        QFETCH(QString, typed);
        QFETCH(bool, mcpOn);
        QFETCH(bool, nmapOn);
        QFETCH(bool, codeScanOn);
        QFETCH(QString, note);
        Rig rig;
        setManagedServers(*rig.state, mcpOn, nmapOn, codeScanOn);
        *rig.harness.clock = rig.harness.clock->addSecs(90);
        const quint64 revision = rig.state->draftRevision();
        QVERIFY(rig.state->handleSlashCommand(typed));
        QCOMPARE(rig.state->draftRevision(), revision); // an empty draft stays as it is
        const ChatSession updated = rig.current();
        QCOMPARE(updated.messages.size(), 3);
        QCOMPARE(updated.messages.last().role, Role::assistant);
        QCOMPARE(updated.messages.last().content, note);
        QCOMPARE(updated.updatedAt, referenceSecondsFrom(*rig.harness.clock));
    }

    // A note with no session selected opens a new one; the old one stays as it was.
    void noteWithoutASessionCreatesOne()
    {
        Rig rig;
        rig.state->selectedSessionID = std::nullopt;
        QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/?")));
        QCOMPARE(rig.state->sessions().size(), 2);
        const ChatSession created = rig.state->sessions().first();
        QCOMPARE(rig.state->selectedSessionID(), std::optional<QUuid>(created.id));
        QVERIFY(created.id != rig.session.id);
        QCOMPARE(created.messages.size(), 1);
        QCOMPARE(created.messages.first().content, helpText(false, false));
        QCOMPARE(rig.current().messages, rig.session.messages);
        // A note alone sends nothing.
        QTest::qWait(50);
        QVERIFY(requestsTo(rig.gateway(), "PUT", "/v1/sessions").isEmpty());
    }

    // --- /clear ---------------------------------------------------------------------------------------

    void clearEmptiesTheSelectedTranscript()
    {
        Rig rig;
        rig.uploadSelected();
        ChatSession other = ChatSession::fresh();
        other.title = QStringLiteral("Other");
        other.messages = {ChatMessage{QUuid::createUuid(), Role::user, QStringLiteral("Unrelated question")}};
        ChatSession selected = rig.current();
        selected.totalCostUsd = 0.42;
        rig.state->sessions = QList<ChatSession>{other, selected};
        rig.state->compareResults = QList<CompareResultDTO>{CompareResultDTO{}};
        rig.state->compareRouteCategory = RouteCategory::coding;
        rig.state->preferredCompareModel = QStringLiteral("acme/best");
        rig.state->showIntelligencePanel = true;
        rig.state->lastError = QStringLiteral("shown before");
        *rig.harness.clock = rig.harness.clock->addSecs(600);
        rig.gateway().replyJson("PUT", "/v1/sessions", 200, QJsonObject{});

        rig.type(QStringLiteral("/clear"));
        rig.state->send();

        const ChatSession cleared = rig.state->sessions().first();
        QCOMPARE(cleared.id, rig.session.id);
        QCOMPARE(cleared.title, QStringLiteral("Monads"));
        QVERIFY(cleared.messages.isEmpty());
        QCOMPARE(cleared.totalCostUsd, 0.0);
        QCOMPARE(cleared.updatedAt, referenceSecondsFrom(*rig.harness.clock));
        QCOMPARE(rig.state->sessions().at(1), other);
        QCOMPARE(rig.state->selectedSessionID(), std::optional<QUuid>(rig.session.id));
        QVERIFY(rig.state->compareResults().isEmpty());
        QCOMPARE(rig.state->compareRouteCategory(), std::nullopt);
        QCOMPARE(rig.state->preferredCompareModel(), std::nullopt);
        QCOMPARE(rig.state->preview(), std::nullopt);
        QCOMPARE(rig.state->showIntelligencePanel(), false);
        QCOMPARE(rig.state->analysisStatus(), AnalysisStatus::idle());
        QCOMPARE(rig.state->lastError(), std::nullopt);

        // The local cache holds the empty transcript, once written on the writer's thread.
        rig.state->finishSessionCacheWrites();
        QFile cache(rig.state->localSessionsURL());
        QVERIFY(cache.open(QIODevice::ReadOnly));
        const QJsonArray stored = QJsonDocument::fromJson(cache.readAll()).object().value(QStringLiteral("sessions")).toArray();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Monads"));
        QVERIFY(stored.at(0).toObject().value(QStringLiteral("messages")).toArray().isEmpty());

        // The gateway's copy is emptied as well.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(rig.gateway(), "PUT", "/v1/sessions").size(), 1, kWait);
        const QJsonObject upsert = requestsTo(rig.gateway(), "PUT", "/v1/sessions").first().json().toObject();
        QCOMPARE(upsert, (QJsonObject{{QStringLiteral("id"), rig.session.id.toString(QUuid::WithoutBraces).toLower()},
                                      {QStringLiteral("title"), QStringLiteral("Monads")},
                                      {QStringLiteral("messages"), QJsonArray()}}));
        // Taken: the clear is no longer remembered.
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->clearedSessionIDs.isEmpty(), kWait);
    }

    void clearOfATombstonedSessionSendsNothing()
    {
        Rig rig;
        rig.state->deletedSessionIDs.insert(rig.session.id);
        QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/cls")));
        QCOMPARE(rig.transcript(), QStringList());
        // A later clear of a live session shows the upsert would have arrived by then.
        ChatSession live = ChatSession::fresh();
        live.messages = {ChatMessage{QUuid::createUuid(), Role::user, QStringLiteral("Keep going")}};
        rig.state->sessions.mutate([&](QList<ChatSession> &list) { list.append(live); });
        rig.state->selectedSessionID = live.id;
        rig.uploadSelected();
        QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/clear")));
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(rig.gateway(), "PUT", "/v1/sessions").size(), 1, kWait);
        QTest::qWait(50);
        const auto puts = requestsTo(rig.gateway(), "PUT", "/v1/sessions");
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().json().toObject().value(QStringLiteral("id")).toString(),
                 live.id.toString(QUuid::WithoutBraces).toLower());
    }

    void clearFailingAtTheGatewayIsToldAndRemembered()
    {
        Rig rig;
        rig.uploadSelected();
        rig.gateway().replyJson("PUT", "/v1/sessions", 500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("boom")}});
        QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/clear")));
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(rig.gateway(), "PUT", "/v1/sessions").size(), 1, kWait);
        // Told once: the gateway's copy still holds the transcript until a retry takes the empty one.
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->lastError().has_value(), kWait);
        QVERIFY(rig.state->lastError()->contains(QStringLiteral("could not be cleared yet")));
        QCOMPARE(rig.state->clearedSessionIDs, QSet<QUuid>{rig.state->sessions().first().id});
        QCOMPARE(rig.transcript(), QStringList());
        QCOMPARE(rig.state->sessions().size(), 1);
    }

    // A sync that fetched the session before the clear must not bring the
    // old transcript back: not on screen, not in the cache, not to the model
    // with the next prompt, not after a restart.
    void clearDuringASyncStaysCleared_data()
    {
        QTest::addColumn<int>("clearStatus"); // the gateway's answer to the empty copy
        QTest::newRow("the gateway takes the clear") << 200;
        QTest::newRow("the gateway refuses the clear") << 503;
    }
    void clearDuringASyncStaysCleared()
    {
        QFETCH(int, clearStatus);
        Rig rig;
        const QString idText = rig.session.id.toString(QUuid::WithoutBraces).toLower();
        const QByteArray detailPath = "/v1/sessions/" + idText.toLatin1();
        const auto detail = [&](bool old) {
            QJsonArray messages;
            if (old) {
                messages = {QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                        {QStringLiteral("content"), QStringLiteral("What is a monad?")}},
                            QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                        {QStringLiteral("content"), QStringLiteral("A way to chain steps.")}}};
            }
            return QJsonObject{{QStringLiteral("id"), idText},
                               {QStringLiteral("title"), QStringLiteral("Monads")},
                               {QStringLiteral("updated_at"), QStringLiteral("2030-01-01T00:00:00Z")},
                               {QStringLiteral("messages"), messages}};
        };
        rig.gateway().replyJson("GET", "/v1/sessions", 200,
                                QJsonArray{QJsonObject{{QStringLiteral("id"), idText},
                                                       {QStringLiteral("title"), QStringLiteral("Monads")},
                                                       {QStringLiteral("updated_at"), QString()},
                                                       {QStringLiteral("message_count"), 2}}});
        std::optional<FakeGateway::Responder> held;
        rig.gateway().on("GET", detailPath, [&held](const FakeGateway::Request &, FakeGateway::Responder &r) { held = r; });
        // What the gateway holds: the copy it took last.
        QJsonObject stored = detail(true);
        int putStatus = clearStatus;
        rig.gateway().on("PUT", "/v1/sessions", [&](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            if (putStatus == 200) {
                stored = request.json().toObject();
                stored.insert(QStringLiteral("updated_at"), QStringLiteral("2030-01-01T00:00:00Z"));
            }
            r.sendJson(putStatus, QJsonObject{});
        });

        bool synced = false;
        [](AppState *state, bool *done) -> QCoro::Task<> {
            co_await state->loadSessions(1);
            *done = true;
        }(rig.state.get(), &synced);
        QTRY_VERIFY_WITH_TIMEOUT(held.has_value(), kWait);
        QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/clear")));
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(rig.gateway(), "PUT", "/v1/sessions").size(), 1, kWait);
        if (clearStatus != 200)
            QTRY_VERIFY_WITH_TIMEOUT(rig.state->lastError().has_value(), kWait);
        else
            QTRY_VERIFY_WITH_TIMEOUT(rig.state->clearedSessionIDs.isEmpty(), kWait);
        held->sendJson(200, detail(true)); // the copy from before the clear
        QTRY_VERIFY_WITH_TIMEOUT(synced, kWait);

        QCOMPARE(rig.transcript(), QStringList());
        rig.state->finishSessionCacheWrites();
        QFile cache(rig.state->localSessionsURL());
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QVERIFY(!cache.readAll().contains("monad"));

        rig.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, {{replyBody(QStringLiteral("Okay.")), 0}}));
        rig.type(QStringLiteral("Start over"));
        rig.markAnalysed();
        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        const auto streams = requestsTo(rig.gateway(), "POST", "/v1/chat/stream");
        QCOMPARE(streams.size(), 1);
        QVERIFY(!streams.first().body.contains("monad"));
        QCOMPARE(rig.transcript().size(), 2);

        // After a restart, with the gateway holding what it took last.
        rig.state->shutdown();
        rig.state.reset();
        rig.gateway().replyJson("GET", detailPath, 200, stored);
        putStatus = 200;
        rig.state = rig.harness.make();
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->isBootstrapped(), kWait);
        for (const QString &line : rig.transcript())
            QVERIFY2(!line.contains(QStringLiteral("monad")), qPrintable(line));
        QCOMPARE(rig.transcript().size(), 2);
        // The gateway ends with what was said since the clear, and only that.
        QTRY_VERIFY_WITH_TIMEOUT(QJsonDocument(stored).toJson().contains("Start over"), kWait);
        QCOMPARE(stored.value(QStringLiteral("messages")).toArray().size(), 2);
        QVERIFY(!QJsonDocument(stored).toJson().contains("monad"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->clearedSessionIDs.isEmpty(), kWait);
    }

    // An older upload of the session still on its way when the user clears:
    // the empty copy goes after it, and the clear is remembered until then.
    void clearRacingAnOlderUploadGoesAfterIt()
    {
        Rig rig;
        QList<QJsonObject> taken; // what the gateway took, in order
        std::optional<FakeGateway::Responder> held;
        rig.gateway().on("PUT", "/v1/sessions", [&](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            if (!held) {
                held = r; // the older upload hangs
                taken.append(request.json().toObject());
                return;
            }
            taken.append(request.json().toObject());
            r.sendJson(200, QJsonObject{});
        });
        rig.state->persistSelectedSession();
        QTRY_VERIFY_WITH_TIMEOUT(held.has_value(), kWait);

        QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/clear")));
        QTest::qWait(100); // room for an empty copy that must not overtake
        QCOMPARE(taken.size(), 1);
        QVERIFY(rig.state->clearedSessionIDs.contains(rig.session.id));

        held->sendJson(200, QJsonObject{});
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 2, kWait);
        QCOMPARE(taken.at(0).value(QStringLiteral("messages")).toArray().size(), 2);
        QCOMPARE(taken.at(1).value(QStringLiteral("messages")).toArray(), QJsonArray());
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->clearedSessionIDs.isEmpty(), kWait);
    }

    void clearWithoutAListedSelectionOnlyResetsTheView_data()
    {
        QTest::addColumn<bool>("anySelected");
        QTest::newRow("nothing selected") << false;
        QTest::newRow("selection not in the list") << true;
    }
    void clearWithoutAListedSelectionOnlyResetsTheView()
    {
        QFETCH(bool, anySelected);
        Rig rig;
        rig.state->selectedSessionID = anySelected ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt;
        rig.state->showIntelligencePanel = true;
        rig.state->lastError = QStringLiteral("shown before");
        const QList<ChatSession> before = rig.state->sessions();

        rig.state->clearCurrentTranscript();
        QCOMPARE(rig.state->sessions(), before);
        QCOMPARE(rig.state->preview(), std::nullopt);
        QCOMPARE(rig.state->analysisStatus(), AnalysisStatus::idle());
        QCOMPARE(rig.state->showIntelligencePanel(), false);
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QTest::qWait(50);
        QVERIFY(requestsTo(rig.gateway(), "PUT", "/v1/sessions").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAppStateCommands)
#include "tst_appstate_commands.moc"
