#include "foundation/ErrorText.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"
#include "support/TreePaths.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::healthyBody;
using qelt::test::Held;
using qelt::test::requestsTo;
using qelt::test::countOf;
using qelt::test::indexOf;
using qelt::test::hold;
using qelt::test::PhaseLog;
using qelt::test::FakeGateway;
using Role = ChatMessage::Role;
using Status = ExchangeLogEntry::Status;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(qelt::BudgetCaps)

namespace {

constexpr int kWait = 20000;
const QString kDailyTotal = QStringLiteral("qelt.budget.dailyTotalUsd");

QByteArray fixture(const QString &name)
{
    QFile file(qelt::test::fixturesDir(u"/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

QJsonObject fixtureObject(const QString &name)
{
    return QJsonDocument::fromJson(fixture(name)).object();
}

// One answer of a Judge run as the gateway sends it.
QJsonObject result(const QString &model, const QString &content, double cost, qint64 latency, bool cached = false,
                   const QString &suggested = QString(), qint64 input = 100, qint64 output = 50)
{
    QJsonObject object{{QStringLiteral("model"), model},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("cached"), cached},
                       {QStringLiteral("input_tokens"), input},
                       {QStringLiteral("output_tokens"), output},
                       {QStringLiteral("cost_usd"), cost},
                       {QStringLiteral("latency_ms"), latency}};
    if (!suggested.isEmpty())
        object.insert(QStringLiteral("suggested_category"), suggested);
    return object;
}

QJsonObject compareBody(const QJsonArray &results, const QString &category = QStringLiteral("coding"))
{
    return {{QStringLiteral("results"), results},
            {QStringLiteral("session_id"), QStringLiteral("b7e1d2c3-5f6a-4b8c-9d0e-1f2a3b4c5d6e")},
            {QStringLiteral("route_category"), category}};
}

// Session ids of the upserts sent, in order.
QStringList upsertedIds(const FakeGateway &gateway)
{
    QStringList ids;
    for (const auto &request : requestsTo(gateway, "PUT", "/v1/sessions"))
        ids.append(request.json().toObject().value(QStringLiteral("id")).toString());
    return ids;
}

QJsonObject lastPreferBody(const FakeGateway &gateway)
{
    const auto found = requestsTo(gateway, "POST", "/v1/feedback/prefer");
    return found.isEmpty() ? QJsonObject() : found.last().json().toObject();
}

ModelPricingDTO price(const QString &id, double prompt, double completion)
{
    ModelPricingDTO row;
    row.id = id;
    row.source = QStringLiteral("test");
    row.promptPer1k = prompt;
    row.completionPer1k = completion;
    return row;
}

PendingAttachment attachment(const QString &name)
{
    return PendingAttachment{QUuid::createUuid(), name, QStringLiteral("text/plain"), name.toUtf8()};
}

ChatMessage message(Role role, const QString &content)
{
    return ChatMessage{QUuid::createUuid(), role, content};
}

// "user: text" or "assistant: text" into a message.
QList<ChatMessage> messagesFrom(const QStringList &lines)
{
    QList<ChatMessage> messages;
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        const Role role = line.left(colon) == u"user" ? Role::user : Role::assistant;
        messages.append(message(role, line.mid(colon + 2)));
    }
    return messages;
}

// A started state in Judge mode on a healthy fake gateway, with one selected
// empty session; the feedback and learning-store routes answer with fixtures.
struct Rig
{
    AppStateHarness harness;
    std::unique_ptr<AppState> state;
    ChatSession session;

    Rig()
    {
        harness.gateway.replyJson("GET", "/health", 200, healthyBody());
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
        harness.gateway.reply("POST", "/v1/feedback/prefer", 200, fixture(QStringLiteral("prefer_response.json")));
        harness.gateway.reply("GET", "/v1/store/stats", 200, fixture(QStringLiteral("store_stats.json")));
        harness.gateway.reply("GET", "/v1/store/records", 200, fixture(QStringLiteral("store_records.json")));
        harness.gateway.reply("GET", "/v1/preferences", 200, fixture(QStringLiteral("preferences_snapshot.json")));
        state = harness.make();
        session = ChatSession::fresh();
        state->sessions = QList<ChatSession>{session};
        state->selectedSessionID = session.id;
        state->routeMode = RouteMode::compare;
        harness.gateway.clearRequests();
    }

    FakeGateway &gateway() { return harness.gateway; }

    // An analysis of the draft that is finished, so a send needs no new one.
    void markAnalysed()
    {
        state->preview = PreviewResponse{};
        state->analysisStatus = AnalysisStatus::ready();
    }

    void answerCompare(const QJsonObject &body) { gateway().replyJson("POST", "/v1/compare", 200, body); }

    void judge(const QString &prompt)
    {
        markAnalysed();
        state->draft = prompt;
        state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!state->isSending(), kWait);
    }

    void prefer(int index) { QCoro::waitFor(state->preferCompareResult(state->compareResults().at(index))); }

    ChatSession sessionById(const QUuid &id) const
    {
        for (const ChatSession &s : state->sessions()) {
            if (s.id == id)
                return s;
        }
        return {};
    }

    static QStringList linesOf(const ChatSession &s)
    {
        QStringList lines;
        for (const ChatMessage &m : s.messages)
            lines.append(ChatMessage::roleString(m.role) + QStringLiteral(": ") + m.content);
        return lines;
    }

    QStringList transcript() const { return linesOf(sessionById(session.id)); }
};

} // namespace

class TestAppStateJudge : public QObject
{
    Q_OBJECT

private slots:
    // --- the compare run ---------------------------------------------------------------------------

