#include "services/ChatStreamParser.h"
#include "services/QELTAPIClient.h"
#include "services/StreamLineReader.h"
#include "services/TransferWatch.h"
#include "support/AwaitResult.h"
#include "support/FakeGateway.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTimer>
#include <QTest>

#include <limits>
#include <optional>

using qelt::CancellationToken;
using qelt::ChatRequest;
using qelt::ChatStreamParser;
using qelt::Error;
using qelt::QELTAPIClient;
using qelt::Result;
using qelt::StreamDoneEvent;
using qelt::StreamLineReader;
using qelt::test::FakeGateway;
using Chunk = FakeGateway::Chunk;
using Kind = Error::Kind;
using OptString = std::optional<QString>;

namespace {

const QString kNoResponse = QStringLiteral("No response received from the model. Try sending again.");

using qelt::test::await;

QByteArray tokenEvent(const QByteArray &content, const QByteArray &model = {})
{
    QJsonObject object{{QStringLiteral("content"), QString::fromUtf8(content)}};
    if (!model.isEmpty())
        object.insert(QStringLiteral("model"), QString::fromUtf8(model));
    return FakeGateway::sse("token", QJsonDocument(object).toJson(QJsonDocument::Compact));
}

const QByteArray kDoneJson = "{\"model\":\"anthropic/claude-sonnet-4\",\"cached\":true,\"session_id\":\"sess-9\","
                             "\"route_category\":\"coding\",\"input_tokens\":12,\"output_tokens\":34,"
                             "\"cost_usd\":0.0021,\"latency_ms\":850,\"preference_reason\":\"fastest\"}";

StreamDoneEvent fullDone()
{
    StreamDoneEvent done;
    done.model = QStringLiteral("anthropic/claude-sonnet-4");
    done.cached = true;
    done.sessionId = QStringLiteral("sess-9");
    done.routeCategory = QStringLiteral("coding");
    done.inputTokens = 12;
    done.outputTokens = 34;
    done.costUsd = 0.0021;
    done.latencyMs = 850;
    done.preferenceReason = QStringLiteral("fastest");
    return done;
}

StreamDoneEvent madeUpDone(const QString &sessionId, const QString &model)
{
    StreamDoneEvent done;
    done.sessionId = sessionId;
    done.model = model;
    done.cached = false;
    return done;
}

ChatRequest chatRequest(const OptString &model = QStringLiteral("openai/gpt-4o"), const OptString &sessionId = QStringLiteral("sess-1"))
{
    ChatRequest request;
    request.messages = {{QStringLiteral("user"), QStringLiteral("Hi")}};
    request.model = model;
    request.sessionId = sessionId;
    return request;
}

QString describe(const StreamDoneEvent &done)
{
    return QString::fromUtf8(QJsonDocument(done.toJson()).toJson(QJsonDocument::Compact));
}

QString describe(const Result<StreamDoneEvent> &result)
{
    if (result)
        return QStringLiteral("done ") + describe(*result);
    return QStringLiteral("error kind %1: %2").arg(int(result.error().kind)).arg(result.error().text);
}

// What one streamed reply is expected to end in.
struct Outcome
{
    std::optional<StreamDoneEvent> done;
    std::optional<Error> error;
};

Outcome doneWith(const StreamDoneEvent &done) { return {done, std::nullopt}; }
Outcome failsWith(Kind kind, const QString &text) { return {std::nullopt, Error{kind, text, 0}}; }

QString mcpCall(const QString &server, const QString &tool, const QString &phase, const OptString &note)
{
    return QStringList{server, tool, phase, note.value_or(QStringLiteral("<none>"))}.join(u'|');
}

// Everything the handlers saw during one reply.
struct Seen
{
    QStringList tokens;
    QStringList mcp;

    QELTAPIClient::TokenHandler tokenHandler()
    {
        return [this](const QString &text) { tokens.append(text); };
    }
    QELTAPIClient::MCPStatusHandler mcpHandler()
    {
        return [this](const QString &server, const QString &tool, const QString &phase, const OptString &note) {
            mcp.append(mcpCall(server, tool, phase, note));
        };
    }
};

// The client's reading loop without the network, one byte per read.
Result<StreamDoneEvent> parseBytewise(const QByteArray &body, const ChatRequest &request, Seen &seen)
{
    StreamLineReader lines;
    ChatStreamParser parser(request, seen.tokenHandler(), seen.mcpHandler());
    for (const char byte : body) {
        lines.feed(QByteArray(1, byte));
        while (const auto line = lines.takeLine()) {
            if (auto handled = parser.handleLine(*line); !handled)
                return handled.error();
        }
    }
    if (const auto rest = lines.takeRemainder()) {
        if (auto handled = parser.handleLine(*rest); !handled)
            return handled.error();
    }
    return parser.finish();
}

QELTAPIClient::Timeouts timeouts(int streamIdleMs, int totalMs)
{
    QELTAPIClient::Timeouts t;
    t.getIdle = std::chrono::milliseconds(20000);
    t.bodyIdle = std::chrono::milliseconds(20000);
    t.streamIdle = std::chrono::milliseconds(streamIdleMs);
    t.total = std::chrono::milliseconds(totalMs);
    return t;
}

// Feeds the pieces one by one and takes every line as it becomes complete.
QList<QByteArray> feedAndTake(qelt::StreamLineReader &reader, const QList<QByteArray> &feeds)
{
    QList<QByteArray> taken;
    for (const QByteArray &bytes : feeds) {
        reader.feed(bytes);
        while (const auto line = reader.takeLine())
            taken.append(line->toByteArray());
    }
    return taken;
}

} // namespace

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(QList<Chunk>)

