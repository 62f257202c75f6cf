#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTcpServer>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::healthyBody;
using qelt::test::refusedURL;
using qelt::test::Held;
using qelt::test::requestsTo;
using qelt::test::countOf;
using qelt::test::indexOf;
using qelt::test::hold;
using qelt::test::PhaseLog;
using qelt::test::FakeGateway;
using Role = ChatMessage::Role;
using Status = ExchangeLogEntry::Status;

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

constexpr int kWait = 20000;
const QString kStopped = QStringLiteral("Generation stopped");
const QString kRouted = QStringLiteral("acme/routed");

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray tokenEvent(const QString &text)
{
    return FakeGateway::sse("token", compact({{QStringLiteral("content"), text}}));
}

QByteArray doneEvent(const QJsonObject &fields)
{
    return FakeGateway::sse("done", compact(fields));
}

// A "done" with the cost reported by the gateway and the token counts.
QByteArray doneEvent(const QString &model = QStringLiteral("acme/replier"), bool cached = false)
{
    return doneEvent({{QStringLiteral("model"), model},
                      {QStringLiteral("session_id"), QString()},
                      {QStringLiteral("cached"), cached},
                      {QStringLiteral("cost_usd"), 0.001},
                      {QStringLiteral("input_tokens"), 10},
                      {QStringLiteral("output_tokens"), 5}});
}

// A "done" that reports no cost and no output: the model did not answer.
QByteArray unbilledDoneEvent()
{
    return doneEvent({{QStringLiteral("model"), QStringLiteral("acme/replier")},
                      {QStringLiteral("cost_usd"), 0},
                      {QStringLiteral("input_tokens"), 10}});
}

// The footer doneEvent() earns.
QString replierFooter(const QString &model = QStringLiteral("acme/replier"))
{
    return ChatMessage::formatActualCostFooter(0.001, model, 10, 5);
}

QByteArray mcpEvent(const QJsonObject &fields)
{
    return FakeGateway::sse("mcp_status", compact(fields));
}

QJsonObject status(const QString &server, const QString &tool, const QString &phase)
{
    return {{QStringLiteral("server"), server}, {QStringLiteral("tool"), tool}, {QStringLiteral("phase"), phase}};
}

QJsonObject progress(const QString &note)
{
    return {{QStringLiteral("server"), QStringLiteral("nmap")},
            {QStringLiteral("tool"), QStringLiteral("scan")},
            {QStringLiteral("phase"), QStringLiteral("progress")},
            {QStringLiteral("note"), note}};
}

QByteArray errorEvent(const QString &message)
{
    return FakeGateway::sse("error", compact({{QStringLiteral("error"), message}}));
}

QJsonObject chatReply(const QString &content, const QString &model, bool cached)
{
    return {{QStringLiteral("message"),
             QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), content}}},
            {QStringLiteral("model"), model},
            {QStringLiteral("cached"), cached},
            {QStringLiteral("session_id"), QString()},
            {QStringLiteral("input_tokens"), 1000},
            {QStringLiteral("output_tokens"), 500},
            {QStringLiteral("cost_usd"), 0},
            {QStringLiteral("route_category"), QStringLiteral("general")}};
}

ModelPricingDTO price(const QString &id, double prompt, double completion,
                      std::optional<double> webSearch = std::nullopt)
{
    ModelPricingDTO row;
    row.id = id;
    row.source = QStringLiteral("test");
    row.promptPer1k = prompt;
    row.completionPer1k = completion;
    row.webSearchPerRequest = webSearch;
    return row;
}

// A started state on a healthy fake gateway with one selected, empty
// "New session" whose draft was already analysed, in Auto mode.
struct Rig
{
    AppStateHarness harness;
    std::unique_ptr<AppState> state;
    ChatSession session;

    // `messageLimit`: the per-message limit the gateway reports, if any.
    // `openRouterKey`: the key the settings hold at start, if any.
    explicit Rig(std::optional<int> messageLimit = std::nullopt, const QString &openRouterKey = QString(),
                 QELTAPIClient::Timeouts timeouts = {})
    {
        harness.apiTimeouts = timeouts;
        if (!openRouterKey.isEmpty())
            QVERIFY(harness.settings().setString(QStringLiteral("qelt.openRouterAPIKey"), openRouterKey));
        harness.gateway.replyJson("GET", "/health", 200, healthyBody());
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
        if (messageLimit)
            harness.gateway.replyJson("GET", "/v1/meta/limits", 200,
                                      QJsonObject{{QStringLiteral("max_total_chars"), 96000},
                                                  {QStringLiteral("max_message_chars"), *messageLimit},
                                                  {QStringLiteral("cache_token_threshold"), 1024}});
        state = harness.make();
        session = ChatSession::fresh();
        state->sessions = QList<ChatSession>{session};
        state->selectedSessionID = session.id;
        state->selectedModel = kRouted;
        state->modelPricingByID.mutate([](QMap<QString, ModelPricingDTO> &table) {
            table.insert(QStringLiteral("acme/sonnet"), price(QStringLiteral("acme/sonnet"), 0.002, 0.008));
            table.insert(QStringLiteral("acme/fallback"), price(QStringLiteral("acme/fallback"), 0.002, 0.008));
        });
        markAnalysed();
        harness.gateway.clearRequests();
    }

    FakeGateway &gateway() { return harness.gateway; }

    // An analysis of the draft that is finished, so a send needs no new one.
    void markAnalysed()
    {
        state->preview = PreviewResponse{};
        state->analysisStatus = AnalysisStatus::ready();
    }