    void compareRunAsksOnceAndShowsEveryAnswer()
    {
        Rig rig;
        const Held compares = hold(rig.gateway(), "POST", "/v1/compare");
        rig.state->temperature = 0.4;
        rig.state->systemPromptEnabled = true;
        rig.state->systemPrompt = QStringLiteral("Answer tersely.");
        rig.state->routingProfile.mutate(
            [](RoutingProfile &profile) { profile.setModel(QStringLiteral("acme/guard"), RouteCategory::security); });
        rig.state->sessions.mutate([](QList<ChatSession> &list) {
            list.first().messages = {message(Role::user, QStringLiteral("Earlier question about hosts")),
                                     message(Role::assistant, QStringLiteral("Earlier answer about hosts"))};
        });
        PhaseLog phases(*rig.state);
        rig.markAnalysed();
        rig.state->draft = QStringLiteral("Which ports are open?");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(compares->size(), 1, kWait);
        QVERIFY(rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::thinking);

        const QJsonObject body = requestsTo(rig.gateway(), "POST", "/v1/compare").first().json().toObject();
        QStringList keys = body.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{QStringLiteral("messages"), QStringLiteral("routing_profile"),
                                    QStringLiteral("run_probe"), QStringLiteral("session_id"),
                                    QStringLiteral("temperature"), QStringLiteral("use_cache")}));
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages.at(0).toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                                         {QStringLiteral("content"),
                                                          rig.state->activeSystemPromptForAPI()}}));
        QVERIFY(rig.state->activeSystemPromptForAPI().endsWith(QStringLiteral("Answer tersely.")));
        QCOMPARE(messages.at(1).toObject().value(QStringLiteral("content")).toString(),
                 QStringLiteral("Earlier question about hosts"));
        QCOMPARE(messages.at(2).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("assistant"));
        QCOMPARE(messages.at(3).toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                         {QStringLiteral("content"),
                                                          QStringLiteral("Which ports are open?")}}));
        QCOMPARE(body.value(QStringLiteral("temperature")).toDouble(), 0.4);
        QCOMPARE(body.value(QStringLiteral("session_id")).toString(), json::uuidTextLower(rig.session.id));
        QCOMPARE(body.value(QStringLiteral("use_cache")), QJsonValue(true));
        QCOMPARE(body.value(QStringLiteral("run_probe")), QJsonValue(true));
        const QJsonObject profile = body.value(QStringLiteral("routing_profile")).toObject();
        QCOMPARE(profile.size(), 8);
        QCOMPARE(profile.value(QStringLiteral("security")).toString(), QStringLiteral("acme/guard"));

        compares->first().sendJson(200, fixtureObject(QStringLiteral("compare_response.json")));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);

        QCOMPARE(phases.phases, (QList<GenerationPhase>{GenerationPhase::idle, GenerationPhase::thinking,
                                                        GenerationPhase::streaming, GenerationPhase::idle}));
        const QList<CompareResultDTO> shown = rig.state->compareResults();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(0).model, QStringLiteral("openai/gpt-4.1"));
        QCOMPARE(shown.at(1).model, QStringLiteral("anthropic/claude-sonnet-4"));
        QCOMPARE(shown.at(2).model, QStringLiteral("x-ai/grok-3"));
        QCOMPARE(shown.at(2).error, std::optional<QString>(QStringLiteral("HTTP 502 from the provider")));
        QCOMPARE(rig.state->compareRouteCategory(), std::optional<RouteCategory>(RouteCategory::security));
        QCOMPARE(rig.state->compareCategoryDraft(),
                 (QMap<QString, RouteCategory>{{QStringLiteral("openai/gpt-4.1"), RouteCategory::security}}));
        QCOMPARE(rig.state->compareAccuracyDraft(),
                 (QMap<QString, double>{{QStringLiteral("openai/gpt-4.1"), 0.8},
                                        {QStringLiteral("anthropic/claude-sonnet-4"), 0.8},
                                        {QStringLiteral("x-ai/grok-3"), 0.8}}));
        QCOMPARE(rig.state->lastCacheLabel(), QStringLiteral("cached"));

        const ExchangeLogEntry entry = rig.state->exchangeLog().first();
        QCOMPARE(entry.prompt, QStringLiteral("Which ports are open?"));
        QCOMPARE(entry.response,
                 QStringLiteral("[gpt-4.1] Ports 22 (OpenSSH 9.6) and 443 (nginx 1.24) are open.\n\n---\n\n"
                                "[claude-sonnet-4] Two services answer: SSH on 22 and HTTPS on 443.\n\n---\n\n"
                                "[grok-3] "));
        QCOMPARE(entry.model, QStringLiteral("openai/gpt-4.1, anthropic/claude-sonnet-4, x-ai/grok-3"));
        QCOMPARE(entry.mode, QStringLiteral("Judge"));
        QCOMPARE(entry.status, Status::compare);
        QCOMPARE(entry.latencyMs, std::optional<qint64>(35)); // the fastest answer
        QCOMPARE(entry.errorMessage, std::nullopt);
        QCOMPARE(rig.state->lastError(), std::nullopt);

        // The prompt waits in the session for the preferred answer; the gateway has it too.
        QCOMPARE(rig.transcript(), (QStringList{QStringLiteral("user: Earlier question about hosts"),
                                                QStringLiteral("assistant: Earlier answer about hosts"),
                                                QStringLiteral("user: Which ports are open?")}));
        QCOMPARE(upsertedIds(rig.gateway()), QStringList{json::uuidTextLower(rig.session.id)});
        const QJsonArray upserted = requestsTo(rig.gateway(), "PUT", "/v1/sessions")
                                        .first()
                                        .json()
                                        .toObject()
                                        .value(QStringLiteral("messages"))
                                        .toArray();
        QCOMPARE(upserted.size(), 3);
        QCOMPARE(upserted.last().toObject().value(QStringLiteral("content")).toString(),
                 QStringLiteral("Which ports are open?"));
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat/stream"), 0);
    }

    void compareRunFillsDraftsAndLog_data()
    {
        QTest::addColumn<QJsonArray>("results");
        QTest::addColumn<QStringList>("categoryDraft"); // "model=category"
        QTest::addColumn<QStringList>("accuracyModels");
        QTest::addColumn<QString>("cacheLabel");
        QTest::addColumn<qint64>("latency");
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("models");

        const QString head(240, u'x');
        QTest::newRow("pieces cut to 240 characters, models by their leaf")
            << QJsonArray{result(QStringLiteral("provider/alpha"), head + QStringLiteral("NOT LOGGED"), 0.01, 400),
                          result(QStringLiteral("beta"), QStringLiteral("short answer"), 0, 90, true),
                          result(QStringLiteral("gamma/"), QStringLiteral("third answer"), 0.02, 60)}
            << QStringList() << QStringList{"beta", "gamma/", "provider/alpha"} << QStringLiteral("cached")
            << qint64(60)
            << QStringLiteral("[alpha] ") + head + QStringLiteral("\n\n---\n\n[beta] short answer\n\n---\n\n")
                   + QStringLiteral("[gamma] third answer")
            << QStringLiteral("provider/alpha, beta, gamma/");
        QTest::newRow("a repeated model keeps its later suggestion")
            << QJsonArray{result(QStringLiteral("m/one"), QStringLiteral("first"), 0, 500, false,
                                 QStringLiteral("coding")),
                          result(QStringLiteral("m/two"), QStringLiteral("second"), 0, 300, false,
                                 QStringLiteral("security")),
                          result(QStringLiteral("m/one"), QStringLiteral("third"), 0, 200, false,
                                 QStringLiteral("reasoning"))}
            << QStringList{"m/one=reasoning", "m/two=security"} << QStringList{"m/one", "m/two"}
            << QStringLiteral("not cached") << qint64(200)
            << QStringLiteral("[one] first\n\n---\n\n[two] second\n\n---\n\n[one] third")
            << QStringLiteral("m/one, m/two, m/one");
        QTest::newRow("a repeat without a suggestion keeps the earlier one")
            << QJsonArray{result(QStringLiteral("m/one"), QStringLiteral("first"), 0, 500, false,
                                 QStringLiteral("coding")),
                          result(QStringLiteral("m/one"), QStringLiteral("again"), 0, 700)}
            << QStringList{"m/one=coding"} << QStringList{"m/one"} << QStringLiteral("not cached") << qint64(500)
            << QStringLiteral("[one] first\n\n---\n\n[one] again") << QStringLiteral("m/one, m/one");
    }
    void compareRunFillsDraftsAndLog()
    {
        QFETCH(QJsonArray, results);
        QFETCH(QStringList, categoryDraft);
        QFETCH(QStringList, accuracyModels);
        QFETCH(QString, cacheLabel);
        QFETCH(qint64, latency);
        QFETCH(QString, response);
        QFETCH(QString, models);

        Rig rig;
        rig.answerCompare(compareBody(results));
        // Left over from an earlier run: replaced, not merged.
        rig.state->compareCategoryDraft =
            QMap<QString, RouteCategory>{{QStringLiteral("stale/model"), RouteCategory::general}};
        rig.state->compareAccuracyDraft = QMap<QString, double>{{QStringLiteral("stale/model"), 0.1}};
        rig.state->lastLatencyMs = 777;
        rig.judge(QStringLiteral("Sort a list in place"));

        QStringList draftSeen;
        for (auto it = rig.state->compareCategoryDraft().cbegin(); it != rig.state->compareCategoryDraft().cend(); ++it)
            draftSeen.append(it.key() + u'=' + rawValue(it.value()));
        QCOMPARE(draftSeen, categoryDraft);
        QCOMPARE(rig.state->compareAccuracyDraft().keys(), accuracyModels);
        for (const double accuracy : rig.state->compareAccuracyDraft())
            QCOMPARE(accuracy, 0.8);
        QCOMPARE(rig.state->compareResults().size(), results.size());
        QCOMPARE(rig.state->compareRouteCategory(), std::optional<RouteCategory>(RouteCategory::coding));
        QCOMPARE(rig.state->lastCacheLabel(), cacheLabel);

        const ExchangeLogEntry entry = rig.state->exchangeLog().first();
        QCOMPARE(entry.status, Status::compare);
        QCOMPARE(entry.mode, QStringLiteral("Judge"));
        QCOMPARE(entry.prompt, QStringLiteral("Sort a list in place"));
        QCOMPARE(entry.response, response);
        QCOMPARE(entry.model, models);
        QCOMPARE(entry.latencyMs, std::optional<qint64>(latency));
        QCOMPARE(rig.state->lastError(), std::nullopt);
    }

    void compareFailureIsLogged_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection closes without an answer
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("errorStart"); // empty: a transport error of the platform

        const QJsonArray one{result(QStringLiteral("m/one"), QStringLiteral("fine"), 0.01, 10)};
        QTest::newRow("gateway refuses")
            << 503 << QJsonObject{{QStringLiteral("detail"), QStringLiteral("all peers busy")}}
            << QStringLiteral("Gateway error 503: all peers busy");
        QTest::newRow("unknown route category")
            << 200 << compareBody(one, QStringLiteral("astrology")) << QStringLiteral("Decode error: ");
        QTest::newRow("unknown suggested category")
            << 200
            << compareBody({result(QStringLiteral("m/one"), QStringLiteral("fine"), 0.01, 10, false,
                                   QStringLiteral("Coding"))})
            << QStringLiteral("Decode error: ");
        QJsonObject noResults = compareBody(one);
        noResults.remove(QStringLiteral("results"));
        QTest::newRow("results missing") << 200 << noResults << QStringLiteral("Decode error: ");
        QTest::newRow("no answers") << 200 << compareBody(QJsonArray()) << AppState::noJudgeAnswersText();
        // Words of 2 MB become an error (and a log entry) of a few hundred characters.
        QTest::newRow("a 2 MB refusal")
            << 400 << QJsonObject{{QStringLiteral("detail"), QStringLiteral("too long ").repeated(230'000)}}
            << QStringLiteral("Gateway error 400: too long too long");
        QTest::newRow("a 2 MB route category")
            << 200 << compareBody(one, QStringLiteral("astrology").repeated(230'000)) << QStringLiteral("Decode error: ");
        QTest::newRow("connection dropped") << 0 << QJsonObject() << QString();
    }
    void compareFailureIsLogged()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, errorStart);

        Rig rig;
        if (status == 0)
            rig.gateway().answer("POST", "/v1/compare", FakeGateway::Answer::closeWithoutAnswer());
        else
            rig.gateway().replyJson("POST", "/v1/compare", status, body);
        const int logged = int(rig.state->exchangeLog().size());
        rig.judge(QStringLiteral("Pick the best peer"));

        const std::optional<QString> error = rig.state->lastError();
        QVERIFY(error.has_value());
        if (errorStart.isEmpty())
            QVERIFY2(!error->isEmpty() && !error->startsWith(QStringLiteral("Gateway error")), qPrintable(*error));
        else
            QVERIFY2(error->startsWith(errorStart), qPrintable(*error));
        QVERIFY2(error->size() < 400, qPrintable(QString::number(error->size())));

        QCOMPARE(rig.state->exchangeLog().size(), logged + 1);
        const ExchangeLogEntry entry = rig.state->exchangeLog().first();
        QCOMPARE(entry.prompt, QStringLiteral("Pick the best peer"));
        QCOMPARE(entry.response, QString());
        QCOMPARE(entry.model, QStringLiteral("judge-peers"));
        QCOMPARE(entry.mode, QStringLiteral("Judge"));
        QCOMPARE(entry.status, Status::error);
        QCOMPARE(entry.latencyMs, std::nullopt);
        QCOMPARE(entry.errorMessage, error);

        QVERIFY(rig.state->compareResults().isEmpty());
        QCOMPARE(rig.state->compareRouteCategory(), std::nullopt);
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        // An answer that could not be read, or none: the models may have run,
        // so the run counts at its estimate. A failure status ran nothing, and
        // an answer listing no results told what it cost.
        const bool ran = (status == 0 || (status >= 200 && status <= 299)) && errorStart != AppState::noJudgeAnswersText();
        QCOMPARE(rig.state->dailySpendUsd(), ran ? 0.06 : 0.0);
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("user: Pick the best peer")});
    }

    // Stop hides the run, but the gateway goes on paying for its answers:
    // the request is left to finish and what it cost is counted.
    void stopDuringCompareStillCountsItsCost()
    {
        Rig rig;
        const Held compares = hold(rig.gateway(), "POST", "/v1/compare");
        rig.markAnalysed();
        rig.state->draft = QStringLiteral("Compare, then stop");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(compares->size(), 1, kWait);
        const QList<ExchangeLogEntry> logBefore = rig.state->exchangeLog();
        const QString cacheLabel = rig.state->lastCacheLabel();
        const int requestsBefore = rig.gateway().requestCount();

        rig.state->stopGeneration();
        QVERIFY(!rig.state->isSending());
        QCOMPARE(rig.state->dailySpendUsd(), 0.0);
        QVERIFY(compares->first().isConnectionOpen());
        compares->first().sendJson(200, compareBody({result(QStringLiteral("acme/one"), QStringLiteral("One"), 0.03, 50),
                                                     result(QStringLiteral("acme/two"), QStringLiteral("Two"), 0.02, 60)}));
        QTRY_VERIFY_WITH_TIMEOUT(qFuzzyCompare(rig.state->dailySpendUsd(), 0.05), kWait);

        QVERIFY(qFuzzyCompare(rig.state->defaults().storedNumber(kDailyTotal).value_or(-1), 0.05));
        QVERIFY2(qFuzzyCompare(rig.state->sessionSpendUsd(), 0.05), qPrintable(QString::number(rig.state->sessionSpendUsd())));
        // Shown nowhere: no cards, no log entry, no footer.
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QCOMPARE(rig.state->lastError(), std::optional<QString>(QStringLiteral("Generation stopped")));
        QVERIFY(rig.state->compareResults().isEmpty());
        QCOMPARE(rig.state->compareRouteCategory(), std::nullopt);
        QVERIFY(rig.state->compareAccuracyDraft().isEmpty());
        QCOMPARE(rig.state->exchangeLog(), logBefore);
        QCOMPARE(rig.state->lastCacheLabel(), cacheLabel);
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("user: Compare, then stop")});
        QCOMPARE(rig.sessionById(rig.session.id).totalCostUsd, 0.0);
        QCOMPARE(rig.gateway().requestCount(), requestsBefore);
    }

    // --- preferring an answer --------------------------------------------------------------------

    void preferWritesTheAnswerAndReturnsToAuto()
    {
        Rig rig;
        rig.answerCompare(fixtureObject(QStringLiteral("compare_response.json")));
        rig.judge(QStringLiteral("Scan my host"));
        rig.gateway().clearRequests();

        // The user typed on and an analysis is on screen meanwhile.
        rig.state->draft = QStringLiteral("next thought");
        const quint64 revision = rig.state->draftRevision();
        rig.markAnalysed();
        rig.state->showIntelligencePanel = true;
        const QMap<QString, RouteCategory> categoryDraft = rig.state->compareCategoryDraft();
        const CompareResultDTO chosen = rig.state->compareResults().at(0);
        rig.prefer(0);

        const QString answer = QStringLiteral("Ports 22 (OpenSSH 9.6) and 443 (nginx 1.24) are open.")
                               + ChatMessage::formatActualCostFooter(0.001384, QStringLiteral("openai/gpt-4.1"),
                                                                     312, 95);
        QCOMPARE(rig.transcript(), (QStringList{QStringLiteral("user: Scan my host"),
                                                QStringLiteral("assistant: ") + answer}));
        const ChatSession written = rig.sessionById(rig.session.id);
        QCOMPARE(written.totalCostUsd, ChatMessage::actualCostUsd(answer).value_or(-1));
        QVERIFY(written.totalCostUsd > 0);

        QCOMPARE(rig.state->routeMode(), RouteMode::auto_);
        QCOMPARE(rig.state->draft, QString());
        QCOMPARE(rig.state->draftRevision(), revision + 1);
        QCOMPARE(rig.state->preview(), std::nullopt);
        QVERIFY(!rig.state->showIntelligencePanel());
        QCOMPARE(rig.state->analysisStatus(), AnalysisStatus::idle());
        QVERIFY(!rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QVERIFY(rig.state->compareResults().isEmpty());
        QCOMPARE(rig.state->compareRouteCategory(), std::nullopt);
        QCOMPARE(rig.state->preferredCompareModel(), std::optional<QString>(QStringLiteral("openai/gpt-4.1")));
        QCOMPARE(rig.state->compareCategoryDraft(), categoryDraft);
        QCOMPARE(rig.state->compareAccuracyDraft().size(), 3);

        const ExchangeLogEntry entry = rig.state->exchangeLog().first();
        QCOMPARE(entry.prompt, QStringLiteral("Scan my host"));
        QCOMPARE(entry.response, chosen.content);
        QCOMPARE(entry.model, QStringLiteral("openai/gpt-4.1"));
        QCOMPARE(entry.mode, QStringLiteral("Judge · Prefer"));
        QCOMPARE(entry.status, Status::completed);
        QCOMPARE(entry.latencyMs, std::optional<qint64>(1840));
        QCOMPARE(entry.errorMessage, std::nullopt);

        // Reported, then the session goes up, then the store shows the new win.
        QCOMPARE(lastPreferBody(rig.gateway()),
                 (QJsonObject{{QStringLiteral("prompt"), QStringLiteral("Scan my host")},
                              {QStringLiteral("model"), QStringLiteral("openai/gpt-4.1")},
                              {QStringLiteral("category"), QStringLiteral("security")},
                              {QStringLiteral("accuracy"), 0.8},
                              {QStringLiteral("category_overridden"), false},
                              {QStringLiteral("session_id"), json::uuidTextLower(rig.session.id)}}));
        const int preferAt = indexOf(rig.gateway(), "POST", "/v1/feedback/prefer");
        const int upsertAt = indexOf(rig.gateway(), "PUT", "/v1/sessions");
        QVERIFY(preferAt >= 0);
        QVERIFY(upsertAt > preferAt);
        for (const QByteArray &path : {QByteArray("/v1/store/stats"), QByteArray("/v1/store/records"),
                                      QByteArray("/v1/preferences")}) {
            const int at = indexOf(rig.gateway(), "GET", path);
            QVERIFY2(at > upsertAt, path.constData());
        }
        QCOMPARE(upsertedIds(rig.gateway()), QStringList{json::uuidTextLower(rig.session.id)});
        const QJsonArray upserted = requestsTo(rig.gateway(), "PUT", "/v1/sessions")
                                        .first()
                                        .json()
                                        .toObject()
                                        .value(QStringLiteral("messages"))
                                        .toArray();
        QCOMPARE(upserted.size(), 2);
        QCOMPARE(upserted.last().toObject().value(QStringLiteral("content")).toString(), answer);
        QVERIFY(rig.state->storeStats().has_value());
        QCOMPARE(rig.state->storeStats()->total, 377);
        QCOMPARE(rig.state->storeRecords().size(), 3);
        QCOMPARE(rig.state->classifications().size(), 2);
        QCOMPARE(rig.state->lastError(), std::nullopt);
    }

    // One card's edit changes that card's entry only, and an edit to the
    // value already there announces nothing.
    void oneCardsDraftsChangeAlone()
    {
        AppStateHarness harness;
        auto state = harness.make();
        const QString a = QStringLiteral("acme/a");
        const QString b = QStringLiteral("acme/b");
        state->compareCategoryDraft = QMap<QString, RouteCategory>{{a, RouteCategory::general}, {b, RouteCategory::cost}};
        state->compareAccuracyDraft = QMap<QString, double>{{a, 0.8}, {b, 0.8}};
        QSignalSpy judgeChanged(state.get(), &AppState::judgeChanged);

        state->setCompareConfidence(a, 0.35);
        state->setCompareCategory(a, RouteCategory::security);
        QCOMPARE(state->compareAccuracyDraft(), (QMap<QString, double>{{a, 0.35}, {b, 0.8}}));
        QCOMPARE(state->compareCategoryDraft(),
                 (QMap<QString, RouteCategory>{{a, RouteCategory::security}, {b, RouteCategory::cost}}));
        QCOMPARE(judgeChanged.count(), 2);

        state->setCompareConfidence(a, 0.35);
        state->setCompareCategory(b, RouteCategory::cost);
        QCOMPARE(judgeChanged.count(), 2);

        // A card without an entry yet gets one.
        const QString c = QStringLiteral("acme/c");
        state->setCompareConfidence(c, 0);
        state->setCompareCategory(c, RouteCategory::vision);
        QCOMPARE(state->compareAccuracyDraft().value(c, -1), 0.0);
        QCOMPARE(state->compareCategoryDraft().value(c), RouteCategory::vision);
        QCOMPARE(judgeChanged.count(), 4);
    }

    void preferReportsTheCategoryChoice_data()
    {
        QTest::addColumn<QString>("suggested");             // empty: the answer suggests none
        QTest::addColumn<std::optional<QString>>("drafted"); // the card's category; none: no entry
        QTest::addColumn<std::optional<double>>("accuracy"); // the card's accuracy; none: no entry
        QTest::addColumn<QString>("category");              // sent; empty: no "category"
        QTest::addColumn<bool>("overridden");

        const std::optional<QString> none;
        QTest::newRow("no draft and no suggestion")
            << QString() << none << std::optional<double>(0.8) << QString() << false;
        QTest::newRow("draft equal to the suggestion")
            << QStringLiteral("security") << std::optional<QString>(QStringLiteral("security"))
            << std::optional<double>(0.35) << QStringLiteral("security") << false;
        QTest::newRow("draft without a suggestion")
            << QString() << std::optional<QString>(QStringLiteral("coding")) << std::optional<double>(0.8)
            << QStringLiteral("coding") << true;
        QTest::newRow("draft differing from the suggestion")
            << QStringLiteral("security") << std::optional<QString>(QStringLiteral("reasoning"))
            << std::optional<double>(1.0) << QStringLiteral("reasoning") << true;
        QTest::newRow("no draft entry falls back to the suggestion")
            << QStringLiteral("vision") << none << std::optional<double>() << QStringLiteral("vision") << false;
    }
    void preferReportsTheCategoryChoice()
    {
        QFETCH(QString, suggested);
        QFETCH(std::optional<QString>, drafted);
        QFETCH(std::optional<double>, accuracy);
        QFETCH(QString, category);
        QFETCH(bool, overridden);

        Rig rig;
        const QString model = QStringLiteral("acme/solo");
        rig.answerCompare(
            compareBody({result(model, QStringLiteral("Solo answer"), 0.002, 120, false, suggested)}));
        rig.judge(QStringLiteral("Classify this prompt"));
        QCOMPARE(rig.state->compareAccuracyDraft().value(model, -1), 0.8);

        rig.state->compareCategoryDraft.mutate([&](QMap<QString, RouteCategory> &map) {
            map.remove(model);
            if (drafted)
                map.insert(model, *routeCategoryFromRaw(*drafted));
        });
        // 0.8 is left as seeded; anything else is the card's edit.
        if (!accuracy)
            rig.state->compareAccuracyDraft.mutate([&](QMap<QString, double> &map) { map.remove(model); });
        else if (*accuracy != 0.8)
            rig.state->compareAccuracyDraft.mutate([&](QMap<QString, double> &map) { map.insert(model, *accuracy); });
        rig.prefer(0);

        QJsonObject expected{{QStringLiteral("prompt"), QStringLiteral("Classify this prompt")},
                             {QStringLiteral("model"), model},
                             {QStringLiteral("category_overridden"), overridden},
                             {QStringLiteral("session_id"), json::uuidTextLower(rig.session.id)}};
        if (!category.isEmpty())
            expected.insert(QStringLiteral("category"), category);
        if (accuracy)
            expected.insert(QStringLiteral("accuracy"), *accuracy);
        QCOMPARE(lastPreferBody(rig.gateway()), expected);
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/feedback/prefer"), 1);
    }

    void preferEditsTheTranscript_data()
    {
        QTest::addColumn<QStringList>("before"); // the run's session when the answer is preferred
        QTest::addColumn<QString>("content");    // the answer as the gateway sent it
        QTest::addColumn<QStringList>("after");  // without the answer itself

        const QString prompt = QStringLiteral("user: Compare the two sorts");
        const QString plain = QStringLiteral("Merge sort is stable.");
        QTest::newRow("prompt is the last message") << QStringList{prompt} << plain << QStringList{prompt};
        QTest::newRow("blank replies after the prompt go")
            << QStringList{prompt, QStringLiteral("assistant:  \n\t"), QStringLiteral("assistant: ")} << plain
            << QStringList{prompt};
        QTest::newRow("an answered prompt is asked again")
            << QStringList{prompt, QStringLiteral("assistant: Quick sort is not stable.")} << plain
            << QStringList{prompt, QStringLiteral("assistant: Quick sort is not stable."), prompt};
        QTest::newRow("another question last")
            << QStringList{QStringLiteral("user: Something else entirely")} << plain
            << QStringList{QStringLiteral("user: Something else entirely"), prompt};
        QTest::newRow("empty transcript") << QStringList() << plain << QStringList{prompt};
        QTest::newRow("the answer's own footer is replaced")
            << QStringList{prompt}
            << plain + ChatMessage::formatActualCostFooter(9.0, QStringLiteral("acme/old"), 1, 1)
            << QStringList{prompt};
    }
    void preferEditsTheTranscript()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, content);
        QFETCH(QStringList, after);

        Rig rig;
        const QString model = QStringLiteral("acme/sorter");
        rig.state->modelPricingByID.mutate([&](QMap<QString, ModelPricingDTO> &table) {
            table.insert(model, price(model, 0.002, 0.008));
        });
        // Reported as free: the cost comes from the price table.
        rig.answerCompare(compareBody({result(model, content, 0, 80, false, QString(), 1000, 500)}));
        rig.judge(QStringLiteral("Compare the two sorts"));
        rig.state->sessions.mutate([&](QList<ChatSession> &list) { list.first().messages = messagesFrom(before); });
        rig.prefer(0);

        const QString answer = QStringLiteral("Merge sort is stable.")
                               + ChatMessage::formatActualCostFooter(0.006, model, 1000, 500);
        QCOMPARE(rig.transcript(), after + QStringList{QStringLiteral("assistant: ") + answer});
        QCOMPARE(answer.count(QStringLiteral("tokens used")), 1);
        QCOMPARE(rig.sessionById(rig.session.id).totalCostUsd, 0.006);
    }

    void preferGoesToTheRunsSession_data()
    {
        QTest::addColumn<bool>("runSessionGone");
        QTest::newRow("another session selected") << false;
        QTest::newRow("the run's session deleted") << true;
    }
    void preferGoesToTheRunsSession()
    {
        QFETCH(bool, runSessionGone);

        Rig rig;
        rig.answerCompare(compareBody({result(QStringLiteral("acme/one"), QStringLiteral("Answer one"), 0.01, 50),
                                       result(QStringLiteral("acme/two"), QStringLiteral("Answer two"), 0.02, 60)}));
        rig.judge(QStringLiteral("Which answer is right?"));

        ChatSession other = ChatSession::fresh();
        other.title = QStringLiteral("Other work");
        other.messages = {message(Role::user, QStringLiteral("Unrelated question")),
                          message(Role::assistant, QStringLiteral("Unrelated answer"))};
        rig.state->sessions.mutate([&](QList<ChatSession> &list) {
            if (runSessionGone)
                list.clear();
            list.prepend(other);
        });
        rig.state->selectedSessionID = other.id;
        rig.gateway().clearRequests();
        rig.prefer(1);

        QCOMPARE(Rig::linesOf(rig.sessionById(other.id)),
                 (QStringList{QStringLiteral("user: Unrelated question"),
                              QStringLiteral("assistant: Unrelated answer")}));
        QCOMPARE(rig.sessionById(other.id).totalCostUsd, 0.0);
        const QJsonObject body = lastPreferBody(rig.gateway());
        QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("acme/two"));
        QVERIFY(body.value(QStringLiteral("session_id")).toString() != json::uuidTextLower(other.id));
        QVERIFY(!upsertedIds(rig.gateway()).contains(json::uuidTextLower(other.id)));
        if (runSessionGone) {
            QCOMPARE(rig.state->sessions().size(), 1);
            QVERIFY(upsertedIds(rig.gateway()).isEmpty());
        } else {
            QCOMPARE(rig.transcript().size(), 2);
            QCOMPARE(rig.transcript().first(), QStringLiteral("user: Which answer is right?"));
            QVERIFY(rig.transcript().last().startsWith(QStringLiteral("assistant: Answer two\n\n[ two")));
            QCOMPARE(body.value(QStringLiteral("session_id")).toString(), json::uuidTextLower(rig.session.id));
            QCOMPARE(upsertedIds(rig.gateway()), QStringList{json::uuidTextLower(rig.session.id)});
        }
        QCOMPARE(rig.state->selectedSessionID(), std::optional<QUuid>(other.id));
        QCOMPARE(rig.state->routeMode(), RouteMode::auto_);
    }

    void preferFailureKeepsTheAnswer()
    {
        Rig rig;
        rig.gateway().replyJson("POST", "/v1/feedback/prefer", 500,
                                QJsonObject{{QStringLiteral("detail"), QStringLiteral("store offline")}});
        rig.answerCompare(fixtureObject(QStringLiteral("compare_response.json")));
        rig.judge(QStringLiteral("Which host answers?"));
        rig.gateway().clearRequests();
        rig.prefer(1);

        QCOMPARE(rig.state->lastError(), std::optional<QString>(QStringLiteral("Gateway error 500: store offline")));
        QCOMPARE(rig.transcript().size(), 2);
        QVERIFY(rig.transcript().last().startsWith(
            QStringLiteral("assistant: Two services answer: SSH on 22 and HTTPS on 443.\n\n[ claude-sonnet-4")));
        QCOMPARE(rig.state->routeMode(), RouteMode::auto_);
        QVERIFY(rig.state->compareResults().isEmpty());
        QCOMPARE(rig.state->exchangeLog().first().mode, QStringLiteral("Judge · Prefer"));
        QCOMPARE(upsertedIds(rig.gateway()), QStringList{json::uuidTextLower(rig.session.id)});
        QCOMPARE(countOf(rig.gateway(), "GET", "/v1/store/stats"), 0);
        QCOMPARE(countOf(rig.gateway(), "GET", "/v1/store/records"), 0);
        QCOMPARE(countOf(rig.gateway(), "GET", "/v1/preferences"), 0);
        QCOMPARE(rig.state->storeStats(), std::nullopt);
    }

    void preferDuringASendDoesNothing()
    {
        Rig rig;
        rig.answerCompare(fixtureObject(QStringLiteral("compare_response.json")));
        rig.judge(QStringLiteral("First Judge question"));
        const CompareResultDTO card = rig.state->compareResults().at(0);

        // A newer Judge send is out when the old card's Prefer arrives.
        const Held compares = hold(rig.gateway(), "POST", "/v1/compare");
        rig.markAnalysed();
        rig.state->draft = QStringLiteral("Second Judge question");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(compares->size(), 1, kWait);
        const QStringList transcript = rig.transcript();
        const QList<ExchangeLogEntry> log = rig.state->exchangeLog();
        rig.gateway().clearRequests();

        QCoro::waitFor(rig.state->preferCompareResult(card));
        QCOMPARE(rig.transcript(), transcript);
        QCOMPARE(rig.state->exchangeLog(), log);
        QVERIFY(rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::thinking);
        QCOMPARE(rig.state->routeMode(), RouteMode::compare);
        QCOMPARE(rig.state->preferredCompareModel(), std::nullopt);
        QCOMPARE(rig.gateway().requestCount(), 0);

        // The running send still ends on its own.
        compares->first().sendJson(200, fixtureObject(QStringLiteral("compare_response.json")));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        QCOMPARE(rig.state->compareResults().size(), 3);
        QCOMPARE(rig.state->exchangeLog().first().prompt, QStringLiteral("Second Judge question"));
    }

    void preferringTwiceCountsOnce_data()
    {
        QTest::addColumn<bool>("whileTheReportIsOut"); // else after the first has ended
        QTest::newRow("one after the other") << false;
        QTest::newRow("while the first report is out") << true;
    }
    void preferringTwiceCountsOnce()
    {
        QFETCH(bool, whileTheReportIsOut);

        Rig rig;
        rig.answerCompare(fixtureObject(QStringLiteral("compare_response.json")));
        rig.judge(QStringLiteral("Which port is open?"));
        const double spent = rig.state->sessionSpendUsd();
        const CompareResultDTO card = rig.state->compareResults().at(0);
        rig.gateway().clearRequests();

        if (whileTheReportIsOut) {
            const Held reports = hold(rig.gateway(), "POST", "/v1/feedback/prefer");
            auto first = rig.state->preferCompareResult(card);
            QTRY_COMPARE_WITH_TIMEOUT(reports->size(), 1, kWait);
            QCoro::waitFor(rig.state->preferCompareResult(card));
            reports->first().send(200, fixture(QStringLiteral("prefer_response.json")));
            QCoro::waitFor(std::move(first));
        } else {
            QCoro::waitFor(rig.state->preferCompareResult(card));
            QCoro::waitFor(rig.state->preferCompareResult(card));
        }

        QCOMPARE(rig.transcript().size(), 2);
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/feedback/prefer"), 1);
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 1);
        int preferEntries = 0;
        for (const ExchangeLogEntry &entry : rig.state->exchangeLog())
            preferEntries += entry.mode == QStringLiteral("Judge · Prefer") ? 1 : 0;
        QCOMPARE(preferEntries, 1);
        QVERIFY(qFuzzyCompare(rig.state->sessionSpendUsd(), spent));
    }

    // --- spending -----------------------------------------------------------------------------------

    void everyAnswerOfARunIsPaidFor()
    {
        Rig rig;
        rig.state->modelPricingByID.mutate([](QMap<QString, ModelPricingDTO> &table) {
            table.insert(QStringLiteral("acme/priced"), price(QStringLiteral("acme/priced"), 0.002, 0.008));
        });
        rig.answerCompare(compareBody(
            {result(QStringLiteral("acme/reported"), QStringLiteral("Reported cost"), 0.02, 100),
             result(QStringLiteral("acme/priced"), QStringLiteral("Priced by tokens"), 0, 110, false, QString(), 1000,
                    500),
             result(QStringLiteral("acme/unpriced"), QStringLiteral("Unknown price"), 0, 120, false, QString(), 10,
                    10)}));
        rig.judge(QStringLiteral("Who costs what?"));

        QVERIFY2(qFuzzyCompare(rig.state->dailySpendUsd(), 0.026),
                 qPrintable(QString::number(rig.state->dailySpendUsd())));
        const auto stored = rig.state->defaults().storedNumber(kDailyTotal);
        QVERIFY(stored.has_value());
        QVERIFY(qFuzzyCompare(*stored, 0.026));

        // The session paid the same, though no footer shows it yet.
        QCOMPARE(rig.sessionById(rig.session.id).totalCostUsd, 0.0);
        QVERIFY(qFuzzyCompare(rig.state->sessionSpendUsd(), 0.026));

        // Preferring one answer pays nothing more: its cost moves into its footer.
        rig.prefer(1);
        QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), 0.026));
        QVERIFY(qFuzzyCompare(rig.state->defaults().storedNumber(kDailyTotal).value_or(-1), 0.026));
        QVERIFY(rig.sessionById(rig.session.id).totalCostUsd > 0);
        QVERIFY2(qFuzzyCompare(rig.state->sessionSpendUsd(), 0.026), qPrintable(QString::number(rig.state->sessionSpendUsd())));
    }

    // A run that brings 2,000 answers counts what every one cost; an
    // answer's failure the size of a book reaches the card cut.
    void aHugeRunCountsEveryAnswer()
    {
        Rig rig;
        QJsonArray results;
        for (int i = 0; i < 2000; ++i)
            results.append(result(QStringLiteral("acme/m%1").arg(i), QStringLiteral("Answer %1").arg(i), 0.001, 100 + i));
        QJsonObject failed = result(QStringLiteral("acme/failed"), QString(), 0.5, 100);
        failed.insert(QStringLiteral("error"), QStringLiteral("upstream said no ").repeated(120'000)); // 2 MB
        results.append(failed);
        rig.answerCompare(compareBody(results));
        rig.judge(QStringLiteral("Everyone answer"));

        QCOMPARE(rig.state->compareResults().size(), 2001);
        QVERIFY2(qFuzzyCompare(rig.state->dailySpendUsd(), 2.5), qPrintable(QString::number(rig.state->dailySpendUsd())));
        const QString error = rig.state->compareResults().last().error.value_or(QString());
        QVERIFY(error.startsWith(QStringLiteral("upstream said no upstream")));
        QVERIFY(error.endsWith(QChar(0x2026)));
        QVERIFY(error.size() <= qelt::text::kErrorWordsLimit + 1);
    }

    void judgeRunsMeetTheHardCaps_data()
    {
        QTest::addColumn<BudgetCaps>("caps");
        QTest::addColumn<QString>("blocked");
        // A Judge run without analysed routes is estimated at $0.06: the
        // first run fits under $0.50, the next ones do not after paying $0.45.
        QTest::newRow("daily hard cap") << BudgetCaps{0, 0, 0, 0.5}
                                        << QStringLiteral("Daily hard budget $0.50 would be exceeded");
        // No answer is preferred, so no footer shows what the session paid.
        QTest::newRow("session hard cap") << BudgetCaps{0, 0.5, 0, 0}
                                          << QStringLiteral("Session hard budget $0.50 would be exceeded (now $0.4500");
    }
    void judgeRunsMeetTheHardCaps()
    {
        QFETCH(BudgetCaps, caps);
        QFETCH(QString, blocked);

        Rig rig;
        rig.answerCompare(compareBody({result(QStringLiteral("acme/one"), QStringLiteral("Costly one"), 0.25, 50),
                                       result(QStringLiteral("acme/two"), QStringLiteral("Costly two"), 0.2, 60)}));
        rig.state->setBudgetCaps(caps);
        rig.state->budgetEnabled = true;

        rig.judge(QStringLiteral("First Judge run"));
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/compare"), 1);
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), 0.45));

        for (const QString &prompt : {QStringLiteral("Second Judge run"), QStringLiteral("Third Judge run")}) {
            rig.state->routeMode = RouteMode::compare;
            rig.judge(prompt);
            QCOMPARE(countOf(rig.gateway(), "POST", "/v1/compare"), 1);
            QVERIFY2(rig.state->lastError().value_or(QString()).startsWith(blocked),
                     qPrintable(rig.state->lastError().value_or(QStringLiteral("no error"))));
            QCOMPARE(rig.state->draft, prompt);
        }
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("user: First Judge run")});
    }

    // A run still out is held at its estimate, and while a hard cap is set
    // the session sends nothing more until it is answered: a stopped or
    // replaced run goes on costing.
    void heldJudgeRunsMeetTheHardCaps_data()
    {
        QTest::addColumn<BudgetCaps>("caps");
        QTest::addColumn<bool>("stopFirst"); // else Enter again while it runs
        QTest::addColumn<QString>("blocked");
        const QString daily = QStringLiteral("Daily hard budget $0.50 would be exceeded");
        const QString session = QStringLiteral("Session hard budget $0.50 would be exceeded (now $0.4500");
        QTest::newRow("stop, then send; daily cap") << BudgetCaps{0, 0, 0, 0.5} << true << daily;
        QTest::newRow("stop, then send; session cap") << BudgetCaps{0, 0.5, 0, 0} << true << session;
        QTest::newRow("repeated Enter; daily cap") << BudgetCaps{0, 0, 0, 0.5} << false << daily;
        QTest::newRow("repeated Enter; session cap") << BudgetCaps{0, 0.5, 0, 0} << false << session;
    }
    void heldJudgeRunsMeetTheHardCaps()
    {
        QFETCH(BudgetCaps, caps);
        QFETCH(bool, stopFirst);
        QFETCH(QString, blocked);

        Rig rig;
        rig.state->setBudgetCaps(caps);
        rig.state->budgetEnabled = true;
        const Held compares = hold(rig.gateway(), "POST", "/v1/compare");
        rig.markAnalysed();
        rig.state->draft = QStringLiteral("First Judge run");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(compares->size(), 1, kWait);
        if (stopFirst)
            rig.state->stopGeneration();

        for (const QString &prompt : {QStringLiteral("Second Judge run"), QStringLiteral("Third Judge run")}) {
            rig.state->routeMode = RouteMode::compare;
            rig.markAnalysed();
            rig.state->draft = prompt;
            // Refused at once: the run still out goes on, not cut.
            rig.state->send();
            QCOMPARE(rig.state->lastError(), std::optional<QString>(AppState::runStillAnsweredText()));
            QCOMPARE(rig.state->draft, prompt);
            QCOMPARE(rig.state->isSending(), !stopFirst);
        }
        QCOMPARE(compares->size(), 1);

        compares->first().sendJson(200, compareBody({result(QStringLiteral("acme/one"), QStringLiteral("One"), 0.25, 50),
                                                     result(QStringLiteral("acme/two"), QStringLiteral("Two"), 0.2, 60)}));
        QTRY_VERIFY_WITH_TIMEOUT(qFuzzyCompare(rig.state->dailySpendUsd(), 0.45), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);

        // Answered: the next send is weighed against what the run really cost.
        rig.state->routeMode = RouteMode::compare;
        rig.judge(QStringLiteral("Fourth Judge run"));
        QVERIFY2(rig.state->lastError().value_or(QString()).startsWith(blocked),
                 qPrintable(rig.state->lastError().value_or(QStringLiteral("no error"))));
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/compare"), 1);
        QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), 0.45));
    }

    // Judge and plain runs in two chats under one hard cap: while one is out
    // nothing paid starts in any chat, and the next is weighed against what
    // the first really cost, so together they never pass the cap.
    void twoChatsUnderOneCapNeverPassIt_data()
    {
        QTest::addColumn<bool>("firstJudge");
        QTest::addColumn<bool>("secondJudge");
        QTest::addColumn<BudgetCaps>("caps");
        for (const bool first : {true, false}) {
            for (const bool second : {true, false}) {
                QTest::addRow("%s, then %s", first ? "Judge" : "plain", second ? "Judge" : "plain")
                    << first << second << BudgetCaps{0, 0, 0, 1.0};
            }
        }
    }
    void twoChatsUnderOneCapNeverPassIt()
    {
        QFETCH(bool, firstJudge);
        QFETCH(bool, secondJudge);
        QFETCH(BudgetCaps, caps);
        Rig rig;
        rig.state->setBudgetCaps(caps);
        rig.state->budgetEnabled = true;
        const Held compares = hold(rig.gateway(), "POST", "/v1/compare");
        const Held streams = hold(rig.gateway(), "POST", "/v1/chat/stream");
        const ChatSession other = ChatSession::fresh();
        rig.state->sessions.mutate([&](QList<ChatSession> &list) { list.append(other); });
        const auto sendIn = [&](const ChatSession &chat, bool judge, const QString &prompt) {
            rig.state->selectedSessionID = chat.id;
            rig.state->routeMode = judge ? RouteMode::compare : RouteMode::auto_;
            rig.markAnalysed();
            rig.state->draft = prompt;
            rig.state->send();
        };
        const auto started = [&] { return compares->size() + streams->size(); };

        sendIn(rig.session, firstJudge, QStringLiteral("First run"));
        QTRY_COMPARE_WITH_TIMEOUT(started(), 1, kWait);
        // Another chat, any kind: refused while the first is out.
        for (const bool judge : {secondJudge, !secondJudge}) {
            sendIn(other, judge, QStringLiteral("Second run"));
            QCOMPARE(rig.state->lastError(), std::optional<QString>(AppState::runStillAnsweredText()));
        }
        QCOMPARE(started(), 1);

        // The first answers at 0.995, far above its estimate.
        if (firstJudge) {
            compares->first().sendJson(200, compareBody({result(QStringLiteral("acme/one"), QStringLiteral("One"), 0.5, 50),
                                                         result(QStringLiteral("acme/two"), QStringLiteral("Two"), 0.495, 60)}));
        } else {
            streams->first().stream(
                200, {{FakeGateway::sse("token", QJsonDocument(QJsonObject{{QStringLiteral("content"), QStringLiteral("One")}})
                                                      .toJson(QJsonDocument::Compact))
                           + FakeGateway::sse("done", QJsonDocument(QJsonObject{{QStringLiteral("model"), QStringLiteral("acme/one")},
                                                                                {QStringLiteral("cost_usd"), 0.995},
                                                                                {QStringLiteral("output_tokens"), 900}})
                                                          .toJson(QJsonDocument::Compact)),
                       0}});
        }
        QTRY_VERIFY_WITH_TIMEOUT(qFuzzyCompare(rig.state->dailySpendUsd(), 0.995), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);

        // Answered: the second chat's run is weighed against what the first really cost.
        sendIn(other, secondJudge, QStringLiteral("Second run"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        QVERIFY2(rig.state->lastError().value_or(QString()).startsWith(QStringLiteral("Daily hard budget $1.00")),
                 qPrintable(rig.state->lastError().value_or(QStringLiteral("no error"))));
        QCOMPARE(started(), 1);
        QVERIFY(rig.state->dailySpendUsd() <= caps.dailyHardUsd);
    }

    // While a run is out the gate counts its estimate: another session's
    // send that would fit without it is refused at the daily cap.
    void aHeldRunCountsAtItsEstimate()
    {
        Rig rig;
        rig.state->setBudgetCaps(BudgetCaps{0, 0, 0, 0.5});
        rig.state->budgetEnabled = true;
        QVERIFY(rig.state->defaults().setString(QStringLiteral("qelt.budget.dailyDate"),
                                                AppState::localDayKey(rig.state->now())));
        QVERIFY(rig.state->defaults().setNumber(kDailyTotal, 0.4));
        const Held compares = hold(rig.gateway(), "POST", "/v1/compare");
        rig.markAnalysed();
        rig.state->draft = QStringLiteral("Held run");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(compares->size(), 1, kWait);

        rig.state->stopGeneration();
        rig.state->createSession(); // another session: the run still out stands in the way
        rig.state->routeMode = RouteMode::compare;
        rig.judge(QStringLiteral("Elsewhere"));
        QCOMPARE(rig.state->lastError(), std::optional<QString>(AppState::runStillAnsweredText()));
        // The gate itself weighs the held run at its estimate.
        QCOMPARE(rig.state->evaluateBudgetGate(0.06).message,
                 QStringLiteral("Daily hard budget $0.50 would be exceeded (today $0.4600 + est. $0.0600). Send blocked."));
        compares->first().sendJson(200, compareBody({result(QStringLiteral("acme/one"), QStringLiteral("One"), 0, 50)}));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
    }

    // What a session paid beside its transcript is kept with it in the cache.
    void judgeSpendSurvivesARestart()
    {
        Rig rig;
        rig.answerCompare(compareBody({result(QStringLiteral("acme/one"), QStringLiteral("One"), 0.25, 50),
                                       result(QStringLiteral("acme/two"), QStringLiteral("Two"), 0.2, 60)}));
        rig.judge(QStringLiteral("Paid, preferred by nobody"));
        QVERIFY(qFuzzyCompare(rig.state->sessionSpendUsd(), 0.45));
        rig.harness.finishCacheWrites();
        rig.state.reset();

        rig.state = rig.harness.make();
        rig.state->selectedSessionID = rig.session.id;
        QVERIFY2(qFuzzyCompare(rig.state->sessionSpendUsd(), 0.45), qPrintable(QString::number(rig.state->sessionSpendUsd())));
        rig.state->setBudgetCaps(BudgetCaps{0, 0.5, 0, 0});
        rig.state->budgetEnabled = true;
        rig.state->routeMode = RouteMode::compare;
        rig.harness.gateway.clearRequests();
        rig.judge(QStringLiteral("After the restart"));
        QVERIFY2(rig.state->lastError().value_or(QString()).startsWith(
                     QStringLiteral("Session hard budget $0.50 would be exceeded (now $0.4500")),
                 qPrintable(rig.state->lastError().value_or(QStringLiteral("no error"))));
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/compare"), 0);
    }

    // Quitting while a run is out counts its estimate on the day; an answer
    // that still arrives adds only what the estimate left out.
    void quitWithAHeldRunCountsItsEstimate()
    {
        Rig rig;
        const Held compares = hold(rig.gateway(), "POST", "/v1/compare");
        rig.markAnalysed();
        rig.state->draft = QStringLiteral("Out at quit");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(compares->size(), 1, kWait);

        rig.state->shutdown();
        QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), 0.06));
        QVERIFY(qFuzzyCompare(rig.state->defaults().storedNumber(kDailyTotal).value_or(-1), 0.06));

        compares->first().sendJson(200, compareBody({result(QStringLiteral("acme/one"), QStringLiteral("One"), 0.25, 50),
                                                     result(QStringLiteral("acme/two"), QStringLiteral("Two"), 0.2, 60)}));
        QTRY_VERIFY_WITH_TIMEOUT(qFuzzyCompare(rig.state->dailySpendUsd(), 0.45), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), 0.45));
    }

    // --- attachments -----------------------------------------------------------------------------------

    void judgeLeavesAttachmentsPending()
    {
        Rig rig;
        rig.answerCompare(fixtureObject(QStringLiteral("compare_response.json")));
        const QList<PendingAttachment> files{attachment(QStringLiteral("scan.txt")),
                                             attachment(QStringLiteral("hosts.csv"))};
        rig.state->pendingAttachments = files;
        rig.judge(QStringLiteral("Compare with my files"));

        const QJsonObject body = requestsTo(rig.gateway(), "POST", "/v1/compare").first().json().toObject();
        QVERIFY(!body.contains(QStringLiteral("attachments")));
        QCOMPARE(body.value(QStringLiteral("messages")).toArray().last().toObject().value(QStringLiteral("content")),
                 QJsonValue(QStringLiteral("Compare with my files")));
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("user: Compare with my files")});
        QCOMPARE(rig.state->lastUserPromptForPrefer, QStringLiteral("Compare with my files"));
        QCOMPARE(rig.state->pendingAttachments(), files);
        QCOMPARE(rig.state->compareResults().size(), 3);
    }

    void judgeWithOnlyFilesIsAnEmptySend_data()
    {
        QTest::addColumn<bool>("runOut"); // a Judge run is waiting for its answers
        QTest::newRow("idle") << false;
        QTest::newRow("while a run is out") << true;
    }
    void judgeWithOnlyFilesIsAnEmptySend()
    {
        QFETCH(bool, runOut);

        Rig rig;
        const Held compares = hold(rig.gateway(), "POST", "/v1/compare");
        if (runOut) {
            rig.markAnalysed();
            rig.state->draft = QStringLiteral("The run that is out");
            rig.state->send();
            QTRY_COMPARE_WITH_TIMEOUT(compares->size(), 1, kWait);
        }
        const QStringList transcript = rig.transcript();
        const int requests = rig.gateway().requestCount();
        const QList<PendingAttachment> files{attachment(QStringLiteral("only.txt"))};
        rig.state->pendingAttachments = files;
        rig.markAnalysed();
        rig.state->draft = QStringLiteral("  \n ");
        QSignalSpy sendSignals(rig.state.get(), &AppState::sendChanged);
        rig.state->send();
        QCOMPARE(rig.state->isSending(), runOut);
        QCOMPARE(sendSignals.count(), 0);
        QTest::qWait(100);

        QCOMPARE(rig.state->isSending(), runOut);
        QCOMPARE(rig.state->generationPhase(), runOut ? GenerationPhase::thinking : GenerationPhase::idle);
        QCOMPARE(rig.transcript(), transcript);
        QCOMPARE(rig.state->pendingAttachments(), files);
        QCOMPARE(rig.state->draft, QStringLiteral("  \n "));
        QCOMPARE(rig.gateway().requestCount(), requests);
        QVERIFY(rig.state->exchangeLog().isEmpty());
        if (!runOut)
            return;
        // The run goes on to its answers.
        QVERIFY(compares->first().isConnectionOpen());
        compares->first().sendJson(200, fixtureObject(QStringLiteral("compare_response.json")));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        QCOMPARE(rig.state->compareResults().size(), 3);
        QCOMPARE(rig.state->pendingAttachments(), files);
    }
};

QTEST_MAIN(TestAppStateJudge)
#include "tst_appstate_judge.moc"