class TestChatStream : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<QELTAPIClient> client;

    void useClient(QELTAPIClient::Timeouts t)
    {
        client = std::make_unique<QELTAPIClient>(t);
        client->network()->setProxy(QNetworkProxy::NoProxy);
    }

    void streamAnswer(const QList<Chunk> &chunks, int status = 200, const FakeGateway::Headers &headers = {},
                      bool keepOpen = false)
    {
        gateway->answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(status, chunks, headers, keepOpen));
    }

    Result<StreamDoneEvent> run(Seen &seen, const ChatRequest &request = chatRequest(), CancellationToken cancel = {})
    {
        return await(client->chatStream(gateway->baseUrl(), request, seen.tokenHandler(), seen.mcpHandler(), cancel));
    }

    static void verifyOutcome(const Result<StreamDoneEvent> &result, const Outcome &expected)
    {
        if (expected.error) {
            QVERIFY2(!result, qPrintable(describe(result)));
            QCOMPARE(result.error().kind, expected.error->kind);
            QCOMPARE(result.error().text, expected.error->text);
        } else {
            QVERIFY2(result && *result == *expected.done,
                     qPrintable(describe(result) + QStringLiteral(" instead of ") + describe(*expected.done)));
        }
    }

private slots:
    void init()
    {
        // Any warning fails, except the one Qt 6.4 gives when a reply is
        // aborted while its HTTP error status is still on the way.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!QNetworkReplyImplPrivate::error: Internal problem)")));
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        // Long enough never to fire in a passing test, short enough to end a hung one.
        useClient(timeouts(20000, 20000));
    }
    void cleanup()
    {
        client.reset();
        gateway.reset();
    }

    // --- reading events --------------------------------------------------

    void events_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<OptString>("requestModel");
        QTest::addColumn<OptString>("requestSession");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("mcp");
        QTest::addColumn<Outcome>("outcome");

        const OptString model = QStringLiteral("openai/gpt-4o");
        const OptString session = QStringLiteral("sess-1");
        const QByteArray done = FakeGateway::sse("done", kDoneJson);

        QTest::newRow("halves of a word, then done")
            << tokenEvent("Hel") + tokenEvent("lo") + done << model << session << QStringList{QStringLiteral("Hel"), QStringLiteral("lo")}
            << QStringList() << doneWith(fullDone());
        QByteArray crlf = tokenEvent("Hel") + tokenEvent("lo") + done;
        crlf.replace("\n", "\r\n");
        QTest::newRow("CRLF line ends") << crlf << model << session << QStringList{QStringLiteral("Hel"), QStringLiteral("lo")} << QStringList()
                                        << doneWith(fullDone());
        QTest::newRow("blank lines around events")
            << "\n\n" + tokenEvent("a") + "\n\n\n" + done + "\n\n" << model << session << QStringList{QStringLiteral("a")}
            << QStringList() << doneWith(fullDone());
        QTest::newRow("blanks and tabs around fields")
            << "event: token\ndata:  \t {\"content\":\"x\"}\t  \n\nevent:\tdone  \ndata:   " + kDoneJson + " \t\n\n"
            << model << session << QStringList{QStringLiteral("x")} << QStringList() << doneWith(fullDone());
        // No-break space, em space, ideographic space: blanks too, but not the letters around them.
        QTest::newRow("Unicode blanks around fields")
            << QByteArray("event:\xc2\xa0token\xe2\x80\x83\r\ndata:\xe3\x80\x80 {\"content\":\"\xc2\xa0x\"}\xc2\xa0\t\xe2\x80\x83\r\n\r\n")
                   + done
            << model << session << QStringList{QStringLiteral("\u00a0x")} << QStringList() << doneWith(fullDone());
        QTest::newRow("letters at the edges of an error text kept")
            << tokenEvent("a") + QByteArray("event: error\ndata:\xe2\x80\x83\xc3\xa9" "chec \xe2\x80\x83 total\xc3\xbc\xc2\xa0\n\n")
            << model << session << QStringList{QStringLiteral("a")} << QStringList()
            << failsWith(Kind::Stream, QStringLiteral("\u00e9chec \u2003 total\u00fc"));
        QTest::newRow("byte-order mark opening the stream")
            << "\xef\xbb\xbf" + tokenEvent("a") + done << model << session << QStringList{QStringLiteral("a")}
            << QStringList() << doneWith(fullDone());
        QTest::newRow("object over two data lines")
            << "event: token\ndata: {\"content\":\ndata: \"split\"}\n\n" + done << model << session
            << QStringList{QStringLiteral("split")} << QStringList() << doneWith(fullDone());
        QTest::newRow("data without event line ignored")
            << FakeGateway::sse({}, "{\"content\":\"no\"}") + tokenEvent("yes") + done << model << session
            << QStringList{QStringLiteral("yes")} << QStringList() << doneWith(fullDone());
        QTest::newRow("event names in other letter case ignored")
            << FakeGateway::sse("Token", "{\"content\":\"no\"}") + tokenEvent("yes")
                   + FakeGateway::sse("DONE", "{\"model\":\"x\",\"session_id\":\"y\"}")
            << model << session << QStringList{QStringLiteral("yes")} << QStringList()
            << doneWith(madeUpDone(QStringLiteral("sess-1"), QStringLiteral("openai/gpt-4o")));
        QTest::newRow("done at the end without a blank line")
            << tokenEvent("a") + "event: done\ndata: " + kDoneJson << model << session << QStringList{QStringLiteral("a")}
            << QStringList() << doneWith(fullDone());
        QTest::newRow("done at the end with one line feed")
            << tokenEvent("a") + "event: done\r\ndata: " + kDoneJson + "\r\n" << model << session
            << QStringList{QStringLiteral("a")} << QStringList() << doneWith(fullDone());
        QTest::newRow("comments, ids and retry ignored")
            << ": keep-alive\n\nid: 7\nretry: 1000\n" + tokenEvent("a") + ":\n" + done << model << session
            << QStringList{QStringLiteral("a")} << QStringList() << doneWith(fullDone());
        QTest::newRow("token that is not JSON ignored")
            << FakeGateway::sse("token", "plain words") + tokenEvent("a") + done << model << session
            << QStringList{QStringLiteral("a")} << QStringList() << doneWith(fullDone());

        QTest::newRow("empty tokens skipped")
            << tokenEvent("") + tokenEvent("a") + FakeGateway::sse("token", "{\"content\":\"\",\"model\":\"m/x\"}") + done
            << model << session << QStringList{QStringLiteral("a")} << QStringList() << doneWith(fullDone());
        QTest::newRow("only empty tokens")
            << tokenEvent("") + tokenEvent("", "m/x") << model << session << QStringList() << QStringList()
            << failsWith(Kind::Stream, kNoResponse);
        QTest::newRow("empty tokens with a model leave it unused")
            << tokenEvent("", "m/empty") + tokenEvent("a") << model << session << QStringList{QStringLiteral("a")} << QStringList()
            << doneWith(madeUpDone(QStringLiteral("sess-1"), QStringLiteral("openai/gpt-4o")));
        QTest::newRow("empty body") << QByteArray() << model << session << QStringList() << QStringList()
                                    << failsWith(Kind::Stream, kNoResponse);
        QTest::newRow("only comments") << QByteArray(": ping\n\n: ping\n\n") << model << session << QStringList()
                                       << QStringList() << failsWith(Kind::Stream, kNoResponse);

        QTest::newRow("no done: last token's model")
            << tokenEvent("a", "m/one") + tokenEvent("b", "m/two") + tokenEvent("c") << model << session
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")} << QStringList() << doneWith(madeUpDone(QStringLiteral("sess-1"), QStringLiteral("m/two")));
        QTest::newRow("no done: request's model") << tokenEvent("a") << model << session << QStringList{QStringLiteral("a")}
                                                  << QStringList() << doneWith(madeUpDone(QStringLiteral("sess-1"), QStringLiteral("openai/gpt-4o")));
        QTest::newRow("no done: nothing known")
            << tokenEvent("a") << OptString() << OptString() << QStringList{QStringLiteral("a")} << QStringList()
            << doneWith(madeUpDone(QString(), QStringLiteral("unknown")));
        QTest::newRow("numeric token model still delivers, keeps earlier model")
            << tokenEvent("a", "m/one") + FakeGateway::sse("token", "{\"content\":\"b\",\"model\":7}") << model << session
            << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QStringList() << doneWith(madeUpDone(QStringLiteral("sess-1"), QStringLiteral("m/one")));
        QTest::newRow("numeric token model alone")
            << FakeGateway::sse("token", "{\"content\":\"b\",\"model\":7}") << OptString() << session
            << QStringList{QStringLiteral("b")} << QStringList() << doneWith(madeUpDone(QStringLiteral("sess-1"), QStringLiteral("unknown")));

        StreamDoneEvent withoutSession = fullDone();
        withoutSession.sessionId = QStringLiteral("sess-1");
        QByteArray doneWithoutSession = kDoneJson;
        doneWithoutSession.replace("\"session_id\":\"sess-9\",", "");
        QTest::newRow("done lacking session_id")
            << tokenEvent("a") + FakeGateway::sse("done", doneWithoutSession) << model << session
            << QStringList{QStringLiteral("a")} << QStringList() << doneWith(withoutSession);
        StreamDoneEvent textCost = fullDone();
        textCost.costUsd.reset();
        QByteArray doneTextCost = kDoneJson;
        doneTextCost.replace("\"cost_usd\":0.0021", "\"cost_usd\":\"0.0021\"");
        QTest::newRow("done with cost as text") << tokenEvent("a") + FakeGateway::sse("done", doneTextCost) << model
                                                << session << QStringList{QStringLiteral("a")} << QStringList() << doneWith(textCost);
        StreamDoneEvent second;
        second.model = QStringLiteral("m/second");
        second.sessionId = QStringLiteral("sess-2");
        QTest::newRow("events after done")
            << tokenEvent("a") + done + tokenEvent("late") + FakeGateway::sse("done", "{\"model\":\"m/second\",\"session_id\":\"sess-2\"}")
            << model << session << QStringList{QStringLiteral("a"), QStringLiteral("late")} << QStringList() << doneWith(second);
        QTest::newRow("done without any token") << done << model << session << QStringList() << QStringList()
                                                << doneWith(fullDone());

        QTest::newRow("mcp_status defaults")
            << FakeGateway::sse("mcp_status", "{}") + tokenEvent("a") + done << model << session << QStringList{QStringLiteral("a")}
            << QStringList{mcpCall(QStringLiteral("MCP"), QStringLiteral("tool"), QStringLiteral("calling"), std::nullopt)} << doneWith(fullDone());
        QTest::newRow("mcp_status fields")
            << FakeGateway::sse("mcp_status", "{\"server\":\"nmap\",\"tool\":\"scan\",\"phase\":\"done\",\"note\":\"3 hosts\"}")
                   + FakeGateway::sse("mcp_status", "{\"server\":5,\"tool\":null,\"note\":false}") + tokenEvent("a") + done
            << model << session << QStringList{QStringLiteral("a")}
            << QStringList{mcpCall(QStringLiteral("nmap"), QStringLiteral("scan"), QStringLiteral("done"), QStringLiteral("3 hosts")),
                           mcpCall(QStringLiteral("MCP"), QStringLiteral("tool"), QStringLiteral("calling"), std::nullopt)}
            << doneWith(fullDone());

        QTest::newRow("error event with JSON")
            << tokenEvent("a") + FakeGateway::sse("error", "{\"error\":\"boom\"}") + tokenEvent("b") + done << model
            << session << QStringList{QStringLiteral("a")} << QStringList() << failsWith(Kind::Stream, QStringLiteral("boom"));
        QTest::newRow("error event with text")
            << FakeGateway::sse("error", "upstream exploded") << model << session << QStringList() << QStringList()
            << failsWith(Kind::Stream, QStringLiteral("upstream exploded"));
        QTest::newRow("error text over two data lines")
            << FakeGateway::sse("error", "first line\nsecond line") << model << session << QStringList() << QStringList()
            << failsWith(Kind::Stream, QStringLiteral("first line\nsecond line"));
        QTest::newRow("error event echoing a key")
            << FakeGateway::sse("error", "{\"error\":\"provider refused sk-or-v1-0123456789abcdef0123\"}") << model
            << session << QStringList() << QStringList()
            << failsWith(Kind::Stream, QStringLiteral("provider refused [REDACTED]"));
        QTest::newRow("error event with other JSON")
            << FakeGateway::sse("error", "{\"detail\":\"x\"}") << model << session << QStringList() << QStringList()
            << failsWith(Kind::Stream, QStringLiteral("{\"detail\":\"x\"}"));
        QTest::newRow("error event without data ignored")
            << "event: error\n\n" + tokenEvent("a") + done << model << session << QStringList{QStringLiteral("a")} << QStringList()
            << doneWith(fullDone());
    }
    void events()
    {
        QFETCH(QByteArray, body);
        QFETCH(OptString, requestModel);
        QFETCH(OptString, requestSession);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, mcp);
        QFETCH(Outcome, outcome);
        const ChatRequest request = chatRequest(requestModel, requestSession);

        streamAnswer({{body, 0}});
        Seen network;
        verifyOutcome(run(network, request), outcome);
        QCOMPARE(network.tokens, tokens);
        QCOMPARE(network.mcp, mcp);

        Seen direct;
        verifyOutcome(parseBytewise(body, request, direct), outcome);
        QCOMPARE(direct.tokens, tokens);
        QCOMPARE(direct.mcp, mcp);
    }

    void withoutHandlers()
    {
        streamAnswer({{FakeGateway::sse("mcp_status", "{\"server\":\"s\"}") + tokenEvent("a")
                           + FakeGateway::sse("done", kDoneJson),
                       0}});
        const auto result = await(client->chatStream(gateway->baseUrl(), chatRequest(), {}, {}));
        QVERIFY2(result && *result == fullDone(), qPrintable(describe(result)));
    }

    // --- the request and its answer ----------------------------------------

    void sendsEventStreamRequest()
    {
        gateway->answer("POST", "/gw/v1/chat/stream",
                        FakeGateway::Answer::stream(200, {{tokenEvent("a") + FakeGateway::sse("done", kDoneJson), 0}}));
        ChatRequest request = chatRequest();
        request.temperature = 0.25;
        request.webSearch = true;
        Seen seen;
        const auto result = await(client->chatStream(QStringLiteral(" ") + gateway->baseUrl() + QStringLiteral("/gw//\n"), request,
                                                     seen.tokenHandler(), seen.mcpHandler()));
        QVERIFY2(result, qPrintable(describe(result)));

        QCOMPARE(gateway->requestCount(), 1);
        const FakeGateway::Request sent = gateway->lastRequest();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, QByteArray("/gw/v1/chat/stream"));
        QVERIFY(!sent.hasQuery);
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("Accept"), QByteArray("text/event-stream"));
        QCOMPARE(sent.json().toObject(), request.toJson());
    }

    void badStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("streamed");
        const QByteArray events = tokenEvent("never") + FakeGateway::sse("mcp_status", "{}")
                                  + FakeGateway::sse("done", kDoneJson);
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("500 with detail") << 500 << false << QByteArray("{\"detail\":\"model crashed\"}");
        QTest::newRow("300 with events") << 300 << true << events;
        QTest::newRow("404 with events") << 404 << true << events;
        QTest::newRow("503 empty") << 503 << false << QByteArray();
    }
    void badStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, streamed);
        QFETCH(QByteArray, body);
        if (streamed)
            streamAnswer({{body, 0}}, status);
        else
            gateway->reply("POST", "/v1/chat/stream", status, body);
        Seen seen;
        const auto result = run(seen);
        QVERIFY2(!result, qPrintable(describe(result)));
        QCOMPARE(result.error().kind, Kind::BadStatus);
        QCOMPARE(result.error().status, status);
        QCOMPARE(result.error().text, QStringLiteral("Gateway error %1: stream failed").arg(status));
        QCOMPARE(seen.tokens, QStringList());
        QCOMPARE(seen.mcp, QStringList());
    }

    // The stream follows no redirect: one away from the gateway is refused
    // and named, one on the gateway is a status like any other.
    void redirectIsNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("307 elsewhere") << 307 << true;
        QTest::newRow("302 elsewhere") << 302 << true;
        QTest::newRow("307 on the gateway") << 307 << false;
    }
    void redirectIsNotFollowed()
    {
        QFETCH(int, status);
        QFETCH(bool, elsewhere);
        FakeGateway other;
        QVERIFY(other.isListening());
        other.setFallback([](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            responder.stream(200, {{tokenEvent("elsewhere") + FakeGateway::sse("done", kDoneJson), 0}});
        });
        const QUrl away = other.url(QStringLiteral("/v1/chat/stream"));
        gateway->answer("POST", "/v1/chat/stream",
                        FakeGateway::Answer::redirect(status, elsewhere ? away.toEncoded() : QByteArray("/v1/chat/moved")));
        Seen seen;
        const auto result = run(seen);
        QVERIFY2(!result, qPrintable(describe(result)));
        if (elsewhere) {
            QCOMPARE(result.error().kind, Kind::Refused);
            QCOMPARE(result.error().text, QStringLiteral("The gateway redirected the request to %1, another address; "
                                                         "the redirect was refused.")
                                              .arg(away.toString()));
        } else {
            QCOMPARE(result.error().kind, Kind::BadStatus);
            QCOMPARE(result.error().text, QStringLiteral("Gateway error %1: stream failed").arg(status));
        }
        QCOMPARE(seen.tokens, QStringList());
        QCOMPARE(gateway->requestCount(), 1);
        QTest::qWait(50); // room for a request that must not come
        QCOMPARE(other.requestCount(), 0);
    }

    // A promised length that never arrives makes the close an error.
    void connectionLost_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<bool>("keepsDone");
        QTest::newRow("after done") << tokenEvent("a") + FakeGateway::sse("done", kDoneJson) + tokenEvent("b")
                                    << QStringList{QStringLiteral("a"), QStringLiteral("b")} << true;
        QTest::newRow("before done") << tokenEvent("a") + tokenEvent("b") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false;
        QTest::newRow("inside an event") << tokenEvent("a") + "event: token\ndata: {\"cont" << QStringList{QStringLiteral("a")}
                                         << false;
    }
    void connectionLost()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, tokens);
        QFETCH(bool, keepsDone);
        streamAnswer({{body, 0}}, 200, {{"Content-Length", QByteArray::number(body.size() + 5000)}});
        Seen seen;
        const auto result = run(seen);
        QCOMPARE(seen.tokens, tokens);
        if (keepsDone) {
            QVERIFY2(result && *result == fullDone(), qPrintable(describe(result)));
        } else {
            QVERIFY2(!result, qPrintable(describe(result)));
            QCOMPARE(result.error().kind, Kind::Transport);
            QVERIFY(!result.error().text.isEmpty());
        }
    }

    // The gateway keeps the connection open, so only the client's abort closes it.
    void cancelFromTokenHandler_data()
    {
        QTest::addColumn<QList<Chunk>>("chunks");
        const QByteArray rest = tokenEvent("second") + tokenEvent("third") + FakeGateway::sse("done", kDoneJson);
        QTest::newRow("rest in the same read") << QList<Chunk>{{tokenEvent("first") + rest, 0}};
        QTest::newRow("rest in a later read") << QList<Chunk>{{tokenEvent("first"), 0}, {rest, 300}};
        QTest::newRow("after a done, rest later")
            << QList<Chunk>{{FakeGateway::sse("done", kDoneJson) + tokenEvent("first"), 0}, {rest, 300}};
    }
    void cancelFromTokenHandler()
    {
        QFETCH(QList<Chunk>, chunks);
        streamAnswer(chunks, 200, {}, true);
        CancellationToken cancel;
        QStringList tokens;
        const auto result = await(client->chatStream(
            gateway->baseUrl(), chatRequest(),
            [&](const QString &text) {
                tokens.append(text);
                cancel.cancel();
            },
            {}, cancel));
        QVERIFY2(!result, qPrintable(describe(result)));
        QCOMPARE(result.error().kind, Kind::Cancelled);
        QCOMPARE(tokens, QStringList{QStringLiteral("first")});
        QTRY_COMPARE(gateway->openConnectionCount(), 0);
    }

    void cancelBeforeAnswer()
    {
        gateway->answer("POST", "/v1/chat/stream", FakeGateway::Answer::neverAnswer());
        CancellationToken cancel;
        connect(gateway.get(), &FakeGateway::requestReceived, this,
                [cancel] { QTimer::singleShot(0, [cancel] { cancel.cancel(); }); });
        Seen seen;
        const auto result = run(seen, chatRequest(), cancel);
        QVERIFY2(!result, qPrintable(describe(result)));
        QCOMPARE(result.error().kind, Kind::Cancelled);
        QTRY_COMPARE(gateway->openConnectionCount(), 0);
    }

    void refusedBeforeSending()
    {
        CancellationToken cancelled;
        cancelled.cancel();
        ChatRequest unencodable = chatRequest();
        unencodable.temperature = std::numeric_limits<double>::infinity();
        Seen seen;

        const auto wasCancelled = run(seen, chatRequest(), cancelled);
        QVERIFY(!wasCancelled);
        QCOMPARE(wasCancelled.error().kind, Kind::Cancelled);
        const auto notEncoded = run(seen, unencodable);
        QVERIFY(!notEncoded);
        QCOMPARE(notEncoded.error().kind, Kind::Encoding);
        const auto badURL = await(client->chatStream(QStringLiteral("http://127.0.0.1:%1/g w").arg(gateway->port()), chatRequest(),
                                                     seen.tokenHandler()));
        QVERIFY(!badURL);
        QCOMPARE(badURL.error().kind, Kind::InvalidURL);
        QCOMPARE(badURL.error().text, QStringLiteral("Invalid gateway URL"));

        // Anything sent before would have arrived before this one.
        streamAnswer({{tokenEvent("a"), 0}});
        QVERIFY(run(seen));
        QCOMPARE(gateway->requestCount(), 1);
    }

    void timeLimits_data()
    {
        QTest::addColumn<int>("streamIdle");
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<Chunk>>("chunks"); // empty: no answer at all
        QTest::addColumn<bool>("totalExpires");
        QTest::newRow("idle, no answer") << 300 << 15000 << QList<Chunk>() << false;
        QTest::newRow("idle after a token") << 300 << 15000 << QList<Chunk>{{tokenEvent("a"), 0}} << false;
        QList<Chunk> trickle;
        for (int i = 0; i < 100; ++i)
            trickle.append({tokenEvent("t"), 50});
        QTest::newRow("total while tokens flow") << 15000 << 300 << trickle << true;
    }
    void timeLimits()
    {
        QFETCH(int, streamIdle);
        QFETCH(int, total);
        QFETCH(QList<Chunk>, chunks);
        QFETCH(bool, totalExpires);
        useClient(timeouts(streamIdle, total));
        if (chunks.isEmpty())
            gateway->answer("POST", "/v1/chat/stream", FakeGateway::Answer::neverAnswer());
        else
            streamAnswer(chunks, 200, {}, true);
        Seen seen;
        const auto result = run(seen);
        QVERIFY2(!result, qPrintable(describe(result)));
        QCOMPARE(result.error().kind, Kind::Transport);
        QCOMPARE(result.error().text,
                 totalExpires ? qelt::TransferWatch::totalTimeoutText() : qelt::TransferWatch::idleTimeoutText());
    }

    // --- bytes as they arrive -----------------------------------------------

    void splitReads_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("1 byte") << 1;
        QTest::newRow("2 bytes") << 2;
        QTest::newRow("3 bytes") << 3;
    }
    void splitReads()
    {
        QFETCH(int, size);
        const QStringList words{QStringLiteral("h\u00e9llo "), QStringLiteral("w\u00f6rld "), QStringLiteral("\u6771\u4eac"), QStringLiteral("\U0001F389")};
        QByteArray body;
        for (const QString &word : words)
            body += tokenEvent(word.toUtf8());
        body += FakeGateway::sse("mcp_status", "{\"server\":\"s\u00e9rveur\"}");
        body.replace("\n", "\r\n");
        body += FakeGateway::sse("done", kDoneJson);
        streamAnswer(FakeGateway::splitEvery(body, size, 1));
        Seen seen;
        const auto result = run(seen);
        QVERIFY2(result && *result == fullDone(), qPrintable(describe(result)));
        QCOMPARE(seen.tokens, words);
        QCOMPARE(seen.mcp, QStringList{mcpCall(QStringLiteral("s\u00e9rveur"), QStringLiteral("tool"), QStringLiteral("calling"), std::nullopt)});
    }

    void largeDataLine()
    {
        QString content;
        content.reserve(5 * 1024 * 1024);
        const QString pattern = QStringLiteral("0123456789abcdef\u00e9\u6771");
        while (content.size() < 5 * 1024 * 1024)
            content += pattern;
        streamAnswer({{tokenEvent(content.toUtf8()) + tokenEvent("tail") + FakeGateway::sse("done", kDoneJson), 0}});
        Seen seen;
        const auto result = run(seen);
        QVERIFY2(result && *result == fullDone(), qPrintable(describe(result)));
        QCOMPARE(seen.tokens.size(), 2);
        QVERIFY(seen.tokens.first() == content);
        QCOMPARE(seen.tokens.last(), QStringLiteral("tail"));
    }

    // A line may hold 16 MiB without its line break; a longer one ends the
    // reply, without waiting for its line feed.
    void overlongLine_data()
    {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<QByteArray>("lineBreak"); // empty: none comes, the connection stays open
        QTest::addColumn<bool>("read");
        const qsizetype limit = StreamLineReader::kMaxLineBytes;
        QTest::newRow("at the limit") << limit << QByteArray("\n") << true;
        QTest::newRow("at the limit, CRLF") << limit << QByteArray("\r\n") << true;
        QTest::newRow("one byte over") << limit + 1 << QByteArray("\n") << false;
        QTest::newRow("one byte over, CRLF") << limit + 1 << QByteArray("\r\n") << false;
        QTest::newRow("over, no line feed ever") << limit + 1 << QByteArray() << false;
    }
    void overlongLine()
    {
        QFETCH(qsizetype, length);
        QFETCH(QByteArray, lineBreak);
        QFETCH(bool, read);
        const QByteArray open = "data: {\"content\":\"";
        const QByteArray close = "\"}";
        const QByteArray content(length - open.size() - close.size(), 'a');
        QByteArray body = tokenEvent("before") + "event: token\n" + open + content + close;
        if (!lineBreak.isEmpty())
            body += lineBreak + lineBreak + FakeGateway::sse("done", kDoneJson);
        streamAnswer({{body, 0}}, 200, {}, lineBreak.isEmpty());
        Seen seen;
        const auto result = run(seen);
        if (read) {
            QVERIFY2(result && *result == fullDone(), qPrintable(describe(result)));
            QCOMPARE(seen.tokens.size(), 2);
            QVERIFY(seen.tokens.last() == QString::fromLatin1(content));
        } else {
            QVERIFY2(!result, qPrintable(describe(result)));
            QCOMPARE(result.error().kind, Kind::Refused);
            QCOMPARE(result.error().text,
                     QStringLiteral("The gateway sent a line longer than 16 MiB; the reply was stopped."));
            QCOMPARE(seen.tokens, QStringList{QStringLiteral("before")});
            QTRY_COMPARE(gateway->openConnectionCount(), 0);
        }
    }

    // Data lines that never meet a blank line: one event of 20,000 lines of
    // 1 KB. The reply ends once the event passes 16 MiB, naming the event.
    void endlessEvent()
    {
        const QByteArray line = "data: " + QByteArray(1024, 'a') + "\n";
        QByteArray body = tokenEvent("before") + "event: token\n";
        body.reserve(body.size() + 20000 * line.size() + 1);
        for (int i = 0; i < 20000; ++i)
            body += line;
        body += "\n" + FakeGateway::sse("done", kDoneJson);
        streamAnswer({{body, 0}});
        Seen seen;
        const auto result = run(seen);
        QVERIFY2(!result, qPrintable(describe(result)));
        QCOMPARE(result.error().kind, Kind::Refused);
        QCOMPARE(result.error().text, QStringLiteral("The gateway sent an event longer than 16 MiB; the reply was stopped."));
        QCOMPARE(seen.tokens, QStringList{QStringLiteral("before")});
        QTRY_COMPARE(gateway->openConnectionCount(), 0);
    }

    // The same lines one by one: what the reader holds for the event never
    // passes the limit, and the line that would take it past is refused.
    void endlessEventStaysBounded()
    {
        ChatStreamParser parser(chatRequest(), {}, {});
        QVERIFY(parser.handleLine("event: token"));
        const QByteArray line = "data: " + QByteArray(1024, 'a');
        const qsizetype limit = ChatStreamParser::kMaxEventBytes;
        // n lines hold n * 1024 bytes and n - 1 line feeds.
        const int fitting = int((limit + 1) / 1025);
        for (int i = 1; i <= 20000; ++i) {
            const auto handled = parser.handleLine(line);
            QVERIFY2(parser.eventBufferBytes() <= limit, qPrintable(QString::number(parser.eventBufferBytes())));
            if (i <= fitting) {
                QVERIFY2(handled, qPrintable(QString::number(i)));
                continue;
            }
            QVERIFY(!handled);
            QCOMPARE(i, fitting + 1);
            QCOMPARE(handled.error().text, QStringLiteral("The gateway sent an event longer than 16 MiB; the reply was stopped."));
            break;
        }
    }

    // With a limit of 17 bytes: the data lines together, line feeds between
    // them included; each event counts on its own.
    void eventLimit_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<int>("refusedAt"); // the line that ends the reply; -1: none
        // Joined: {"content":\n"ab"} is 17 bytes.
        QTest::newRow("two lines joined, at the limit")
            << QList<QByteArray>{"event: token", "data: {\"content\":", "data: \"ab\"}", ""} << QStringList{"ab"} << -1;
        QTest::newRow("one byte over")
            << QList<QByteArray>{"event: token", "data: {\"content\":", "data: \"abc\"}", ""} << QStringList() << 2;
        QTest::newRow("blanks around a value do not count")
            << QList<QByteArray>{"event: token", "data:    {\"content\":   ", "data: \"ab\"}  ", ""} << QStringList{"ab"} << -1;
        QTest::newRow("each event on its own")
            << QList<QByteArray>{"event: token", "data: {\"content\":", "data: \"ab\"}", "", "event: token",
                                 "data: {\"content\":", "data: \"cd\"}", ""}
            << QStringList{"ab", "cd"} << -1;
        QTest::newRow("an ignored event counts too")
            << QList<QByteArray>{"event: ping", "data: 0123456789", "data: 01234567", ""} << QStringList() << 2;
    }
    void eventLimit()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QStringList, tokens);
        QFETCH(int, refusedAt);
        Seen seen;
        ChatStreamParser parser(chatRequest(), seen.tokenHandler(), seen.mcpHandler(), 17);
        for (int i = 0; i < lines.size(); ++i) {
            const auto handled = parser.handleLine(lines.at(i));
            QCOMPARE(bool(handled), i != refusedAt);
            if (!handled) {
                QCOMPARE(handled.error().text, QStringLiteral("The gateway sent an event longer than 16 MiB; the reply was stopped."));
                break;
            }
        }
        QCOMPARE(seen.tokens, tokens);
    }

    void invalidUtf8()
    {
        const QByteArray broken = "event: token\ndata: {\"content\":\"a\xff\xc3\"}\n\n"
                                  "event: token\ndata: {\"content\":\"\xed\xa0\x80z\"}\n\n";
        streamAnswer(FakeGateway::splitEvery(broken + FakeGateway::sse("done", kDoneJson), 2, 1));
        Seen seen;
        const auto result = run(seen);
        QVERIFY2(result && *result == fullDone(), qPrintable(describe(result)));
        QCOMPARE(seen.tokens.size(), 2);
        QVERIFY(seen.tokens[0].startsWith(u'a'));
        QVERIFY(seen.tokens[0].size() > 1);
        QVERIFY(seen.tokens[0].mid(1).count(QChar(0xFFFD)) == seen.tokens[0].size() - 1);
        QVERIFY(seen.tokens[1].endsWith(u'z'));
        QVERIFY(seen.tokens[1].contains(QChar(0xFFFD)));
    }

    // --- the parser on its own ---------------------------------------------

    void parserLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("feeds");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("remainder"); // empty: none
        QTest::newRow("two lines at once") << QList<QByteArray>{"a\nb\n"} << QList<QByteArray>{"a", "b"} << QByteArray();
        QTest::newRow("line across feeds") << QList<QByteArray>{"da", "ta: x", "\n"} << QList<QByteArray>{"data: x"}
                                           << QByteArray();
        QTest::newRow("carriage return left for the line handler")
            << QList<QByteArray>{"a\r", "\n\r\n"} << QList<QByteArray>{"a\r", "\r"} << QByteArray();
        QTest::newRow("empty lines") << QList<QByteArray>{"\n\n", "\n"} << QList<QByteArray>{"", "", ""} << QByteArray();
        QTest::newRow("character split across feeds")
            << QList<QByteArray>{"x\xe6", "\x9d", "\xb1\ny"} << QList<QByteArray>{"x\xe6\x9d\xb1"} << QByteArray("y");
        QTest::newRow("no final line feed") << QList<QByteArray>{"a\nb", "c"} << QList<QByteArray>{"a"} << QByteArray("bc");
        QTest::newRow("nothing") << QList<QByteArray>{""} << QList<QByteArray>() << QByteArray();
    }
    void parserLines()
    {
        QFETCH(QList<QByteArray>, feeds);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, remainder);
        StreamLineReader reader;
        const QList<QByteArray> taken = feedAndTake(reader, feeds);
        QCOMPARE(taken, lines);
        const auto rest = reader.takeRemainder();
        QCOMPARE(rest.has_value(), !remainder.isEmpty());
        if (rest)
            QCOMPARE(rest->toByteArray(), remainder);
        QVERIFY(!reader.takeRemainder());
        QVERIFY(!reader.takeLine());
        QVERIFY(!reader.isOverlong());
    }

    void lineLimit_data()
    {
        QTest::addColumn<QList<QByteArray>>("feeds");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<bool>("overlong");
        // With a limit of 4 bytes.
        QTest::newRow("at the limit") << QList<QByteArray>{"abcd\n"} << QList<QByteArray>{"abcd"} << false;
        QTest::newRow("at the limit, CRLF") << QList<QByteArray>{"abcd\r", "\n"} << QList<QByteArray>{"abcd\r"} << false;
        QTest::newRow("carriage return may start the break") << QList<QByteArray>{"abcd\r"} << QList<QByteArray>() << false;
        QTest::newRow("one over") << QList<QByteArray>{"abcde\n"} << QList<QByteArray>() << true;
        QTest::newRow("one over, no line feed yet") << QList<QByteArray>{"ab", "cde"} << QList<QByteArray>() << true;
        QTest::newRow("lines before it, none after")
            << QList<QByteArray>{"ab\ncd\nabcdefgh", "\nxy\n"} << QList<QByteArray>{"ab", "cd"} << true;
    }
    void lineLimit()
    {
        QFETCH(QList<QByteArray>, feeds);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(bool, overlong);
        StreamLineReader reader(4);
        const QList<QByteArray> taken = feedAndTake(reader, feeds);
        QCOMPARE(taken, lines);
        QCOMPARE(reader.isOverlong(), overlong);
        if (overlong)
            QVERIFY(!reader.takeRemainder());
    }

    void parserEvents()
    {
        Seen seen;
        ChatStreamParser parser(chatRequest(), seen.tokenHandler(), seen.mcpHandler());
        QVERIFY(parser.handleLine("event: token"));
        QVERIFY(parser.handleLine("data: {\"content\":\"a\",\"model\":\"m/one\"}"));
        QCOMPARE(seen.tokens, QStringList()); // waits for the blank line
        QVERIFY(parser.handleLine("\r"));
        QCOMPARE(seen.tokens, QStringList{QStringLiteral("a")});
        QVERIFY(!parser.hasFinalEvent());

        QVERIFY(parser.handleLine("event: done"));
        QVERIFY(parser.handleLine("data: " + kDoneJson));
        QVERIFY(!parser.hasFinalEvent());
        const auto finished = parser.finish(); // dispatches the pending event
        QVERIFY2(finished && *finished == fullDone(), qPrintable(describe(finished)));
        QVERIFY(parser.hasFinalEvent());

        ChatStreamParser failing(chatRequest(), {}, {});
        QVERIFY(failing.handleLine("event: error"));
        QVERIFY(failing.handleLine("data: {\"error\":\"boom\"}"));
        const auto failed = failing.handleLine("");
        QVERIFY(!failed);
        QCOMPARE(failed.error().kind, Kind::Stream);
        QCOMPARE(failed.error().text, QStringLiteral("boom"));

        ChatStreamParser silent(chatRequest(), {}, {});
        const auto nothing = silent.finish();
        QVERIFY(!nothing);
        QCOMPARE(nothing.error().text, kNoResponse);
    }
};

QTEST_GUILESS_MAIN(TestChatStream)
#include "tst_chatstream.moc"