    void answerStream(const QByteArray &body, int status = 200, const FakeGateway::Headers &headers = {})
    {
        gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(status, {{body, 0}}, headers));
    }

    void sendAndWait(const QString &prompt)
    {
        state->draft = prompt;
        state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!state->isSending(), kWait);
    }

    ChatSession sessionById(const QUuid &id) const
    {
        for (const ChatSession &s : state->sessions()) {
            if (s.id == id)
                return s;
        }
        return {};
    }

    // "role: content" of each message of the rig's session.
    QStringList transcript() const
    {
        QStringList lines;
        for (const ChatMessage &m : sessionById(session.id).messages)
            lines.append(ChatMessage::roleString(m.role) + QStringLiteral(": ") + m.content);
        return lines;
    }

    // The content of the reply being written: the session's last message
    // when it is the assistant's.
    std::optional<QString> reply() const
    {
        const ChatSession s = sessionById(session.id);
        if (s.messages.isEmpty() || s.messages.last().role != Role::assistant)
            return std::nullopt;
        return s.messages.last().content;
    }

    QByteArray cacheFile() const
    {
        // The cache is written on the writer's thread; read what it has written.
        harness.finishCacheWrites();
        QFile file(harness.dataFolder() + QStringLiteral("/sessions-cache.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Every message content stored in the cache file.
QStringList cachedContents(const QByteArray &file)
{
    QStringList contents;
    const QJsonArray sessions = QJsonDocument::fromJson(file).object().value(QStringLiteral("sessions")).toArray();
    for (const QJsonValue &s : sessions) {
        for (const QJsonValue &m : s.toObject().value(QStringLiteral("messages")).toArray())
            contents.append(m.toObject().value(QStringLiteral("content")).toString());
    }
    return contents;
}


// 1 x 1 grey PNGs, each of other bytes.
const QStringList kPngs{
    QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGPgAgAADAALZzornAAAAABJRU5ErkJggg=="),
    QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGOoAAAAegB5s2G1ewAAAABJRU5ErkJggg=="),
    QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGP4BQAA/AD7JndIQQAAAABJRU5ErkJggg=="),
};

QString inlinePicture(const QString &alt, const QString &png)
{
    return QStringLiteral("![") + alt + QStringLiteral("](data:image/png;base64,") + png + u')';
}

// The same picture once written to a file of `directory`.
QString linkedPicture(const QString &alt, const QString &png, const QString &directory)
{
    const QByteArray bytes = QByteArray::fromBase64(png.toLatin1());
    const QString name = QStringLiteral("img-")
                         + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32))
                         + QStringLiteral(".png");
    return QStringLiteral("![") + alt + QStringLiteral("](")
           + QUrl::fromLocalFile(directory + u'/' + name).toString(QUrl::FullyEncoded) + u')';
}

// A decoder program of the test's own, put in place of the real one (the
// script may hand over to it as $REAL) while it lives.
class ScriptedDecoder
{
public:
    ScriptedDecoder(const QByteArray &body) : m_before(qgetenv("QELT_DECODER"))
    {
        m_path = m_folder.filePath(QStringLiteral("decoder"));
        QFile script(m_path);
        if (script.open(QIODevice::WriteOnly))
            script.write("#!/bin/sh\nREAL='" + m_before + "'\n" + body);
        script.close();
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("QELT_DECODER", QFile::encodeName(m_path));
    }
    ~ScriptedDecoder() { qputenv("QELT_DECODER", m_before); }
    // A file beside the script: "$0.<suffix>" in it.
    QString file(const QString &suffix) const { return m_path + u'.' + suffix; }
    void release() const { QFile(file(QStringLiteral("release"))).open(QIODevice::WriteOnly); }
    // How many times it was started, as it counts them in "$0.calls".
    int calls() const
    {
        QFile file(this->file(QStringLiteral("calls")));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

private:
    QTemporaryDir m_folder;
    QString m_path;
    QByteArray m_before;
};

} // namespace

class TestAppStateStream : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        ChatSession::maxContextChars = 96000;
        ChatSession::maxMessageChars = 24000;
    }

    // --- a completed stream ---------------------------------------------------------------------------

    void tokensGrowTheReplyThenTheFooterEndsIt()
    {
        Rig rig;
        const QByteArray done = doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                           {QStringLiteral("session_id"), json::uuidTextLower(rig.session.id)},
                                           {QStringLiteral("cached"), true},
                                           {QStringLiteral("input_tokens"), 1000},
                                           {QStringLiteral("output_tokens"), 500},
                                           {QStringLiteral("latency_ms"), 1234}});
        rig.gateway().answer("POST", "/v1/chat/stream",
                             FakeGateway::Answer::stream(200, {{tokenEvent(QStringLiteral("One")), 0},
                                                               {tokenEvent(QStringLiteral(" two")), 150},
                                                               {tokenEvent(QStringLiteral(" three")), 150},
                                                               {done, 150}}));
        PhaseLog phases(*rig.state);
        QStringList seen;
        bool cachedWhileStreaming = false;
        GenerationPhase phaseAtFirstText = GenerationPhase::idle;
        connect(rig.state.get(), &AppState::sessionsChanged, this, [&] {
            const auto text = rig.reply();
            if (!text || text->isEmpty() || (!seen.isEmpty() && seen.last() == *text))
                return;
            if (seen.isEmpty())
                phaseAtFirstText = rig.state->generationPhase();
            seen.append(*text);
            // Streamed text reaches the cache file only once the reply ends.
            if (!text->contains(QStringLiteral("tokens used")) && rig.cacheFile().contains("One"))
                cachedWhileStreaming = true;
        });

        rig.sendAndWait(QStringLiteral("Count to three"));

        const QString final = QStringLiteral("One two three\n\n[ sonnet · tokens used 1000 / 500: cost = $0.0060 ]");
        QCOMPARE(seen.first(), QStringLiteral("One"));
        QCOMPARE(seen.last(), final);
        QVERIFY(seen.contains(QStringLiteral("One two three")));
        for (const QString &text : seen)
            QVERIFY2(final.startsWith(text), qPrintable(text));
        QCOMPARE(phaseAtFirstText, GenerationPhase::streaming);
        QCOMPARE(phases.phases, (QList<GenerationPhase>{GenerationPhase::idle, GenerationPhase::thinking,
                                                        GenerationPhase::streaming, GenerationPhase::idle}));
        QVERIFY(!cachedWhileStreaming);

        QCOMPARE(rig.transcript(),
                 (QStringList{QStringLiteral("user: Count to three"), QStringLiteral("assistant: ") + final}));
        QCOMPARE(rig.sessionById(rig.session.id).totalCostUsd, 0.006);
        QCOMPARE(rig.state->dailySpendUsd(), 0.006);
        QCOMPARE(rig.state->selectedModel(), QStringLiteral("acme/sonnet"));
        QCOMPARE(rig.state->lastCacheLabel(), QStringLiteral("cached"));
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);

        QCOMPARE(rig.state->exchangeLog().size(), 1);
        const ExchangeLogEntry entry = rig.state->exchangeLog().first();
        QCOMPARE(entry.prompt, QStringLiteral("Count to three"));
        QCOMPARE(entry.response, QStringLiteral("One two three"));
        QCOMPARE(entry.model, QStringLiteral("acme/sonnet"));
        QCOMPARE(entry.mode, QStringLiteral("Auto"));
        QCOMPARE(entry.status, Status::completed);
        QCOMPARE(entry.latencyMs, std::optional<qint64>(1234));
        QCOMPARE(entry.errorMessage, std::nullopt);

        QVERIFY(cachedContents(rig.cacheFile()).contains(final));
        const auto upserts = requestsTo(rig.gateway(), "PUT", "/v1/sessions");
        QCOMPARE(upserts.size(), 1);
        const QJsonObject upsert = upserts.first().json().toObject();
        QCOMPARE(upsert.value(QStringLiteral("id")).toString(), json::uuidTextLower(rig.session.id));
        const QJsonArray messages = upsert.value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1).toObject().value(QStringLiteral("content")).toString(), final);
        QVERIFY(indexOf(rig.gateway(), "PUT", "/v1/sessions") < indexOf(rig.gateway(), "GET", "/health"));
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
    }

    void trackingEndsOnlyAfterTheHealthCheck()
    {
        Rig rig;
        const Held health = hold(rig.gateway(), "GET", "/health");
        rig.answerStream(tokenEvent(QStringLiteral("Checked answer")) + doneEvent());
        rig.state->draft = QStringLiteral("Check the health after me");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(health->size(), 1, kWait);

        QVERIFY(rig.state->isSending());
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 1);
        QCOMPARE(rig.reply(), std::optional<QString>(QStringLiteral("Checked answer") + replierFooter()));
        QTest::qWait(100);
        QVERIFY(rig.state->isSending());

        health->first().sendJson(200, healthyBody());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QVERIFY(rig.state->lastLatencyMs().has_value());
    }

    void theReplyUploadsItsOwnSession()
    {
        Rig rig;
        ChatSession other = ChatSession::fresh();
        other.title = QStringLiteral("Other talk");
        other.messages = {ChatMessage{QUuid::createUuid(), Role::user, QStringLiteral("Question in the other talk")}};
        rig.state->sessions.mutate([&](QList<ChatSession> &list) { list.append(other); });
        const Held streams = hold(rig.gateway(), "POST", "/v1/chat/stream");
        rig.state->draft = QStringLiteral("Question in the first talk");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 1, kWait);

        // The user moves to the other session, which also becomes the newest.
        rig.state->selectedSessionID = other.id;
        rig.state->updateSession(other.id, [](ChatSession &) {});
        QCOMPARE(rig.state->sessions().first().id, other.id);

        streams->first().stream(200, {{tokenEvent(QStringLiteral("Answer in the first talk")) + doneEvent(), 0}});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);

        QCOMPARE(rig.state->selectedSessionID(), std::optional<QUuid>(other.id));
        QCOMPARE(rig.state->sessions().first().id, rig.session.id);
        QCOMPARE(rig.transcript().last(), QStringLiteral("assistant: Answer in the first talk") + replierFooter());
        QCOMPARE(rig.sessionById(other.id).messages.size(), 1);
        const auto upserts = requestsTo(rig.gateway(), "PUT", "/v1/sessions");
        QCOMPARE(upserts.size(), 1);
        const QJsonObject body = upserts.first().json().toObject();
        QCOMPARE(body.value(QStringLiteral("id")).toString(), json::uuidTextLower(rig.session.id));
        QCOMPARE(body.value(QStringLiteral("messages")).toArray().size(), 2);
    }

    void toolProgressLines_data()
    {
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<QString>("text");

        const QByteArray calling =
            mcpEvent(status(QStringLiteral("nmap"), QStringLiteral("scan"), QStringLiteral("calling")));
        const QString usingLine = QStringLiteral("Using nmap · scan…\n");
        QTest::newRow("connecting") << mcpEvent(status(QStringLiteral("nmap"), QStringLiteral("connect"),
                                                       QStringLiteral("preparing")))
                                    << QStringLiteral("Connecting to nmap…\n");
        QTest::newRow("preparing") << mcpEvent(status(QStringLiteral("nmap"), QStringLiteral("plan"),
                                                      QStringLiteral("preparing")))
                                   << QStringLiteral("Asking model with MCP tools…\n");
        QTest::newRow("calling") << calling << usingLine;
        QTest::newRow("an event without fields") << mcpEvent({}) << QStringLiteral("Using MCP · tool…\n");
        QTest::newRow("a progress note, trimmed")
            << calling + mcpEvent(progress(QStringLiteral("  50% done \n")))
            << usingLine + QStringLiteral("  ↳ 50% done\n");
        QTest::newRow("a blank progress note adds nothing")
            << calling + mcpEvent(progress(QStringLiteral(" \t "))) << usingLine;
        QTest::newRow("the same line twice is added once") << calling + calling << usingLine;
        QTest::newRow("an unknown phase adds nothing")
            << calling + mcpEvent(status(QStringLiteral("nmap"), QStringLiteral("scan"), QStringLiteral("finished")))
            << usingLine;
        QTest::newRow("between tokens")
            << tokenEvent(QStringLiteral("Let me check. ")) + calling + tokenEvent(QStringLiteral("Found two hosts."))
            << QStringLiteral("Let me check. ") + usingLine + QStringLiteral("Found two hosts.");
    }
    void toolProgressLines()
    {
        QFETCH(QByteArray, events);
        QFETCH(QString, text);
        Rig rig;
        rig.answerStream(events + doneEvent());
        rig.sendAndWait(QStringLiteral("Scan the network"));

        // Tool lines alone are a reply: no retry.
        QCOMPARE(rig.reply(), std::optional<QString>(text + replierFooter()));
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 1);
    }

    // --- nothing arrived: the single retry ------------------------------------------------------------

    void nothingArrivedRetriesOnceWithoutStreaming_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<double>("spend"); // the retry's cost, or the estimate of a stream without "done" if more
        const QByteArray unbilled = unbilledDoneEvent();
        const double retry = 0.006;
        const double estimate = 0.01;
        QTest::newRow("done without a token") << 200 << unbilled << false << retry;
        QTest::newRow("done without a token or counts")
            << 200 << doneEvent({{QStringLiteral("model"), QStringLiteral("acme/replier")}}) << false << retry;
        QTest::newRow("an empty body") << 200 << QByteArray() << false << estimate;
        QTest::newRow("empty and malformed tokens")
            << 200
            << tokenEvent(QString()) + FakeGateway::sse("token", "not json")
                   + FakeGateway::sse("token", compact({{QStringLiteral("text"), QStringLiteral("wrong key")}}))
                   + unbilled
            << false << retry;
        QTest::newRow("an error event first") << 200 << errorEvent(QStringLiteral("upstream busy")) << false << estimate;
        QTest::newRow("a status line that shows nothing")
            << 200
            << mcpEvent(status(QStringLiteral("nmap"), QStringLiteral("scan"), QStringLiteral("finished"))) + unbilled
            << false << retry;
        QTest::newRow("status 500") << 500 << QByteArray("{\"detail\":\"stream down\"}") << false << retry;
        QTest::newRow("a body cut short") << 200 << QByteArray(": comment\n\n") << true << estimate;
    }
    void nothingArrivedRetriesOnceWithoutStreaming()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, truncated);
        QFETCH(double, spend);

        Rig rig;
        QCOMPARE(rig.state->estimateOutgoingCostUsd(), 0.01);
        FakeGateway::Headers headers;
        if (truncated)
            headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("100000")));
        rig.answerStream(body, status, headers);
        const QJsonObject retryReply =
            chatReply(QStringLiteral("Answer without streaming"), QStringLiteral("acme/fallback"), true);
        rig.gateway().replyJson("POST", "/v1/chat", 200, retryReply);
        PhaseLog phases(*rig.state);
        rig.sendAndWait(QStringLiteral("Retry me"));

        const auto streamed = requestsTo(rig.gateway(), "POST", "/v1/chat/stream");
        const auto retried = requestsTo(rig.gateway(), "POST", "/v1/chat");
        QCOMPARE(streamed.size(), 1);
        QCOMPARE(retried.size(), 1);
        QCOMPARE(retried.first().json(), streamed.first().json());

        const QString final =
            QStringLiteral("Answer without streaming\n\n[ fallback · tokens used 1000 / 500: cost = $0.0060 ]");
        QCOMPARE(rig.transcript(),
                 (QStringList{QStringLiteral("user: Retry me"), QStringLiteral("assistant: ") + final}));
        QCOMPARE(rig.state->selectedModel(), QStringLiteral("acme/fallback"));
        QCOMPARE(rig.state->lastCacheLabel(), QStringLiteral("cached"));
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QCOMPARE(rig.state->dailySpendUsd(), spend);
        QVERIFY(qFuzzyCompare(rig.state->sessionSpendUsd(), spend));
        QCOMPARE(phases.phases, (QList<GenerationPhase>{GenerationPhase::idle, GenerationPhase::thinking,
                                                        GenerationPhase::streaming, GenerationPhase::idle}));
        QCOMPARE(rig.state->exchangeLog().size(), 1);
        QCOMPARE(rig.state->exchangeLog().first().status, Status::completed);
        QCOMPARE(rig.state->exchangeLog().first().model, QStringLiteral("acme/fallback"));
        QCOMPARE(rig.state->exchangeLog().first().response, final);
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 1);
    }

    // The gateway says the model ran and billed, yet no text came: asking
    // again would pay twice, and what was billed is counted once.
    void billedDoneWithoutTextIsNotAskedAgain_data()
    {
        QTest::addColumn<QJsonObject>("done");
        QTest::addColumn<double>("cost");
        QTest::newRow("a cost, no token") << QJsonObject{{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                                         {QStringLiteral("cost_usd"), 0.4}}
                                          << 0.4;
        QTest::newRow("output tokens, no cost")
            << QJsonObject{{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                           {QStringLiteral("input_tokens"), 1000},
                           {QStringLiteral("output_tokens"), 500}}
            << 0.006;
    }
    void billedDoneWithoutTextIsNotAskedAgain()
    {
        QFETCH(QJsonObject, done);
        QFETCH(double, cost);

        Rig rig;
        rig.answerStream(doneEvent(done));
        rig.gateway().replyJson("POST", "/v1/chat", 200,
                                chatReply(QStringLiteral("Paid twice"), QStringLiteral("acme/fallback"), false));
        rig.sendAndWait(QStringLiteral("Bill me once"));

        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
        QCOMPARE(rig.state->dailySpendUsd(), cost);
        QCOMPARE(rig.state->sessionSpendUsd(), cost);
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("user: Bill me once")});
        QCOMPARE(rig.state->lastError(), std::optional<QString>(
                                              QStringLiteral("No response received from the model. Try sending again.")));
        QCOMPARE(rig.state->exchangeLog().size(), 1);
        QCOMPARE(rig.state->exchangeLog().first().status, Status::error);
        // The session's share survives a restart with the cache.
        const QJsonArray cached =
            QJsonDocument::fromJson(rig.cacheFile()).object().value(QStringLiteral("sessions")).toArray();
        QCOMPARE(cached.size(), 1);
        QCOMPARE(cached.first().toObject().value(QStringLiteral("judgeSpendUsd")).toDouble(), cost);
    }

    // Sends the gateway billed $0.40 each, with no text: each counts once,
    // so after three the next would pass the $1.00 daily hard cap.
    void billedEmptyRepliesReachTheDailyHardCap()
    {
        Rig rig;
        rig.state->setBudgetCaps(BudgetCaps{0, 0, 0, 1.0});
        rig.state->budgetEnabled = true;
        const QByteArray done = doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                           {QStringLiteral("cost_usd"), 0.4}});
        for (int i = 0; i < 4; ++i) {
            rig.answerStream(done);
            rig.markAnalysed();
            rig.sendAndWait(QStringLiteral("Send %1").arg(i));
        }
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat/stream"), 3);
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
        QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), 1.2));
        QVERIFY2(rig.state->lastError().value_or(QString()).startsWith(QStringLiteral("Daily hard budget $1.00")),
                 qPrintable(rig.state->lastError().value_or(QString())));
    }

    // Under a hard cap, Enter while a paid reply streams neither cuts it nor
    // starts another: each press is refused with the same words.
    void sendsDuringAPaidStreamUnderAHardCapAreRefused()
    {
        Rig rig;
        rig.state->setBudgetCaps(BudgetCaps{0, 0, 0, 5.0});
        rig.state->budgetEnabled = true;
        rig.gateway().answer("POST", "/v1/chat/stream",
                             FakeGateway::Answer::stream(200, {{tokenEvent(QStringLiteral("Still going")), 0}}, {}, true));
        rig.state->draft = QStringLiteral("First");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(QStringLiteral("Still going")), kWait);

        for (int i = 0; i < 5; ++i) {
            rig.markAnalysed();
            rig.state->draft = QStringLiteral("Again");
            rig.state->send();
            QCOMPARE(rig.state->lastError(), std::optional<QString>(AppState::runStillAnsweredText()));
        }
        QVERIFY(rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::streaming);
        QCOMPARE(rig.state->draft, QStringLiteral("Again"));
        QCOMPARE(rig.transcript(), (QStringList{QStringLiteral("user: First"), QStringLiteral("assistant: Still going")}));
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat/stream"), 1);
        QCOMPARE(rig.state->dailySpendUsd(), 0.0);
    }

    // A run cut before its answer is billed by the provider all the same: it
    // counts at its estimate, against the day and its session.
    void aCutRunCountsItsEstimate_data()
    {
        QTest::addColumn<bool>("byASend"); // else by Stop
        QTest::newRow("Stop") << false;
        QTest::newRow("a newer send") << true;
    }
    void aCutRunCountsItsEstimate()
    {
        QFETCH(bool, byASend);
        Rig rig;
        auto streams = std::make_shared<int>(0);
        rig.gateway().on("POST", "/v1/chat/stream", [streams](const FakeGateway::Request &, FakeGateway::Responder &r) {
            if (++*streams == 1)
                r.stream(200, {{tokenEvent(QStringLiteral("Half an ans")), 0}}, {}, true);
            else
                r.stream(200, {{tokenEvent(QStringLiteral("Newer")) + doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                                                                  {QStringLiteral("cost_usd"), 0.2}}),
                                0}});
        });
        rig.state->draft = QStringLiteral("Tell me everything");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(QStringLiteral("Half an ans")), kWait);
        const double estimate = rig.state->estimateOutgoingCostUsd();
        QVERIFY(estimate > 0);

        if (byASend) {
            rig.markAnalysed();
            rig.sendAndWait(QStringLiteral("Newer question"));
            QCOMPARE(*streams, 2);
            QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), estimate + 0.2));
            QVERIFY(qFuzzyCompare(rig.state->sessionSpendUsd(), estimate + 0.2));
        } else {
            rig.state->stopGeneration();
            QTRY_COMPARE_WITH_TIMEOUT(rig.state->exchangeLog().size(), 1, kWait);
            QCOMPARE(rig.state->dailySpendUsd(), estimate);
            QCOMPARE(rig.state->sessionSpendUsd(), estimate);
        }
    }

    // Quit counts a reply still streaming at its estimate; when it completes
    // afterwards, its session holds its cost once, in its footer.
    void aReplyCompletedAfterQuitIsCountedOnce()
    {
        Rig rig;
        const QByteArray done = doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                           {QStringLiteral("cost_usd"), 0.3},
                                           {QStringLiteral("input_tokens"), 1000},
                                           {QStringLiteral("output_tokens"), 500}});
        // "done" comes long after the first words: quit falls between them.
        rig.gateway().answer("POST", "/v1/chat/stream",
                             FakeGateway::Answer::stream(200, {{tokenEvent(QStringLiteral("Almost")), 0}, {done, 2000}}));
        rig.state->draft = QStringLiteral("Long question");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(QStringLiteral("Almost")), kWait);
        const double estimate = rig.state->estimateOutgoingCostUsd();
        rig.state->shutdown();
        QCOMPARE(rig.state->dailySpendUsd(), estimate);
        QCOMPARE(rig.state->sessionSpendUsd(), estimate);

        QTRY_VERIFY_WITH_TIMEOUT(rig.state->exchangeLog().size() == 1, kWait);
        const QString reply = rig.reply().value_or(QString());
        QVERIFY2(reply.endsWith(ChatMessage::formatActualCostFooter(0.3, QStringLiteral("acme/sonnet"), 1000, 500)),
                 qPrintable(reply));
        QVERIFY(qFuzzyCompare(rig.state->sessionSpendUsd(), 0.3));
        QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), 0.3));
        QCOMPARE(rig.sessionById(rig.session.id).judgeSpendUsd, 0.0);
    }

    // Stop once "done" has arrived, while the reply's pictures are written:
    // the reply was paid for, its footer, spend and log entry stay.
    void stopDuringThePictureWriteKeepsTheCompletion()
    {
        Rig rig;
        // The smallest PNG the header check accepts.
        const QString picture = QStringLiteral("![chart](data:image/png;base64,")
                                + QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==") + QStringLiteral(")");
        rig.answerStream(tokenEvent(QStringLiteral("Here: ") + picture)
                         + doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                      {QStringLiteral("cost_usd"), 0.25},
                                      {QStringLiteral("input_tokens"), 1000},
                                      {QStringLiteral("output_tokens"), 500}}));
        // The picture step's own change of the reply: Stop comes right then,
        // before the completion that follows it.
        bool stopped = false;
        connect(rig.state.get(), &AppState::sessionsChanged, this, [&] {
            const auto text = rig.reply();
            if (stopped || !text || !text->startsWith(QStringLiteral("Here: ")) || text->contains(u"data:image/"))
                return;
            stopped = true;
            rig.state->stopGeneration();
        });
        rig.state->draft = QStringLiteral("Draw it");
        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(stopped, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state->exchangeLog().size(), 1, kWait);

        QCOMPARE(rig.state->exchangeLog().first().status, Status::completed);
        QCOMPARE(rig.state->dailySpendUsd(), 0.25);
        QCOMPARE(rig.state->sessionSpendUsd(), 0.25);
        const QString reply = rig.reply().value_or(QString());
        QVERIFY2(reply.endsWith(ChatMessage::formatActualCostFooter(0.25, QStringLiteral("acme/sonnet"), 1000, 500)),
                 qPrintable(reply));
        QCOMPARE(rig.state->lastError(), std::optional<QString>(kStopped));
        QTRY_VERIFY_WITH_TIMEOUT(cachedContents(rig.cacheFile()).contains(reply), kWait);
    }

    // A reply of the same costly drawing ten times completes at its "done"
    // while its pictures are still being read; the drawing is read once,
    // and, having taken its helper to a limit, not again for a later reply.
    void identicalCostlyPicturesCompleteAtDoneAndAreReadOnce()
    {
        // The first picture read holds its helper until released and then
        // takes it past a limit (it is killed); later ones are read for real.
        const ScriptedDecoder decoder("echo x >> \"$0.calls\"\n"
                                      "if [ \"$(wc -l < \"$0.calls\")\" -gt 1 ]; then exec \"$REAL\" \"$@\"; fi\n"
                                      "while [ ! -e \"$0.release\" ]; do sleep 0.02; done\n"
                                      "kill -KILL $$\n");
        Rig rig;
        // Bytes of their own: what took a helper to a limit stays so for the run.
        const QString costly = inlinePicture(
            QStringLiteral("fan"), QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGPwBQAATwBOaYsBbAAAAABJRU5ErkJggg=="));
        const QString first = QStringLiteral("Ten of them: ") + costly.repeated(10);
        rig.answerStream(tokenEvent(first)
                         + doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                      {QStringLiteral("cost_usd"), 0.25},
                                      {QStringLiteral("input_tokens"), 1000},
                                      {QStringLiteral("output_tokens"), 500}}));
        rig.sendAndWait(QStringLiteral("Draw it ten times"));
        const QString footer = ChatMessage::formatActualCostFooter(0.25, QStringLiteral("acme/sonnet"), 1000, 500);
        QCOMPARE(rig.reply(), std::optional<QString>(first + footer));
        QCOMPARE(rig.state->dailySpendUsd(), 0.25);
        QCOMPARE(rig.state->exchangeLog().size(), 1);
        QCOMPARE(rig.state->exchangeLog().first().status, Status::completed);
        const QUuid firstID = rig.sessionById(rig.session.id).messages.last().id;
        QTRY_COMPARE_WITH_TIMEOUT(decoder.calls(), 1, kWait);

        decoder.release();
        const QString other = inlinePicture(QStringLiteral("photo"), kPngs.at(1));
        rig.answerStream(tokenEvent(QStringLiteral("Again: ") + costly + other) + doneEvent());
        rig.sendAndWait(QStringLiteral("Once more, and a photo"));
        const QString photo = linkedPicture(QStringLiteral("photo"), kPngs.at(1), rig.state->generatedImagesDir());
        QTRY_VERIFY_WITH_TIMEOUT(rig.reply().value_or(QString()).contains(photo), kWait);
        // The drawing is in no file; only the photo was read besides it.
        QVERIFY(rig.reply()->startsWith(QStringLiteral("Again: ")) && rig.reply()->endsWith(photo + replierFooter()));
        QCOMPARE(rig.reply()->count(QStringLiteral("img-")), 1);
        QCOMPARE(decoder.calls(), 2);
        for (const ChatMessage &message : rig.sessionById(rig.session.id).messages) {
            if (message.id == firstID) {
                QVERIFY2(message.content.endsWith(footer) && !message.content.contains(u"img-"),
                         qPrintable(message.content.left(300)));
            }
        }
    }

    // Whatever comes while a finished reply's pictures are being written,
    // the reply ends counted, with its cost line, every picture linked, in
    // memory and in the cache.
    void picturesBeingWrittenEndLinkedWhateverComesNext_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("Stop") << QStringLiteral("stop");
        QTest::newRow("a new send") << QStringLiteral("send");
        QTest::newRow("a new chat") << QStringLiteral("chat");
    }
    void picturesBeingWrittenEndLinkedWhateverComesNext()
    {
        QFETCH(QString, next);
        const ScriptedDecoder decoder(": > \"$0.started\"\n"
                                      "while [ ! -e \"$0.release\" ]; do sleep 0.02; done\n"
                                      "exec \"$REAL\" \"$@\"\n");
        Rig rig;
        // The send is still at its end (the health check) meanwhile.
        const Held health = hold(rig.gateway(), "GET", "/health");
        QString reply = QStringLiteral("Three:");
        for (qsizetype i = 0; i < kPngs.size(); ++i)
            reply += QStringLiteral(" ") + inlinePicture(QStringLiteral("chart %1").arg(i), kPngs.at(i));
        rig.answerStream(tokenEvent(reply)
                         + doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                      {QStringLiteral("cost_usd"), 0.25},
                                      {QStringLiteral("input_tokens"), 1000},
                                      {QStringLiteral("output_tokens"), 500}}));
        rig.state->draft = QStringLiteral("Draw three");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(health->size(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(decoder.file(QStringLiteral("started"))), kWait);
        const QString footer = ChatMessage::formatActualCostFooter(0.25, QStringLiteral("acme/sonnet"), 1000, 500);
        QCOMPARE(rig.reply(), std::optional<QString>(reply + footer));
        const QUuid replyID = rig.sessionById(rig.session.id).messages.last().id;

        double spent = 0.25;
        if (next == u"stop") {
            rig.state->stopGeneration();
        } else if (next == u"send") {
            rig.answerStream(tokenEvent(QStringLiteral("Plain words")) + doneEvent());
            rig.state->draft = QStringLiteral("And now words");
            rig.state->send();
            spent += 0.001;
            QTRY_VERIFY_WITH_TIMEOUT(rig.reply() == std::optional<QString>(QStringLiteral("Plain words") + replierFooter()), kWait);
        } else {
            rig.state->createSession();
            QVERIFY(rig.state->selectedSessionID() != rig.session.id);
        }
        decoder.release();
        QTRY_VERIFY_WITH_TIMEOUT(health->size() >= 1, kWait);
        for (auto &responder : *health)
            responder.sendJson(200, healthyBody());

        QString linked = QStringLiteral("Three:");
        for (qsizetype i = 0; i < kPngs.size(); ++i)
            linked += QStringLiteral(" ") + linkedPicture(QStringLiteral("chart %1").arg(i), kPngs.at(i),
                                                          rig.state->generatedImagesDir());
        linked += footer;
        const auto stored = [&] {
            for (const ChatMessage &message : rig.sessionById(rig.session.id).messages) {
                if (message.id == replyID)
                    return message.content;
            }
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(stored(), linked, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state->dailySpendUsd(), spent, kWait);
        QCOMPARE(rig.state->exchangeLog().last().status, Status::completed);
        QTRY_VERIFY_WITH_TIMEOUT(cachedContents(rig.cacheFile()).contains(linked), kWait);
        for (qsizetype i = 0; i < kPngs.size(); ++i) {
            const QString file = QUrl(linkedPicture(QString(), kPngs.at(i), rig.state->generatedImagesDir()).mid(4).chopped(1)).toLocalFile();
            QFile picture(file);
            QVERIFY2(picture.open(QIODevice::ReadOnly), qPrintable(file));
            QCOMPARE(picture.readAll(), QByteArray::fromBase64(kPngs.at(i).toLatin1()));
        }
    }

    // The answer's "done" arrived and its pictures are still being written
    // (a decoder helper that does not answer holds the write): quitting then,
    // after a Stop or not, waits on no picture, counts what the answer cost,
    // not its estimate, and stores the reply as received, its picture
    // inline; the next start writes the picture to its file and links it.
    void quitDuringThePictureWriteCountsTheCost_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("quit") << false;
        QTest::newRow("Stop, then quit") << true;
    }
    void quitDuringThePictureWriteCountsTheCost()
    {
        QFETCH(bool, stopFirst);
        auto stuck = std::make_unique<ScriptedDecoder>(": > \"$0.started\"\nexec sleep 600\n");

        Rig rig;
        const QString picture = inlinePicture(QStringLiteral("chart"), kPngs.at(2));
        rig.answerStream(tokenEvent(QStringLiteral("Here: ") + picture)
                         + doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                      {QStringLiteral("cost_usd"), 0.25},
                                      {QStringLiteral("input_tokens"), 1000},
                                      {QStringLiteral("output_tokens"), 500}}));
        rig.state->draft = QStringLiteral("Draw it");
        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(stuck->file(QStringLiteral("started"))), kWait);
        if (stopFirst)
            rig.state->stopGeneration();
        rig.state->shutdown();
        QCOMPARE(rig.state->dailySpendUsd(), 0.25);
        const QString footer = ChatMessage::formatActualCostFooter(0.25, QStringLiteral("acme/sonnet"), 1000, 500);
        const QString received = QStringLiteral("Here: ") + picture + footer;
        QVERIFY(cachedContents(rig.cacheFile()).contains(received));
        const QString directory = rig.state->generatedImagesDir();
        const QString linked = QStringLiteral("Here: ") + linkedPicture(QStringLiteral("chart"), kPngs.at(2), directory) + footer;

        // The next start, with a decoder that answers.
        rig.state.reset();
        stuck.reset();
        rig.state = rig.harness.make();
        const auto stored = [&] {
            for (const ChatSession &session : rig.state->sessions()) {
                for (const ChatMessage &message : session.messages) {
                    if (message.content.startsWith(QStringLiteral("Here: ")))
                        return message.content;
                }
            }
            return QString();
        };
        QVERIFY(stored() == received || stored() == linked);
        QTRY_COMPARE_WITH_TIMEOUT(stored(), linked, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(cachedContents(rig.cacheFile()).contains(linked), kWait);
        QFile file(QUrl(linkedPicture(QString(), kPngs.at(2), directory).mid(4).chopped(1)).toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::fromBase64(kPngs.at(2).toLatin1()));
    }

    void failedRetryShowsItsError_data()
    {
        QTest::addColumn<int>("mode"); // 0: gateway error, 1: undecodable, 2: unreachable
        QTest::addColumn<QString>("errorStart");
        QTest::newRow("gateway error") << 0 << QStringLiteral("Gateway error 503: model overloaded");
        QTest::newRow("undecodable reply") << 1 << QStringLiteral("Decode error: ");
        QTest::newRow("unreachable gateway") << 2 << QString();
    }
    void failedRetryShowsItsError()
    {
        QFETCH(int, mode);
        QFETCH(QString, errorStart);
        Rig rig;
        rig.answerStream(unbilledDoneEvent());
        if (mode == 0)
            rig.gateway().replyJson("POST", "/v1/chat", 503,
                                    QJsonObject{{QStringLiteral("detail"), QStringLiteral("model overloaded")}});
        else if (mode == 1)
            rig.gateway().reply("POST", "/v1/chat", 200, "<html>not json</html>", "text/html");
        else
            rig.state->gatewayURL = refusedURL();
        rig.sendAndWait(QStringLiteral("Fail twice"));

        QVERIFY(rig.state->lastError().has_value());
        const QString error = *rig.state->lastError();
        QVERIFY2(!error.isEmpty() && error.startsWith(errorStart), qPrintable(error));
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("user: Fail twice")});
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        // Whether the stream's model ran cannot be told: it counts at its estimate.
        QCOMPARE(rig.state->dailySpendUsd(), mode == 2 ? 0.01 : 0.0);
        QCOMPARE(rig.state->exchangeLog().size(), 1);
        const ExchangeLogEntry entry = rig.state->exchangeLog().first();
        QCOMPARE(entry.status, Status::error);
        QCOMPARE(entry.response, QString());
        QCOMPARE(entry.model, kRouted);
        QCOMPARE(entry.errorMessage, std::optional<QString>(error));
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 0);
        if (mode != 2)
            QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 1);
        // The message that failed is still in the session and the cache.
        QVERIFY(cachedContents(rig.cacheFile()).contains(QStringLiteral("Fail twice")));
    }

    // A failed retry tells its error in the footer and the log, never a key
    // the answer carried, however it is spelt.
    void keysInAFailedRetryAreHidden_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        const QByteArray key = QByteArray("0123456789abcdef").repeated(3);
        const QByteArray json = "application/json", text = "text/plain";
        QTest::newRow("decode error: the value of a field")
            << 200
            << QByteArray("{\"message\":{\"role\":\"sk-or-v1-") + key
                   + "\",\"content\":\"x\"},\"model\":\"m\",\"cached\":false}"
            << json;
        QTest::newRow("plain body") << 500 << QByteArray("bad key sk-or-v1-") + key << text;
        QTest::newRow("capitals") << 500 << QByteArray("bad key SK-OR-V1-") + key.toUpper() << text;
        QTest::newRow("split by a line break")
            << 500 << QByteArray("bad key sk-or-v1-") + key.left(16) + "\r\n" + key.mid(16) << text;
        QTest::newRow("escaped") << 500 << QByteArray("{\"error\":\"sk\\u002dor\\u002dv1\\u002d") + key + "\"}"
                                 << json;
        // The key the app holds, of a shape the gateway accepted, split and in capitals.
        QTest::newRow("the held key of another shape")
            << 401 << QByteArray("refused MY-ROUTER-KEY-") + key.left(8).toUpper() + "\n" + key.mid(8).toUpper() << text;
        // A whole OpenRouter key, and the held key, split where an echo splits them.
        const QByteArray whole = QByteArray("sk-or-v1-") + QByteArray("0123456789abcdef").repeated(4);
        const QByteArray held = "my-router-key-" + key;
        const QList<std::pair<const char *, QByteArray>> splits{
            {"a line break and indentation", "\\n        "},
            {"a space", " "},
            {"a tab", "\\t"},
            {"an escaped zero width space", "\\u200b"},
            {"a zero width space", "\xE2\x80\x8B"},
            {"a soft hyphen", "\xC2\xAD"},
        };
        for (const auto &[name, split] : splits) {
            QTest::addRow("openrouter key split by %s", name)
                << 401 << QByteArray("{\"detail\":\"bad key ") + whole.left(20) + split + whole.mid(20) + "\"}" << json;
            QTest::addRow("held key split by %s", name)
                << 401 << QByteArray("{\"detail\":\"bad key ") + held.left(20) + split + held.mid(20) + "\"}" << json;
        }
    }
    void keysInAFailedRetryAreHidden()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        Rig rig(std::nullopt, QStringLiteral("my-router-key-") + QString::fromLatin1(QByteArray("0123456789abcdef").repeated(3)));
        rig.answerStream(unbilledDoneEvent());
        rig.gateway().reply("POST", "/v1/chat", status, body, contentType);
        rig.sendAndWait(QStringLiteral("Show no key"));

        const QString error = rig.state->lastError().value_or(QString());
        QVERIFY(!error.isEmpty());
        QCOMPARE(rig.state->exchangeLog().size(), 1);
        QCOMPARE(rig.state->exchangeLog().first().errorMessage, std::optional<QString>(error));
        for (const QString &piece : {QStringLiteral("0123456789abcdef"), QStringLiteral("sk-or-v1"), QStringLiteral("router-key")})
            QVERIFY2(!error.contains(piece, Qt::CaseInsensitive), qPrintable(error));
    }

    // A stream the client itself stopped reading was answered, and billed: it is not sent again.
    void refusedStreamIsNotSentAgain_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QByteArray overlong = "event: token\ndata: {\"content\":\"" + QByteArray(16 * 1024 * 1024, 'a') + "\"}\n\n";
        QByteArray endless = "event: token\n";
        const QByteArray dataLine = "data: " + QByteArray(1024 * 1024, 'b') + "\n";
        for (int i = 0; i < 17; ++i)
            endless += dataLine;
        endless += "\n";
        QTest::addColumn<double>("spend");
        // The model ran for what was sent: it counts at its estimate. A
        // redirect ran nothing.
        QTest::newRow("a line over the limit")
            << overlong + doneEvent() << QStringLiteral("The gateway sent a line longer than 16 MiB; the reply was stopped.")
            << 0.01;
        QTest::newRow("an event over the limit")
            << endless + doneEvent() << QStringLiteral("The gateway sent an event longer than 16 MiB; the reply was stopped.")
            << 0.01;
        QTest::newRow("a redirect to another address") << QByteArray() << QString() << 0.0; // the error names the address
    }
    void refusedStreamIsNotSentAgain()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(double, spend);
        Rig rig;
        FakeGateway elsewhere;
        if (body.isEmpty()) {
            const QUrl away = elsewhere.url(QStringLiteral("/v1/chat/stream"));
            rig.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::redirect(307, away.toEncoded()));
            error = QStringLiteral("The gateway redirected the request to %1, another address; the redirect was refused.")
                        .arg(away.toString());
        } else {
            rig.answerStream(body);
        }
        rig.gateway().replyJson("POST", "/v1/chat", 200,
                                chatReply(QStringLiteral("A second answer"), QStringLiteral("acme/fallback"), false));
        rig.sendAndWait(QStringLiteral("Answer too much"));

        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat/stream"), 1);
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
        QCOMPARE(rig.state->lastError(), std::optional<QString>(error));
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("user: Answer too much")});
        QCOMPARE(rig.state->dailySpendUsd(), spend);
        QCOMPARE(rig.state->exchangeLog().size(), 1);
        QCOMPARE(rig.state->exchangeLog().first().status, Status::error);
        QCOMPARE(rig.state->exchangeLog().first().errorMessage, std::optional<QString>(error));
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QCOMPARE(elsewhere.requestCount(), 0);
    }

    // A reported cost is believed only when it is plausible; otherwise the
    // reply costs what its tokens do at the known price, or nothing.
    void implausibleReportedCostIsNotBelieved_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QJsonValue>("reported"); // Undefined: left out
        QTest::addColumn<qint64>("input");        // negative: left out
        QTest::addColumn<qint64>("output");
        QTest::addColumn<double>("cost");

        const QString priced = QStringLiteral("acme/sonnet");
        const QString unpriced = QStringLiteral("acme/unpriced");
        QTest::newRow("a plausible cost is believed") << priced << QJsonValue(0.5) << qint64(1000) << qint64(500) << 0.5;
        QTest::newRow("1e308, priced") << priced << QJsonValue(1e308) << qint64(1000) << qint64(500) << 0.006;
        QTest::newRow("1e308, no price") << unpriced << QJsonValue(1e308) << qint64(1000) << qint64(500) << 0.0;
        QTest::newRow("1e308, no tokens") << priced << QJsonValue(1e308) << qint64(-1) << qint64(-1) << 0.0;
        QTest::newRow("the text NaN") << priced << QJsonValue(QStringLiteral("NaN")) << qint64(1000) << qint64(500)
                                      << 0.006;
        QTest::newRow("the text Infinity")
            << unpriced << QJsonValue(QStringLiteral("Infinity")) << qint64(1000) << qint64(500) << 0.0;
        QTest::newRow("a negative cost") << priced << QJsonValue(-3.5) << qint64(1000) << qint64(500) << 0.006;
        QTest::newRow("a negative cost, no price") << unpriced << QJsonValue(-3.5) << qint64(1000) << qint64(500) << 0.0;
        QTest::newRow("far above what the tokens allow")
            << priced << QJsonValue(25.0) << qint64(1000) << qint64(500) << 0.006;
        QTest::newRow("above the fixed ceiling, no price")
            << unpriced << QJsonValue(1000.0) << qint64(1000) << qint64(500) << 0.0;
        QTest::newRow("absurd token counts")
            << priced << QJsonValue() << qint64(1'000'000'000'000'000) << qint64(500) << 0.0;
    }
    void implausibleReportedCostIsNotBelieved()
    {
        QFETCH(QString, model);
        QFETCH(QJsonValue, reported);
        QFETCH(qint64, input);
        QFETCH(qint64, output);
        QFETCH(double, cost);
        Rig rig;
        QJsonObject done{{QStringLiteral("model"), model}, {QStringLiteral("session_id"), QString()}};
        if (!reported.isUndefined())
            done.insert(QStringLiteral("cost_usd"), reported);
        if (input >= 0) {
            done.insert(QStringLiteral("input_tokens"), input);
            done.insert(QStringLiteral("output_tokens"), output);
        }
        rig.answerStream(tokenEvent(QStringLiteral("Priced answer")) + doneEvent(done));
        rig.sendAndWait(QStringLiteral("What does it cost?"));

        const auto counts = [&](qint64 n) { return input >= 0 ? std::optional<qint64>(n) : std::nullopt; };
        QCOMPARE(rig.reply(), std::optional<QString>(QStringLiteral("Priced answer")
                                                     + ChatMessage::formatActualCostFooter(cost, model, counts(input),
                                                                                           counts(output))));
        QCOMPARE(rig.sessionById(rig.session.id).totalCostUsd, cost);
        QCOMPARE(rig.state->dailySpendUsd(), cost);
        // What a restart reads back.
        QCOMPARE(AppState::loadDailySpendUsd(rig.state->defaults(), *rig.harness.clock), cost);
        QCOMPARE(rig.state->lastError(), std::nullopt);
    }

    // --- text, then a break -------------------------------------------------------------------------------

    void breakAfterTextKeepsTheReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("error"); // empty: any transport error text
        QTest::newRow("an error event after tokens")
            << tokenEvent(QStringLiteral("Partial ")) + tokenEvent(QStringLiteral("answer"))
                   + errorEvent(QStringLiteral("upstream reset"))
            << false << QStringLiteral("upstream reset");
        QTest::newRow("an error event without a JSON body")
            << tokenEvent(QStringLiteral("Partial answer")) + FakeGateway::sse("error", "plain failure") << false
            << QStringLiteral("plain failure");
        QTest::newRow("the body cut short")
            << tokenEvent(QStringLiteral("Partial ")) + tokenEvent(QStringLiteral("answer")) << true << QString();
    }
    void breakAfterTextKeepsTheReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, truncated);
        QFETCH(QString, error);
        Rig rig;
        FakeGateway::Headers headers;
        if (truncated)
            headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("100000")));
        rig.answerStream(body, 200, headers);
        // The break is told to the log only.
        if (!error.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral(
                "QELT: the reply stream broke after text; the text is kept as the answer: ") + error));
        else
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QELT: the reply stream broke after text")));
        rig.sendAndWait(QStringLiteral("Break after text"));

        const QString final = QStringLiteral("Partial answer\n\n[ routed · tokens used — / —: cost = $0.0000 ]");
        QCOMPARE(rig.reply(), std::optional<QString>(final));
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
        // No "done" told the cost: the run counts at its estimate, the day and the session alike.
        QCOMPARE(rig.state->dailySpendUsd(), 0.01);
        QCOMPARE(rig.state->sessionSpendUsd(), 0.01);
        QCOMPARE(rig.state->selectedModel(), kRouted);
        QCOMPARE(rig.state->exchangeLog().size(), 1);
        QCOMPARE(rig.state->exchangeLog().first().status, Status::completed);
        QCOMPARE(rig.state->exchangeLog().first().model, kRouted);
        QCOMPARE(rig.state->exchangeLog().first().response, final);
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 1);
        QVERIFY(cachedContents(rig.cacheFile()).contains(final));
    }

    // However a paid stream ends, its run counts: at the cost "done" tells,
    // else at its estimate until an answer says otherwise. Under a hard cap
    // the next send is weighed against what was counted.
    void everyEndOfAStreamCounts_data()
    {
        QTest::addColumn<int>("end"); // 0: "done", 1: an error event, 2: the connection closed, 3: it went quiet
        QTest::addColumn<bool>("withText");
        const char *ends[] = {"done", "an error event", "a close", "a timeout"};
        for (int end = 0; end < 4; ++end) {
            for (const bool text : {false, true})
                QTest::addRow("%s, %s", ends[end], text ? "after text" : "before any text") << end << text;
        }
    }
    void everyEndOfAStreamCounts()
    {
        QFETCH(int, end);
        QFETCH(bool, withText);
        QELTAPIClient::Timeouts timeouts;
        if (end == 3)
            timeouts.streamIdle = std::chrono::milliseconds(300);
        Rig rig(std::nullopt, QString(), timeouts);
        rig.state->setBudgetCaps(BudgetCaps{0, 0, 0, 0.5});
        rig.state->budgetEnabled = true;
        const auto analysed = [&] {
            PreviewResponse preview;
            ModelEstimate route;
            route.modelId = QStringLiteral("acme/sonnet");
            route.estimatedCostUsd = 0.3;
            preview.routes = {route};
            rig.state->preview = preview;
            rig.state->analysisStatus = AnalysisStatus::ready();
        };
        analysed();

        QByteArray body = withText ? tokenEvent(QStringLiteral("Partial answer")) : QByteArray();
        FakeGateway::Headers headers;
        switch (end) {
        case 0:
            body += doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")}, {QStringLiteral("cost_usd"), 0.1},
                               {QStringLiteral("output_tokens"), 20}});
            break;
        case 1:
            body += errorEvent(QStringLiteral("upstream reset"));
            break;
        case 2:
            headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("100000")));
            break;
        default:
            break;
        }
        rig.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, {{body, 0}}, headers, end == 3));
        // The retry without streaming fails: only the stream's own run is counted.
        rig.gateway().replyJson("POST", "/v1/chat", 503,
                                QJsonObject{{QStringLiteral("detail"), QStringLiteral("model overloaded")}});
        if (withText && end != 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QELT: the reply stream broke after text")));
        rig.sendAndWait(QStringLiteral("Count me"));

        const double counted = end == 0 ? 0.1 : 0.3;
        QVERIFY2(qFuzzyCompare(rig.state->dailySpendUsd(), counted), qPrintable(QString::number(rig.state->dailySpendUsd())));
        QVERIFY(qFuzzyCompare(rig.state->sessionSpendUsd(), counted));
        QCOMPARE(AppState::loadDailySpendUsd(rig.state->defaults(), *rig.harness.clock), rig.state->dailySpendUsd());
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), withText || end == 0 ? 0 : 1);

        // Nothing is held any more, and the next run is weighed against what was counted.
        analysed();
        rig.state->draft = QStringLiteral("Once more");
        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        if (end == 0) {
            QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat/stream"), 2);
        } else {
            QCOMPARE(rig.state->lastError(),
                     std::optional<QString>(QStringLiteral(
                         "Daily hard budget $0.50 would be exceeded (today $0.3000 + est. $0.3000). Send blocked.")));
            QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat/stream"), 1);
        }
    }

    // Enter refused while a paid reply streams is told at once, and the
    // reply's completion leaves the words in place.
    void aRefusalDuringAStreamOutlivesItsCompletion()
    {
        Rig rig;
        rig.state->setBudgetCaps(BudgetCaps{0, 0, 0, 5.0});
        rig.state->budgetEnabled = true;
        rig.gateway().answer("POST", "/v1/chat/stream",
                             FakeGateway::Answer::stream(200, {{tokenEvent(QStringLiteral("Still going")), 0}}, {}, true));
        rig.state->draft = QStringLiteral("First");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(QStringLiteral("Still going")), kWait);

        rig.markAnalysed();
        rig.state->draft = QStringLiteral("Again");
        rig.state->send();
        QCOMPARE(rig.state->lastError(), std::optional<QString>(AppState::runStillAnsweredText()));
        QVERIFY(rig.state->lastErrorIsSendRefusal());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::streaming);

        // The stream ends and its text is kept as the answer; that does not clear the refusal.
        rig.gateway().closeAllConnections();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);
        QCOMPARE(rig.reply().value_or(QString()).startsWith(QStringLiteral("Still going")), true);
        QCOMPARE(rig.state->lastError(), std::optional<QString>(AppState::runStillAnsweredText()));
        QCOMPARE(rig.state->draft, QStringLiteral("Again"));

        // A send taken clears it.
        rig.answerStream(tokenEvent(QStringLiteral("Second")) + doneEvent());
        rig.markAnalysed();
        rig.sendAndWait(QStringLiteral("Again"));
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QVERIFY(!rig.state->lastErrorIsSendRefusal());
    }

    // --- odd input that still carries text -----------------------------------------------------------------

    void oddStreamsStillComplete_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("footerEnd");

        const QString unpriced = QStringLiteral("tokens used — / —: cost = $0.0000 ]");
        QTest::newRow("a done that does not decode")
            << tokenEvent(QStringLiteral("Kept text")) + FakeGateway::sse("done", "{not json")
            << QStringLiteral("Kept text") << unpriced;
        QTest::newRow("a done with a wrongly typed field")
            << tokenEvent(QStringLiteral("Priced text"))
                   + doneEvent({{QStringLiteral("model"), QStringLiteral("acme/sonnet")},
                                {QStringLiteral("session_id"), QString()},
                                {QStringLiteral("cost_usd"), QStringLiteral("0.5")},
                                {QStringLiteral("input_tokens"), 1000},
                                {QStringLiteral("output_tokens"), 500}})
            << QStringLiteral("Priced text") << QStringLiteral("[ sonnet · tokens used 1000 / 500: cost = $0.0060 ]");
        QTest::newRow("malformed tokens between good ones")
            << tokenEvent(QStringLiteral("Good ")) + FakeGateway::sse("token", "{broken")
                   + FakeGateway::sse("token", compact({{QStringLiteral("content"), 42}}))
                   + tokenEvent(QStringLiteral("text")) + doneEvent()
            << QStringLiteral("Good text") << replierFooter().mid(2);
        QTest::newRow("a token with a wrongly typed model")
            << FakeGateway::sse("token", compact({{QStringLiteral("content"), QStringLiteral("Lenient")},
                                                  {QStringLiteral("model"), 7}}))
                   + doneEvent()
            << QStringLiteral("Lenient") << replierFooter().mid(2);
        QTest::newRow("tokens and no done")
            << tokenEvent(QStringLiteral("No done event")) << QStringLiteral("No done event") << unpriced;
        QTest::newRow("carriage returns and no blank after the colon")
            << QByteArray("event:token\r\ndata:{\"content\":\"CRLF text\"}\r\n\r\n") + doneEvent()
            << QStringLiteral("CRLF text") << replierFooter().mid(2);
    }
    void oddStreamsStillComplete()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(QString, footerEnd);
        Rig rig;
        rig.answerStream(body);
        rig.sendAndWait(QStringLiteral("Odd stream"));

        const auto reply = rig.reply();
        QVERIFY(reply.has_value());
        QVERIFY2(reply->startsWith(text + QStringLiteral("\n\n[ ")) && reply->endsWith(footerEnd), qPrintable(*reply));
        QCOMPARE(reply->count(QStringLiteral("tokens used")), 1);
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 1);
    }

    void anyChunkingGivesTheSameText_data()
    {
        QTest::addColumn<int>("chunkSize"); // 0: one piece
        QTest::addColumn<int>("delayMs");
        QTest::newRow("one piece") << 0 << 0;
        QTest::newRow("three bytes at a time") << 3 << 0;
        QTest::newRow("slow lines, seven bytes at a time") << 7 << 15;
    }
    void anyChunkingGivesTheSameText()
    {
        QFETCH(int, chunkSize);
        QFETCH(int, delayMs);
        Rig rig;
        const QByteArray body = tokenEvent(QStringLiteral("Grüße, ")) + tokenEvent(QStringLiteral("世界 "))
                                + tokenEvent(QStringLiteral("✓ done 🎉")) + doneEvent();
        const QList<FakeGateway::Chunk> chunks =
            chunkSize == 0 ? QList<FakeGateway::Chunk>{{body, 0}} : FakeGateway::splitEvery(body, chunkSize, delayMs);
        rig.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, chunks));
        rig.sendAndWait(QStringLiteral("Say hello in many scripts"));
        QCOMPARE(rig.reply(), std::optional<QString>(QStringLiteral("Grüße, 世界 ✓ done 🎉") + replierFooter()));
    }

    void manyTokensAreCoalescedAndKeepTheirOrder()
    {
        Rig rig;
        QByteArray body;
        QString expected;
        for (int i = 0; i < 400; ++i) {
            const QString token = QStringLiteral("t%1 ").arg(i, 3, 10, QLatin1Char('0'));
            body += tokenEvent(token);
            expected += token;
        }
        // Tokens and the end arrive together: the footer must still come last.
        rig.answerStream(body + doneEvent());
        int streamingUpdates = 0;
        connect(rig.state.get(), &AppState::sessionsChanged, this, [&] {
            const auto text = rig.reply();
            if (text && !text->isEmpty() && !text->contains(QStringLiteral("tokens used")))
                ++streamingUpdates;
        });
        rig.sendAndWait(QStringLiteral("Count to four hundred"));

        QCOMPARE(rig.reply(), std::optional<QString>(expected + replierFooter()));
        QVERIFY2(streamingUpdates < 100, qPrintable(QString::number(streamingUpdates)));
    }

    void hugeTokensArriveWhole_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("gatewayLimit"); // 0: the gateway reports none
        QTest::newRow("30,000 characters") << 30000 << 0;
        QTest::newRow("80,000 characters") << 80000 << 0;
        QTest::newRow("80,000 characters, the gateway's limit 48,000") << 80000 << 48000;
    }
    void hugeTokensArriveWhole()
    {
        QFETCH(int, length);
        QFETCH(int, gatewayLimit);
        Rig rig(gatewayLimit > 0 ? std::optional<int>(gatewayLimit) : std::nullopt);
        QByteArray body;
        QString expected;
        for (int n = 0; n < length / 10000; ++n) {
            const char16_t letter = char16_t(u'a' + n);
            QString token;
            for (int i = 0; i < 10000; ++i)
                token += i % 100 == 99 ? QChar(u' ') : QChar(letter);
            body += tokenEvent(token);
            expected += token;
        }
        rig.answerStream(body + doneEvent());
        rig.sendAndWait(QStringLiteral("Write a lot"));

        // What the user paid for stays whole on screen and on disk.
        QCOMPARE(expected.size(), length);
        const QString whole = expected + replierFooter();
        QVERIFY(rig.reply() == std::optional<QString>(whole)); // QCOMPARE would print it all
        QVERIFY(cachedContents(rig.cacheFile()).contains(whole));
        const QJsonArray uploaded =
            requestsTo(rig.gateway(), "PUT", "/v1/sessions").first().json()[QStringLiteral("messages")].toArray();
        const QString sent = uploaded.at(1).toObject().value(QStringLiteral("content")).toString();
        if (gatewayLimit == 0) {
            QVERIFY(sent == whole);
            QCOMPARE(rig.state->lastError(), std::nullopt);
            return;
        }
        // Only the gateway's copy is cut, to its own limit, and the user hears of it.
        const QString marker = QStringLiteral("\n\n…[truncated for storage]");
        QCOMPARE(sent.size(), gatewayLimit);
        QVERIFY(sent.endsWith(marker + replierFooter()));
        QVERIFY(whole.startsWith(sent.left(gatewayLimit - marker.size() - replierFooter().size())));
        QVERIFY(rig.state->lastError().has_value());
        QVERIFY2(rig.state->lastError()->contains(QStringLiteral("48,000 characters")),
                 qPrintable(*rig.state->lastError()));
    }

    // --- Stop -----------------------------------------------------------------------------------------------

    void stopBeforeTheFirstToken_data()
    {
        QTest::addColumn<bool>("headersSent");
        QTest::newRow("no answer yet") << false;
        QTest::newRow("headers, no data") << true;
    }
    void stopBeforeTheFirstToken()
    {
        QFETCH(bool, headersSent);
        Rig rig;
        const Held streams = hold(rig.gateway(), "POST", "/v1/chat/stream");
        rig.state->draft = QStringLiteral("Never mind");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 1, kWait);
        if (headersSent)
            streams->first().stream(200, {}, {}, true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(QString()), kWait);
        QTest::qWait(50);

        rig.state->stopGeneration();
        QVERIFY(!rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QCOMPARE(rig.state->lastError(), std::optional<QString>(kStopped));
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcript(), QStringList{QStringLiteral("user: Never mind")}, kWait);

        QTest::qWait(200);
        QCOMPARE(rig.state->lastError(), std::optional<QString>(kStopped));
        QVERIFY(!rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QVERIFY(rig.state->exchangeLog().isEmpty());
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 0);
        QVERIFY(cachedContents(rig.cacheFile()).contains(QStringLiteral("Never mind")));
    }

    void stopAfterTheFirstTokenKeepsThePartialText()
    {
        Rig rig;
        const QList<FakeGateway::Chunk> partial{{tokenEvent(QStringLiteral("Half an ans")), 0}};
        rig.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, partial, {}, true));
        rig.state->draft = QStringLiteral("Tell me everything");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(QStringLiteral("Half an ans")), kWait);
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::streaming);

        rig.state->stopGeneration();
        QVERIFY(!rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QCOMPARE(rig.state->lastError(), std::optional<QString>(kStopped));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state->exchangeLog().size(), 1, kWait);
        const ExchangeLogEntry entry = rig.state->exchangeLog().first();
        QCOMPARE(entry.status, Status::cancelled);
        QCOMPARE(entry.response, QStringLiteral("Half an ans"));
        QCOMPARE(entry.model, kRouted);

        QTest::qWait(200);
        QCOMPARE(rig.transcript(), (QStringList{QStringLiteral("user: Tell me everything"),
                                                QStringLiteral("assistant: Half an ans")}));
        QCOMPARE(rig.state->lastError(), std::optional<QString>(kStopped));
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), 0);
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 0);
        // The provider billed what ran: the run counts at its estimate.
        QCOMPARE(rig.state->dailySpendUsd(), rig.state->estimateOutgoingCostUsd());
    }

    // A complete inline picture of a reply cut short goes to a file, as a
    // finished reply's does (cut by a quit: at the next start), and the
    // stored reply links it with its alt text.
    void aStoppedReplyKeepsItsCompletePictures_data()
    {
        QTest::addColumn<bool>("quit"); // else Stop
        QTest::newRow("Stop") << false;
        QTest::newRow("quit") << true;
    }
    void aStoppedReplyKeepsItsCompletePictures()
    {
        QFETCH(bool, quit);
        // The smallest PNG the header check accepts.
        const QString png = QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==");
        Rig rig;
        const QList<FakeGateway::Chunk> partial{
            {tokenEvent(QStringLiteral("Here: ![hit rate](data:image/png;base64,") + png + QStringLiteral(") and then")), 0}};
        rig.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, partial, {}, true));
        rig.state->draft = QStringLiteral("Draw it");
        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(rig.reply().value_or(QString()).endsWith(QStringLiteral("and then")), kWait);
        // A save while the reply streams (a new chat, say) leaves the picture in memory.
        rig.state->saveLocalSessions();
        QVERIFY(rig.reply()->contains(png));

        const QString file = rig.state->generatedImagesDir() + QStringLiteral("/img-eaa4a94ea300e0d2c775968cbe42f0b5.png");
        const QString linked = QStringLiteral("Here: ![hit rate](") + QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)
                               + QStringLiteral(") and then");
        if (quit) {
            rig.state->shutdown();
            rig.state.reset();
            rig.state = rig.harness.make();
        } else {
            rig.state->stopGeneration();
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(linked), kWait);
        QFile picture(file);
        QVERIFY(picture.open(QIODevice::ReadOnly));
        QCOMPARE(picture.readAll(), QByteArray::fromBase64(png.toLatin1()));
        QTRY_VERIFY_WITH_TIMEOUT(cachedContents(rig.cacheFile()).contains(linked), kWait);
    }

    // Quitting waits on no picture: no decoder helper is started and no
    // picture written; the reply is stored as it came, its picture inline.
    void quitStoresPicturesInlineWithoutADecoder()
    {
        QTemporaryDir folder;
        const QString decoder = folder.filePath(QStringLiteral("stuck-decoder"));
        const QString started = decoder + QStringLiteral(".started");
        {
            QFile script(decoder);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n: > \"$0.started\"\nexec sleep 600\n");
        }
        QVERIFY(QFile::setPermissions(decoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray before = qgetenv("QELT_DECODER");
        qputenv("QELT_DECODER", QFile::encodeName(decoder));
        const auto restore = qScopeGuard([before] { qputenv("QELT_DECODER", before); });

        const QString png = QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==");
        Rig rig;
        const QList<FakeGateway::Chunk> partial{
            {tokenEvent(QStringLiteral("Here: ![hit rate](data:image/png;base64,") + png + QStringLiteral(") and then")), 0}};
        rig.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, partial, {}, true));
        rig.state->draft = QStringLiteral("Draw it");
        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(rig.reply().value_or(QString()).endsWith(QStringLiteral("and then")), kWait);

        rig.state->shutdown();
        QVERIFY(!QFileInfo::exists(started));
        const QString received = QStringLiteral("Here: ![hit rate](data:image/png;base64,") + png + QStringLiteral(") and then");
        QCOMPARE(rig.reply(), std::optional<QString>(received));
        QVERIFY(cachedContents(rig.cacheFile()).contains(received));
        QVERIFY(QDir(rig.state->generatedImagesDir()).isEmpty());
    }

    void stopDuringTheRetry()
    {
        Rig rig;
        rig.answerStream(unbilledDoneEvent());
        const Held retries = hold(rig.gateway(), "POST", "/v1/chat");
        rig.state->draft = QStringLiteral("Stop the retry");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(retries->size(), 1, kWait);
        QCOMPARE(rig.reply(), std::optional<QString>(QString()));

        rig.state->stopGeneration();
        QCOMPARE(rig.state->lastError(), std::optional<QString>(kStopped));
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcript(), QStringList{QStringLiteral("user: Stop the retry")}, kWait);
        // An answer that comes anyway changes nothing.
        retries->first().sendJson(200, chatReply(QStringLiteral("Too late"), QStringLiteral("acme/fallback"), true));
        QTest::qWait(200);
        QCOMPARE(rig.transcript(), QStringList{QStringLiteral("user: Stop the retry")});
        QCOMPARE(rig.state->lastError(), std::optional<QString>(kStopped));
        QCOMPARE(rig.state->selectedModel(), kRouted);
        QVERIFY(!rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QCOMPARE(countOf(rig.gateway(), "PUT", "/v1/sessions"), 0);
    }

    // --- a newer send replaces an older one ---------------------------------------------------------------

    void newerSendReplacesTheOlder_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QStringList>("transcript"); // without footers
        QTest::addColumn<std::optional<QString>>("error"); // the footer's, from the newer send on
        const QString olderQ = QStringLiteral("user: Older question");
        const QString newerQ = QStringLiteral("user: Newer question");
        const QString newerA = QStringLiteral("assistant: Newer answer");
        const std::optional<QString> stopped(kStopped);
        QTest::newRow("older waits for its stream")
            << QStringLiteral("waiting") << QStringList{olderQ, newerQ, newerA} << stopped;
        QTest::newRow("older is streaming")
            << QStringLiteral("streaming")
            << QStringList{olderQ, QStringLiteral("assistant: Older partial"), newerQ, newerA} << stopped;
        QTest::newRow("older is in its retry")
            << QStringLiteral("retry") << QStringList{olderQ, newerQ, newerA} << stopped;
        // Answered already: nothing was cut, nothing to tell.
        QTest::newRow("older uploads its reply")
            << QStringLiteral("upload")
            << QStringList{olderQ, QStringLiteral("assistant: Older answer"), newerQ, newerA}
            << std::optional<QString>();
    }
    void newerSendReplacesTheOlder()
    {
        QFETCH(QString, stage);
        QFETCH(QStringList, transcript);
        QFETCH(std::optional<QString>, error);
        Rig rig;

        // The older send's stream follows the stage; the newer one's is held.
        auto streams = std::make_shared<QList<FakeGateway::Responder>>();
        rig.gateway().on("POST", "/v1/chat/stream",
                         [&, streams](const FakeGateway::Request &, FakeGateway::Responder &responder) {
                             streams->append(responder);
                             if (streams->size() > 1 || stage == u"waiting")
                                 return;
                             if (stage == u"streaming")
                                 responder.stream(200, {{tokenEvent(QStringLiteral("Older partial")), 0},
                                                        {tokenEvent(QStringLiteral(" late")), 1000}},
                                                  {}, true);
                             else if (stage == u"retry")
                                 responder.stream(200, {{unbilledDoneEvent(), 0}});
                             else
                                 responder.stream(200, {{tokenEvent(QStringLiteral("Older answer"))
                                                             + doneEvent(QStringLiteral("acme/older"), true),
                                                         0}});
                         });
        const Held retries = hold(rig.gateway(), "POST", "/v1/chat");
        auto upserts = std::make_shared<QList<FakeGateway::Responder>>();
        // Only the older send's upload is held.
        rig.gateway().on("PUT", "/v1/sessions",
                         [&, upserts](const FakeGateway::Request &, FakeGateway::Responder &r) {
                             upserts->append(r);
                             if (upserts->size() > 1 || stage != u"upload")
                                 r.sendJson(200, QJsonObject());
                         });

        rig.state->draft = QStringLiteral("Older question");
        rig.state->send();
        if (stage == u"waiting")
            QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 1, kWait);
        else if (stage == u"streaming")
            QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(QStringLiteral("Older partial")), kWait);
        else if (stage == u"retry")
            QTRY_COMPARE_WITH_TIMEOUT(retries->size(), 1, kWait);
        else
            QTRY_COMPARE_WITH_TIMEOUT(upserts->size(), 1, kWait);
        if (stage == u"upload") {
            QCOMPARE(rig.state->selectedModel(), QStringLiteral("acme/older"));
            QCOMPARE(rig.state->lastCacheLabel(), QStringLiteral("cached"));
        }
        rig.state->lastError = QStringLiteral("left by the older send");

        rig.markAnalysed();
        rig.state->draft = QStringLiteral("Newer question");
        rig.state->send();
        QCOMPARE(rig.state->lastError(), error);
        QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 2, kWait);
        const QString modelBefore = rig.state->selectedModel();
        const QString labelBefore = rig.state->lastCacheLabel();
        QCOMPARE(labelBefore, QStringLiteral("not eligible"));

        // Let whatever the older send still does run out.
        if (stage == u"retry")
            retries->first().sendJson(
                200, chatReply(QStringLiteral("Older late answer"), QStringLiteral("acme/older"), true));
        if (stage == u"upload") {
            const int healthBefore = countOf(rig.gateway(), "GET", "/health");
            upserts->first().sendJson(200, QJsonObject());
            QTRY_VERIFY_WITH_TIMEOUT(countOf(rig.gateway(), "GET", "/v1/store/status") > 0, kWait);
            QVERIFY(countOf(rig.gateway(), "GET", "/health") > healthBefore);
        }
        QTest::qWait(500);

        QVERIFY(rig.state->isSending());
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::thinking);
        QCOMPARE(rig.state->lastError(), error);
        QCOMPARE(rig.state->selectedModel(), modelBefore);
        QCOMPARE(rig.state->lastCacheLabel(), labelBefore);

        const QByteArray newer = tokenEvent(QStringLiteral("Newer answer")) + doneEvent(QStringLiteral("acme/newer"));
        (*streams)[1].stream(200, {{newer, 0}});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);

        QStringList withoutFooters;
        for (const QString &line : rig.transcript())
            withoutFooters.append(ChatMessage::stripActualCostFooter(line));
        QCOMPARE(withoutFooters, transcript);
        QCOMPARE(rig.state->selectedModel(), QStringLiteral("acme/newer"));
        QCOMPARE(rig.state->lastError(), error);
        QCOMPARE(rig.state->lastCacheLabel(), QStringLiteral("not cached"));
        // The next send cuts nothing: the word goes.
        rig.answerStream(tokenEvent(QStringLiteral("Third answer")) + doneEvent());
        rig.sendAndWait(QStringLiteral("Third question"));
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QCOMPARE(rig.state->generationPhase(), GenerationPhase::idle);
        QCOMPARE(countOf(rig.gateway(), "POST", "/v1/chat"), stage == u"retry" ? 1 : 0);
    }

    // A send in another chat cuts the reply streaming here: what arrived
    // stays, saved and logged, the run counts at its estimate, and the
    // footer says "Generation stopped" once the other reply is done.
    void aSendInAnotherChatStopsTheReply_data()
    {
        QTest::addColumn<bool>("tokens");
        QTest::addColumn<QStringList>("transcript");
        const QString question = QStringLiteral("user: First chat question");
        QTest::newRow("part of the reply arrived")
            << true << QStringList{question, QStringLiteral("assistant: Half of it")};
        QTest::newRow("nothing arrived yet") << false << QStringList{question};
    }
    void aSendInAnotherChatStopsTheReply()
    {
        QFETCH(bool, tokens);
        QFETCH(QStringList, transcript);
        Rig rig;
        auto streams = std::make_shared<QList<FakeGateway::Responder>>();
        rig.gateway().on("POST", "/v1/chat/stream",
                         [streams, tokens](const FakeGateway::Request &, FakeGateway::Responder &responder) {
                             streams->append(responder);
                             if (streams->size() == 1 && tokens)
                                 responder.stream(200, {{tokenEvent(QStringLiteral("Half of it")), 0}}, {}, true);
                             else if (streams->size() > 1)
                                 responder.stream(200, {{tokenEvent(QStringLiteral("Elsewhere answer"))
                                                             + doneEvent(QStringLiteral("acme/newer")),
                                                         0}});
                         });
        rig.state->draft = QStringLiteral("First chat question");
        rig.state->send();
        if (tokens)
            QTRY_COMPARE_WITH_TIMEOUT(rig.reply(), std::optional<QString>(QStringLiteral("Half of it")), kWait);
        else
            QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 1, kWait);
        const double estimate = rig.state->estimateOutgoingCostUsd();

        rig.state->createSession();
        const QUuid other = *rig.state->selectedSessionID();
        QVERIFY(other != rig.session.id);
        rig.markAnalysed();
        rig.state->draft = QStringLiteral("Other chat question");
        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isSending(), kWait);

        QCOMPARE(rig.transcript(), transcript);
        QCOMPARE(rig.state->lastError(), std::optional<QString>(kStopped));
        const QStringList cached = cachedContents(rig.cacheFile());
        for (const QString &line : transcript)
            QVERIFY(cached.contains(line.section(QStringLiteral(": "), 1)));
        QCOMPARE(ChatMessage::stripActualCostFooter(rig.sessionById(other).messages.last().content),
                 QStringLiteral("Elsewhere answer"));
        // The cut run at its estimate, beside what the other reply cost.
        QVERIFY(qFuzzyCompare(rig.state->dailySpendUsd(), estimate + *ChatMessage::actualCostUsd(
                                                                          rig.sessionById(other).messages.last().content)));
        if (tokens) {
            const auto cancelled = std::count_if(rig.state->exchangeLog().cbegin(), rig.state->exchangeLog().cend(),
                                                 [](const ExchangeLogEntry &e) {
                                                     return e.status == Status::cancelled
                                                            && e.response == QStringLiteral("Half of it");
                                                 });
            QCOMPARE(cancelled, 1);
        }
    }

    // --- cost -------------------------------------------------------------------------------------------------

    void resolveActualCost_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::optional<double>>("reported");
        QTest::addColumn<std::optional<qint64>>("input");
        QTest::addColumn<std::optional<qint64>>("output");
        QTest::addColumn<bool>("webSearch");
        QTest::addColumn<double>("cost");

        using D = std::optional<double>;
        using I = std::optional<qint64>;
        const QString priced = QStringLiteral("acme/priced");
        const QString searchPriced = QStringLiteral("acme/search-priced");
        const QString zeroSearch = QStringLiteral("acme/zero-search");
        const QString unknown = QStringLiteral("acme/unknown");
        QTest::newRow("a reported cost wins, unrounded") << priced << D(0.0123) << I(1000) << I(500) << false << 0.0123;
        QTest::newRow("reported, many places")
            << priced << D(0.00123456789) << I(1000) << I(500) << true << 0.00123456789;
        QTest::newRow("from the tokens") << priced << D() << I(1000) << I(500) << false << 0.006;
        QTest::newRow("a zero report counts the tokens") << priced << D(0.0) << I(1000) << I(500) << false << 0.006;
        QTest::newRow("a negative report counts the tokens")
            << priced << D(-1.0) << I(1000) << I(500) << false << 0.006;
        QTest::newRow("web search without a price") << priced << D() << I(1000) << I(500) << true << 0.011;
        QTest::newRow("web search at its price") << searchPriced << D() << I(1000) << I(500) << true << 0.026;
        QTest::newRow("web search priced at zero") << zeroSearch << D() << I(1000) << I(500) << true << 0.011;
        QTest::newRow("unknown model, reported zero") << unknown << D(0.0) << I(1000) << I(500) << false << 0.0;
        QTest::newRow("unknown model, nothing reported") << unknown << D() << I(1000) << I(500) << true << 0.0;
        QTest::newRow("no counts, nothing reported") << priced << D() << I() << I() << true << 0.0;
        QTest::newRow("zero counts, a negative report") << priced << D(-0.5) << I(0) << I(0) << true << 0.0;
        QTest::newRow("not finite, no price") << unknown << D(std::numeric_limits<double>::infinity()) << I(1000)
                                               << I(500) << false << 0.0;
        QTest::newRow("not a number counts the tokens")
            << priced << D(std::numeric_limits<double>::quiet_NaN()) << I(1000) << I(500) << false << 0.006;
        QTest::newRow("far above the tokens counts them") << priced << D(5.0) << I(1000) << I(500) << false << 0.006;
        QTest::newRow("within ten times the tokens and a dollar")
            << priced << D(1.05) << I(1000) << I(500) << false << 1.05;
        QTest::newRow("the fixed ceiling without tokens") << priced << D(50.0) << I() << I() << false << 50.0;
        QTest::newRow("above the fixed ceiling without tokens") << priced << D(50.01) << I() << I() << false << 0.0;
        QTest::newRow("a negative count counts as zero") << priced << D() << I(-5000) << I(500) << false << 0.004;
        QTest::newRow("both counts negative") << priced << D() << I(-1) << I(-1) << true << 0.0;
        QTest::newRow("rounded to six places") << priced << D() << I(1) << I(1) << false << 0.00001;
        QTest::newRow("rounded down") << QStringLiteral("acme/odd") << D() << I(1234) << I(0) << false << 0.001523;
        QTest::newRow("rounded up") << QStringLiteral("acme/odd") << D() << I(1237) << I(0) << false << 0.001527;
    }
    void resolveActualCost()
    {
        QFETCH(QString, model);
        QFETCH(std::optional<double>, reported);
        QFETCH(std::optional<qint64>, input);
        QFETCH(std::optional<qint64>, output);
        QFETCH(bool, webSearch);
        QFETCH(double, cost);

        AppStateHarness harness;
        auto state = harness.make(false);
        state->modelPricingByID.mutate([](QMap<QString, ModelPricingDTO> &table) {
            table.insert(QStringLiteral("acme/priced"), price(QStringLiteral("acme/priced"), 0.002, 0.008));
            table.insert(QStringLiteral("acme/search-priced"),
                         price(QStringLiteral("acme/search-priced"), 0.002, 0.008, 0.02));
            table.insert(QStringLiteral("acme/zero-search"),
                         price(QStringLiteral("acme/zero-search"), 0.002, 0.008, 0.0));
            table.insert(QStringLiteral("acme/odd"), price(QStringLiteral("acme/odd"), 0.0012345, 0));
            table.remove(QStringLiteral("acme/unknown"));
        });
        state->webSearchEnabled = webSearch;
        const double resolved = state->resolveActualCost(model, reported, input, output);
        QVERIFY2(std::abs(resolved - cost) < 1e-12, qPrintable(QString::number(resolved, 'g', 17)));
    }

    void costFooterIsReplacedNotAdded()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        ChatSession session = ChatSession::fresh();
        const ChatMessage earlier{
            QUuid::createUuid(), Role::assistant,
            QStringLiteral("Earlier") + ChatMessage::formatActualCostFooter(0.5, QStringLiteral("m/a"), 1, 1)};
        const ChatMessage answer{QUuid::createUuid(), Role::assistant, QStringLiteral("Answer")};
        const ChatMessage blank{QUuid::createUuid(), Role::assistant, QStringLiteral(" \n")};
        session.messages = {earlier, answer, blank};
        session.recomputeTotalCost();
        state->sessions = QList<ChatSession>{ChatSession::fresh(), session};

        state->applyActualCost(session.id, answer.id, QStringLiteral("m/b"), 0.25, 3, 4);
        state->applyActualCost(session.id, answer.id, QStringLiteral("m/c"), 0.125, 5, 6);
        state->applyActualCost(session.id, blank.id, QStringLiteral("m/d"), 1.0, 1, 1);
        state->applyActualCost(QUuid::createUuid(), answer.id, QStringLiteral("m/e"), 2.0, 1, 1);

        const ChatSession after = state->sessions().first();
        QCOMPARE(after.id, session.id);
        QCOMPARE(after.messages.at(1).content,
                 QStringLiteral("Answer\n\n[ c · tokens used 5 / 6: cost = $0.1250 ]"));
        QCOMPARE(after.messages.at(2).content, QStringLiteral(" \n"));
        QCOMPARE(after.totalCostUsd, 0.625);
    }
};

QTEST_MAIN(TestAppStateStream)
#include "tst_appstate_stream.moc"
