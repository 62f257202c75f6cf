#include "support/FakeGateway.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

using qelt::test::FakeGateway;
using Answer = FakeGateway::Answer;
using Chunk = FakeGateway::Chunk;
using Request = FakeGateway::Request;
using Responder = FakeGateway::Responder;

Q_DECLARE_METATYPE(QList<Chunk>)

namespace {

bool finishes(QNetworkReply *reply)
{
    if (reply->isFinished())
        return true;
    QSignalSpy finished(reply, &QNetworkReply::finished);
    return finished.wait(10000);
}

int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A bare TCP client, for exact control over what bytes arrive when.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // Before the connect completes Qt keeps the bytes and sends them once
        // connected; flushing then would only warn.
        if (socket.state() == QAbstractSocket::ConnectedState)
            socket.flush();
    }

    QTcpSocket socket;
    QByteArray received;
};

struct RawResponse
{
    int status = 0;
    FakeGateway::Headers headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// The complete responses at the front of bytes; bodies are sized by
// Content-Length, which every plain answer carries.
QList<RawResponse> completeResponses(const QByteArray &bytes)
{
    QList<RawResponse> responses;
    qsizetype at = 0;
    for (;;) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return responses;
        QList<QByteArray> lines = bytes.mid(at, headEnd - at).split('\n');
        RawResponse response;
        response.status = lines.takeFirst().split(' ').value(1).toInt();
        for (QByteArray line : lines) {
            line = line.trimmed();
            const qsizetype colon = line.indexOf(':');
            response.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        const qsizetype length = response.header("Content-Length").toLongLong();
        const qsizetype bodyStart = headEnd + 4;
        if (bytes.size() - bodyStart < length)
            return responses;
        response.body = bytes.mid(bodyStart, length);
        responses.append(response);
        at = bodyStart + length;
    }
}

// An SSE reply whose text holds two- three- and four-byte UTF-8 sequences.
QString streamedText()
{
    return QStringLiteral("{\"text\":\"caf\u00e9 costs \u20ac3 \U0001F600\"}");
}

QByteArray streamedPayload()
{
    return FakeGateway::sse("delta", streamedText().toUtf8()) + FakeGateway::sse("done", "{}");
}

} // namespace

class TestFakeGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordsTargetExactly_data();
    void recordsTargetExactly();
    void recordsPostBodyAndHeaders();
    void servesKeepAliveSequenceOnOneSocket_data();
    void servesKeepAliveSequenceOnOneSocket();
    void parsesRequestSplitByteByByte_data();
    void parsesRequestSplitByteByByte();
    void decodesChunkedBodyAndReadsOn();
    void rejectsMalformedRequest_data();
    void rejectsMalformedRequest();
    void answersContinueBeforeBody();
    void honoursConnectionClose_data();
    void honoursConnectionClose();

    void answersPlainToClient_data();
    void answersPlainToClient();
    void reusesConnectionForClient();
    void laterRouteReplacesEarlier();
    void followsRedirectAnswer();
    void unmatchedRequestFallsBackTo404_data();
    void unmatchedRequestFallsBackTo404();
    void customFallbackAnswersUnmatched();

    void streamsChunksInOrder_data();
    void streamsChunksInOrder();
    void streamKeptOpenDeliversBeforeEnd();
    void clientAbortEndsStream();
    void closeWithoutAnswerFailsRequest();
    void neverAnswerHitsTransferTimeout();
    void deferredAnswerIsSentLater();
    void lateAnswerAfterClientLeftIsDropped();

    void tracksOpenConnections();
    void destructionMidStreamIsClean();

    void sseFormatsEvents_data();
    void sseFormatsEvents();
    void splitHelpersKeepEveryByte();

private:
    QNetworkReply *get(const QUrl &url, int transferTimeoutMs = 0);
    QNetworkReply *post(const QUrl &url, const QByteArray &body,
                        const FakeGateway::Headers &headers = {});

    std::unique_ptr<QNetworkAccessManager> m_nam;
};

void TestFakeGateway::init()
{
    m_nam = std::make_unique<QNetworkAccessManager>();
    // Loopback only, whatever proxy the environment names.
    m_nam->setProxy(QNetworkProxy::NoProxy);
}

void TestFakeGateway::cleanup()
{
    m_nam.reset();
}

QNetworkReply *TestFakeGateway::get(const QUrl &url, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    return m_nam->get(request);
}

QNetworkReply *TestFakeGateway::post(const QUrl &url, const QByteArray &body,
                                     const FakeGateway::Headers &headers)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return m_nam->post(request, body);
}

// ---------------------------------------------------------------------------
// What the gateway records

void TestFakeGateway::recordsTargetExactly_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("rawQuery");
    QTest::addColumn<bool>("hasQuery");

    QTest::newRow("encoded slash, plus and ampersand")
        << "/v1/x%2Fy?a=1%2B2&b=%26" << QByteArray("/v1/x%2Fy") << QByteArray("a=1%2B2&b=%26")
        << true;
    QTest::newRow("encoded non-ASCII")
        << "/v1/caf%C3%A9?q=%E2%82%AC" << QByteArray("/v1/caf%C3%A9") << QByteArray("q=%E2%82%AC")
        << true;
    QTest::newRow("no query") << "/v1/models" << QByteArray("/v1/models") << QByteArray() << false;
    QTest::newRow("empty query") << "/v1/models?" << QByteArray("/v1/models") << QByteArray()
                                 << true;
    QTest::newRow("root") << "/" << QByteArray("/") << QByteArray() << false;
}

void TestFakeGateway::recordsTargetExactly()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, rawQuery);
    QFETCH(bool, hasQuery);

    FakeGateway gateway;
    QVERIFY(gateway.isListening());
    gateway.reply("GET", path, 200, "{}");
    QSignalSpy received(&gateway, &FakeGateway::requestReceived);

    QNetworkReply *reply = get(gateway.url(target));
    QVERIFY(finishes(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);

    QCOMPARE(gateway.requestCount(), 1);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), 0);
    const Request request = gateway.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, path);
    QCOMPARE(request.rawQuery, rawQuery);
    QCOMPARE(request.hasQuery, hasQuery);
    QCOMPARE(request.rawTarget, target.toUtf8());
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    QVERIFY(request.body.isEmpty());
}

void TestFakeGateway::recordsPostBodyAndHeaders()
{
    FakeGateway gateway;
    gateway.replyJson("POST", "/v1/chat", 200, QJsonObject{{"ok", true}});
    const QByteArray body = "{\"model\":\"auto\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}";

    QNetworkReply *reply = post(gateway.url("/v1/chat?stream=true&note=a%20b"), body,
                                {{"Content-Type", "application/json"},
                                 {"Authorization", "Bearer sk-test"},
                                 {"X-Trace-Id", "trace-7"}});
    QVERIFY(finishes(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);

    QCOMPARE(gateway.requestCount(), 1);
    const Request request = gateway.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/v1/chat"));
    QCOMPARE(request.body, body);
    QCOMPARE(request.json().toObject().value("model").toString(), QStringLiteral("auto"));
    QCOMPARE(request.query().queryItemValue("note", QUrl::FullyDecoded), QStringLiteral("a b"));
    QCOMPARE(request.query().queryItemValue("stream"), QStringLiteral("true"));
    // Names match whatever their case.
    QCOMPARE(request.header("authorization"), QByteArray("Bearer sk-test"));
    QCOMPARE(request.header("CONTENT-TYPE"), QByteArray("application/json"));
    QCOMPARE(request.header("content-length"), QByteArray::number(body.size()));
    QVERIFY(request.hasHeader("x-trace-id"));
    QVERIFY(!request.hasHeader("X-Missing"));
    QVERIFY(request.header("X-Missing").isEmpty());

    gateway.clearRequests();
    QCOMPARE(gateway.requestCount(), 0);
    QCOMPARE(gateway.lastRequest().method, QByteArray());
}

void TestFakeGateway::servesKeepAliveSequenceOnOneSocket_data()
{
    QTest::addColumn<bool>("pipelined");
    QTest::newRow("second sent after first answer") << false;
    QTest::newRow("both in one write") << true;
}

void TestFakeGateway::servesKeepAliveSequenceOnOneSocket()
{
    QFETCH(bool, pipelined);

    FakeGateway gateway;
    gateway.on("POST", "/a", [](const Request &request, Responder &responder) {
        responder.send(200, "A:" + request.body, "text/plain");
    });
    gateway.reply("GET", "/b", 201, "B", "text/plain");

    RawClient client(gateway.port());
    const QByteArray first = "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nfirst";
    const QByteArray second = "GET /b?x=1 HTTP/1.1\r\nHost: t\r\n\r\n";
    if (pipelined) {
        client.send(first + second);
    } else {
        client.send(first);
        QTRY_COMPARE(completeResponses(client.received).size(), 1);
        client.send(second);
    }
    QTRY_COMPARE(completeResponses(client.received).size(), 2);

    const QList<RawResponse> responses = completeResponses(client.received);
    QCOMPARE(responses[0].status, 200);
    QCOMPARE(responses[0].body, QByteArray("A:first"));
    QCOMPARE(responses[0].header("Connection"), QByteArray("keep-alive"));
    QCOMPARE(responses[1].status, 201);
    QCOMPARE(responses[1].body, QByteArray("B"));

    QCOMPARE(gateway.requestCount(), 2);
    QCOMPARE(gateway.requests()[0].body, QByteArray("first"));
    QCOMPARE(gateway.requests()[1].path, QByteArray("/b"));
    QCOMPARE(gateway.requests()[1].rawQuery, QByteArray("x=1"));
    QCOMPARE(gateway.requests()[0].connectionId, gateway.requests()[1].connectionId);
    QCOMPARE(gateway.totalConnectionCount(), 1);
    QCOMPARE(gateway.openConnectionCount(), 1);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

void TestFakeGateway::parsesRequestSplitByteByByte_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("sized body")
        << QByteArray("PUT /v1/items/7 HTTP/1.1\r\nhOsT: t\r\ncontent-LENGTH: 11\r\n"
                      "X-Mode:  spaced  \r\n\r\nhello world")
        << QByteArray("hello world");
    QTest::newRow("chunked body")
        << QByteArray("PUT /v1/items/7 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                      "X-Mode: spaced\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n")
        << QByteArray("hello world");
}

void TestFakeGateway::parsesRequestSplitByteByByte()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, body);

    FakeGateway gateway;
    gateway.reply("PUT", "/v1/items/7", 200, "{\"saved\":true}");
    RawClient client(gateway.port());

    // Each byte is read by the gateway before the next is written, so every
    // boundary (inside CRLF, inside a name, inside the body) is exercised.
    for (qsizetype i = 0; i < wire.size(); ++i) {
        QCOMPARE(gateway.requestCount(), 0);
        client.send(wire.mid(i, 1));
        QTRY_COMPARE(gateway.receivedByteCount(), qint64(i + 1));
    }
    QCOMPARE(gateway.requestCount(), 1);
    const Request request = gateway.lastRequest();
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.path, QByteArray("/v1/items/7"));
    QCOMPARE(request.header("X-Mode"), QByteArray("spaced"));
    QCOMPARE(request.header("host"), QByteArray("t"));
    QCOMPARE(request.body, body);

    QTRY_COMPARE(completeResponses(client.received).size(), 1);
    QCOMPARE(completeResponses(client.received).first().body, QByteArray("{\"saved\":true}"));
}

void TestFakeGateway::decodesChunkedBodyAndReadsOn()
{
    FakeGateway gateway;
    gateway.reply("POST", "/upload", 204, {});
    gateway.reply("GET", "/after", 200, "next", "text/plain");
    RawClient client(gateway.port());

    // Extensions and trailers are allowed, and the request that follows must
    // start right after the trailer.
    client.send("POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\nWiki\r\n5;ext=1\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
                "0\r\nX-Trailer: t\r\n\r\n"
                "GET /after HTTP/1.1\r\nHost: t\r\n\r\n");

    QTRY_COMPARE(gateway.requestCount(), 2);
    QCOMPARE(gateway.requests()[0].body, QByteArray("Wikipedia in\r\n\r\nchunks."));
    QCOMPARE(gateway.requests()[1].method, QByteArray("GET"));
    QCOMPARE(gateway.requests()[1].path, QByteArray("/after"));
    QVERIFY(gateway.requests()[1].body.isEmpty());

    QTRY_COMPARE(completeResponses(client.received).size(), 2);
    const QList<RawResponse> responses = completeResponses(client.received);
    QCOMPARE(responses[0].status, 204);
    QVERIFY(!client.received.contains("Content-Length: 0"));
    QCOMPARE(responses[1].body, QByteArray("next"));
}

void TestFakeGateway::rejectsMalformedRequest_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("request line without version") << QByteArray("GET /x\r\n\r\n");
    QTest::newRow("not HTTP") << QByteArray("GET /x SMTP/1.0\r\n\r\n");
    QTest::newRow("header without colon") << QByteArray("GET /x HTTP/1.1\r\nHost t\r\n\r\n");
    QTest::newRow("negative length")
        << QByteArray("POST /x HTTP/1.1\r\nContent-Length: -4\r\n\r\nabcd");
    QTest::newRow("bad chunk size")
        << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
}

void TestFakeGateway::rejectsMalformedRequest()
{
    QFETCH(QByteArray, wire);

    FakeGateway gateway;
    gateway.reply("GET", "/x", 200, "{}");
    gateway.reply("POST", "/x", 200, "{}");
    RawClient client(gateway.port());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("malformed request"));
    client.send(wire);

    QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
    const QList<RawResponse> responses = completeResponses(client.received);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(responses.first().status, 400);
    QCOMPARE(gateway.requestCount(), 0);
    QTRY_COMPARE(gateway.openConnectionCount(), 0);
}

void TestFakeGateway::answersContinueBeforeBody()
{
    FakeGateway gateway;
    gateway.on("POST", "/big", [](const Request &request, Responder &responder) {
        responder.send(200, request.body, "text/plain");
    });
    RawClient client(gateway.port());

    client.send("POST /big HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    QTRY_VERIFY(client.received.startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    QCOMPARE(gateway.requestCount(), 0);

    client.send("data");
    QTRY_COMPARE(completeResponses(client.received).size(), 2);
    QCOMPARE(completeResponses(client.received).last().body, QByteArray("data"));
}

void TestFakeGateway::honoursConnectionClose_data()
{
    QTest::addColumn<QByteArray>("requestHead");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<bool>("expectClose");

    QTest::newRow("1.1 default keeps open")
        << QByteArray("GET /x HTTP/1.1\r\nHost: t\r\n\r\n") << false << false;
    QTest::newRow("1.1 asks to close")
        << QByteArray("GET /x HTTP/1.1\r\nHost: t\r\nConnection: Close\r\n\r\n") << false << true;
    QTest::newRow("1.0 default closes")
        << QByteArray("GET /x HTTP/1.0\r\n\r\n") << false << true;
    QTest::newRow("1.0 asks to keep alive")
        << QByteArray("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false << false;
    QTest::newRow("answer closes")
        << QByteArray("GET /x HTTP/1.1\r\nHost: t\r\n\r\n") << true << true;
}

void TestFakeGateway::honoursConnectionClose()
{
    QFETCH(QByteArray, requestHead);
    QFETCH(bool, closeAfter);
    QFETCH(bool, expectClose);

    FakeGateway gateway;
    Answer answer = Answer::plain(200, "one", "text/plain");
    answer.closeAfter = closeAfter;
    gateway.answer("GET", "/x", answer);
    RawClient client(gateway.port());

    client.send(requestHead);
    QTRY_COMPARE(completeResponses(client.received).size(), 1);
    QCOMPARE(completeResponses(client.received).first().header("Connection"),
             expectClose ? QByteArray("close") : QByteArray("keep-alive"));
    if (expectClose) {
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(gateway.openConnectionCount(), 0);
    } else {
        // Still usable: a second request on the same socket is answered.
        client.send(requestHead);
        QTRY_COMPARE(completeResponses(client.received).size(), 2);
        QCOMPARE(gateway.openConnectionCount(), 1);
    }
}

// ---------------------------------------------------------------------------
// Answers as a real client sees them

void TestFakeGateway::answersPlainToClient_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QNetworkReply::NetworkError>("error");

    QTest::newRow("json ok") << 200 << QByteArray("{\"status\":\"ok\",\"n\":[1,2]}")
                             << QByteArray("application/json") << QNetworkReply::NoError;
    QTest::newRow("created text") << 201 << QByteArray("made \xE2\x82\xAC")
                                  << QByteArray("text/plain; charset=utf-8")
                                  << QNetworkReply::NoError;
    QTest::newRow("no content") << 204 << QByteArray() << QByteArray() << QNetworkReply::NoError;
    QTest::newRow("unauthorized") << 401 << QByteArray("{\"detail\":\"bad key\"}")
                                  << QByteArray("application/json")
                                  << QNetworkReply::AuthenticationRequiredError;
    QTest::newRow("server error") << 500 << QByteArray("{\"detail\":\"boom\"}")
                                  << QByteArray("application/json")
                                  << QNetworkReply::InternalServerError;
}

void TestFakeGateway::answersPlainToClient()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QNetworkReply::NetworkError, error);

    FakeGateway gateway;
    gateway.on("GET", "/v1/thing", [&](const Request &, Responder &responder) {
        responder.send(status, body, contentType, {{"X-Request-Id", "req-1"}});
    });

    QNetworkReply *reply = get(gateway.url("/v1/thing"));
    QVERIFY(finishes(reply));
    QCOMPARE(reply->error(), error);
    QCOMPARE(statusOf(reply), status);
    QCOMPARE(reply->readAll(), body);
    QCOMPARE(reply->rawHeader("Content-Type"), contentType);
    QCOMPARE(reply->rawHeader("X-Request-Id"), QByteArray("req-1"));
}

void TestFakeGateway::reusesConnectionForClient()
{
    FakeGateway gateway;
    gateway.replyJson("GET", "/v1/health", 200, QJsonObject{{"status", "ok"}});

    for (int round = 0; round < 3; ++round) {
        QNetworkReply *reply = get(gateway.url("/v1/health"));
        QVERIFY(finishes(reply));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("status").toString(),
                 QStringLiteral("ok"));
        QCOMPARE(reply->rawHeader("Content-Length"), QByteArray("15"));
    }
    // Exact lengths let the client keep one connection for all rounds.
    QCOMPARE(gateway.requestCount(), 3);
    QCOMPARE(gateway.totalConnectionCount(), 1);
}

void TestFakeGateway::laterRouteReplacesEarlier()
{
    FakeGateway gateway;
    gateway.reply("GET", "/v1/models", 200, "old", "text/plain");
    gateway.reply("POST", "/v1/models", 200, "post", "text/plain");
    gateway.reply("GET", "/v1/models", 200, "new", "text/plain");

    QNetworkReply *getReply = get(gateway.url("/v1/models"));
    QVERIFY(finishes(getReply));
    QCOMPARE(getReply->readAll(), QByteArray("new"));

    QNetworkReply *postReply = post(gateway.url("/v1/models"), "x");
    QVERIFY(finishes(postReply));
    QCOMPARE(postReply->readAll(), QByteArray("post"));
}

void TestFakeGateway::followsRedirectAnswer()
{
    FakeGateway gateway;
    gateway.on("GET", "/old", [&gateway](const Request &, Responder &responder) {
        responder.redirect(302, gateway.url("/new?from=old").toEncoded());
    });
    gateway.reply("GET", "/new", 200, "moved here", "text/plain");

    QNetworkReply *reply = get(gateway.url("/old"));
    QVERIFY(finishes(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("moved here"));
    QCOMPARE(reply->url(), gateway.url("/new?from=old"));
    // Qt 6.4 now and then sends the first GET twice before following, so
    // check the order rather than the count.
    QVERIFY(gateway.requestCount() >= 2);
    const QList<Request> &requests = gateway.requests();
    for (qsizetype i = 0; i + 1 < requests.size(); ++i)
        QCOMPARE(requests[i].path, QByteArray("/old"));
    QCOMPARE(gateway.lastRequest().path, QByteArray("/new"));
    QCOMPARE(gateway.lastRequest().rawQuery, QByteArray("from=old"));
}

void TestFakeGateway::unmatchedRequestFallsBackTo404_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");

    QTest::newRow("unknown path") << QByteArray("GET") << "/v1/unknown";
    QTest::newRow("other method") << QByteArray("DELETE") << "/v1/chat";
    QTest::newRow("trailing slash") << QByteArray("POST") << "/v1/chat/";
    QTest::newRow("slash decoded") << QByteArray("GET") << "/v1/x/y";
}

void TestFakeGateway::unmatchedRequestFallsBackTo404()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, target);

    FakeGateway gateway;
    gateway.reply("POST", "/v1/chat", 200, "{}");
    gateway.reply("GET", "/v1/x%2Fy", 200, "{}");

    QNetworkReply *reply = m_nam->sendCustomRequest(QNetworkRequest(gateway.url(target)), method);
    QVERIFY(finishes(reply));
    QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
    QCOMPARE(statusOf(reply), 404);
    QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("application/json"));
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object(),
             QJsonObject({{"detail", "Not Found"}}));
    QCOMPARE(gateway.requestCount(), 1);
    QCOMPARE(gateway.lastRequest().method, method);
}

void TestFakeGateway::customFallbackAnswersUnmatched()
{
    FakeGateway gateway;
    gateway.setFallback([](const Request &request, Responder &responder) {
        responder.send(418, "teapot at " + request.path, "text/plain");
    });

    QNetworkReply *reply = get(gateway.url("/anything"));
    QVERIFY(finishes(reply));
    QCOMPARE(statusOf(reply), 418);
    QCOMPARE(reply->readAll(), QByteArray("teapot at /anything"));
}

// ---------------------------------------------------------------------------
// Streams, silence and closing

void TestFakeGateway::streamsChunksInOrder_data()
{
    QTest::addColumn<QList<Chunk>>("chunks");

    const QByteArray payload = streamedPayload();
    const qsizetype e = payload.indexOf("\xC3\xA9");
    const qsizetype euro = payload.indexOf("\xE2\x82\xAC");
    const qsizetype face = payload.indexOf("\xF0\x9F\x98\x80");
    QVERIFY(e > 0 && euro > 0 && face > 0);

    QTest::newRow("splits inside each multi-byte character")
        << FakeGateway::splitAt(payload, {int(e) + 1, int(euro) + 1, int(euro) + 2,
                                          int(face) + 1, int(face) + 3},
                                5);
    QTest::newRow("splits inside the field names")
        << FakeGateway::splitAt(payload, {3, 9, int(payload.indexOf("event: done")) + 2}, 5);
    QTest::newRow("one byte each") << FakeGateway::splitEvery(payload, 1);
    QTest::newRow("seven bytes each, paced") << FakeGateway::splitEvery(payload, 7, 2);
    QTest::newRow("first chunk empty, then all")
        << QList<Chunk>{{QByteArray(), 0}, {payload, 10}};
}

void TestFakeGateway::streamsChunksInOrder()
{
    QFETCH(QList<Chunk>, chunks);

    FakeGateway gateway;
    gateway.on("POST", "/v1/chat/stream", [&](const Request &, Responder &responder) {
        responder.stream(200, chunks, {{"X-Stream-Id", "s-1"}});
    });

    QNetworkReply *reply = post(gateway.url("/v1/chat/stream"), "{}");
    QByteArray bytes;
    QString text;
    QStringDecoder decoder(QStringDecoder::Utf8);
    connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray more = reply->readAll();
        bytes += more;
        text += decoder.decode(more);
    });
    QVERIFY(finishes(reply));
    const QByteArray rest = reply->readAll();
    bytes += rest;
    text += decoder.decode(rest);

    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(statusOf(reply), 200);
    QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("text/event-stream"));
    QCOMPARE(reply->rawHeader("Connection"), QByteArray("close"));
    QCOMPARE(reply->rawHeader("X-Stream-Id"), QByteArray("s-1"));
    QVERIFY(!reply->hasRawHeader("Content-Length"));
    QVERIFY(!reply->hasRawHeader("Transfer-Encoding"));
    QCOMPARE(bytes, streamedPayload());
    QVERIFY(!decoder.hasError());
    QCOMPARE(text, QString::fromUtf8(streamedPayload()));
    QVERIFY(text.contains(streamedText()));
    QTRY_COMPARE(gateway.openConnectionCount(), 0);
}

void TestFakeGateway::streamKeptOpenDeliversBeforeEnd()
{
    FakeGateway gateway;
    const QByteArray first = FakeGateway::sse("delta", "{\"t\":\"a\"}");
    const QByteArray second = FakeGateway::sse("delta", "{\"t\":\"b\"}");
    gateway.answer("GET", "/events",
                   Answer::stream(200, {{first, 0}, {second, 5}}, {}, /*keepOpenAfter=*/true));

    QNetworkReply *reply = get(gateway.url("/events"));
    QByteArray bytes;
    connect(reply, &QNetworkReply::readyRead, reply, [&] { bytes += reply->readAll(); });

    // Every chunk is out while the answer has not ended.
    QTRY_COMPARE(bytes, first + second);
    QVERIFY(!reply->isFinished());
    QCOMPARE(gateway.openConnectionCount(), 1);

    gateway.closeAllConnections();
    QVERIFY(finishes(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(bytes + reply->readAll(), first + second);
    QTRY_COMPARE(gateway.openConnectionCount(), 0);
}

void TestFakeGateway::clientAbortEndsStream()
{
    FakeGateway gateway;
    gateway.answer("GET", "/slow",
                   Answer::stream(200, FakeGateway::splitEvery(QByteArray(200, 'x'), 1, 20)));
    QSignalSpy closed(&gateway, &FakeGateway::connectionClosed);

    QNetworkReply *reply = get(gateway.url("/slow"));
    QByteArray bytes;
    connect(reply, &QNetworkReply::readyRead, reply, [&] { bytes += reply->readAll(); });
    QTRY_VERIFY(!bytes.isEmpty());
    QCOMPARE(gateway.openConnectionCount(), 1);

    reply->abort();
    QTRY_COMPARE(gateway.openConnectionCount(), 0);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.first().first().toInt(), gateway.lastRequest().connectionId);
}

void TestFakeGateway::closeWithoutAnswerFailsRequest()
{
    FakeGateway gateway;
    gateway.on("POST", "/v1/chat", [](const Request &, Responder &responder) {
        responder.closeWithoutAnswer();
    });

    QNetworkReply *reply = post(gateway.url("/v1/chat"), "{\"n\":1}");
    QVERIFY(finishes(reply));
    QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
    QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    // Qt resends on a fresh connection before giving up, so count loosely.
    QVERIFY(gateway.requestCount() >= 1);
    for (const Request &request : gateway.requests())
        QCOMPARE(request.body, QByteArray("{\"n\":1}"));
    QTRY_COMPARE(gateway.openConnectionCount(), 0);
}

void TestFakeGateway::neverAnswerHitsTransferTimeout()
{
    FakeGateway gateway;
    gateway.answer("GET", "/v1/health", Answer::neverAnswer());

    QNetworkReply *reply = get(gateway.url("/v1/health"), 150);
    QVERIFY(finishes(reply));
    // Qt releases differ in which of the two codes a transfer timeout gives.
    QVERIFY2(reply->error() == QNetworkReply::OperationCanceledError
                 || reply->error() == QNetworkReply::TimeoutError,
             qPrintable(reply->errorString()));
    QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    QCOMPARE(gateway.requestCount(), 1);
    // The client gives the connection up; the gateway notices.
    QTRY_COMPARE(gateway.openConnectionCount(), 0);
}

void TestFakeGateway::deferredAnswerIsSentLater()
{
    FakeGateway gateway;
    std::optional<Responder> held;
    gateway.on("GET", "/v1/hold", [&held](const Request &, Responder &responder) {
        held = responder;
    });

    QNetworkReply *reply = get(gateway.url("/v1/hold"));
    QTRY_VERIFY(held.has_value());
    QVERIFY(!held->hasAnswered());
    QVERIFY(held->isConnectionOpen());
    QVERIFY(!reply->isFinished());

    held->sendJson(200, QJsonObject{{"late", true}});
    QVERIFY(held->hasAnswered());
    QVERIFY(finishes(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("{\"late\":true}"));

    // A second answer to the same request is refused.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("answered twice"));
    held->send(500, "again");
}

void TestFakeGateway::lateAnswerAfterClientLeftIsDropped()
{
    FakeGateway gateway;
    std::optional<Responder> held;
    gateway.on("GET", "/v1/hold", [&held](const Request &, Responder &responder) {
        held = responder;
    });

    QNetworkReply *reply = get(gateway.url("/v1/hold"));
    QTRY_VERIFY(held.has_value());
    reply->abort();
    QTRY_VERIFY(!held->isConnectionOpen());
    QCOMPARE(gateway.openConnectionCount(), 0);

    held->send(200, "nobody listens");
    QVERIFY(held->hasAnswered());
    QCOMPARE(gateway.openConnectionCount(), 0);
}

void TestFakeGateway::tracksOpenConnections()
{
    FakeGateway gateway;
    QSignalSpy opened(&gateway, &FakeGateway::connectionOpened);
    QSignalSpy closed(&gateway, &FakeGateway::connectionClosed);

    auto first = std::make_unique<RawClient>(gateway.port());
    RawClient second(gateway.port());
    QTRY_COMPARE(gateway.openConnectionCount(), 2);
    QCOMPARE(gateway.totalConnectionCount(), 2);
    QCOMPARE(opened.count(), 2);
    const int firstId = opened.at(0).first().toInt();
    QVERIFY(firstId != opened.at(1).first().toInt());

    // Accept order need not follow construction order, so learn the leaving
    // connection's id from a request it sends.
    first->send("GET /who HTTP/1.1\r\nHost: t\r\n\r\n");
    QTRY_COMPARE(gateway.requestCount(), 1);
    const int leavingId = gateway.lastRequest().connectionId;
    first.reset();
    QTRY_COMPARE(gateway.openConnectionCount(), 1);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.first().first().toInt(), leavingId);

    gateway.closeAllConnections();
    QTRY_COMPARE(gateway.openConnectionCount(), 0);
    QTRY_COMPARE(second.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(closed.count(), 2);
    QCOMPARE(gateway.totalConnectionCount(), 2);
}

void TestFakeGateway::destructionMidStreamIsClean()
{
    auto gateway = std::make_unique<FakeGateway>();
    gateway->answer("GET", "/stream",
                    Answer::stream(200, {{"data: one\n\n", 0}, {"data: two\n\n", 600000}}));
    gateway->answer("GET", "/silent", Answer::neverAnswer());

    QNetworkReply *streaming = get(gateway->url("/stream"));
    QNetworkReply *silent = get(gateway->url("/silent"));
    QByteArray bytes;
    connect(streaming, &QNetworkReply::readyRead, streaming,
            [&] { bytes += streaming->readAll(); });
    QTRY_VERIFY(!bytes.isEmpty());
    QTRY_COMPARE(gateway->requestCount(), 2);

    // Sockets and the pending chunk timer go with the gateway.
    gateway.reset();
    QVERIFY(finishes(streaming));
    QVERIFY(finishes(silent));
    QCOMPARE(bytes + streaming->readAll(), QByteArray("data: one\n\n"));
    QVERIFY(silent->error() != QNetworkReply::NoError);
}

// ---------------------------------------------------------------------------
// Helpers

void TestFakeGateway::sseFormatsEvents_data()
{
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("named event") << QByteArray("delta") << QByteArray("{\"t\":\"hi\"}")
                                 << QByteArray("event: delta\ndata: {\"t\":\"hi\"}\n\n");
    QTest::newRow("no event name") << QByteArray() << QByteArray("x")
                                   << QByteArray("data: x\n\n");
    QTest::newRow("multi-line data") << QByteArray("m") << QByteArray("a\nb")
                                     << QByteArray("event: m\ndata: a\ndata: b\n\n");
    QTest::newRow("empty data") << QByteArray("ping") << QByteArray()
                                << QByteArray("event: ping\ndata: \n\n");
}

void TestFakeGateway::sseFormatsEvents()
{
    QFETCH(QByteArray, event);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(FakeGateway::sse(event, data), expected);
}

void TestFakeGateway::splitHelpersKeepEveryByte()
{
    const auto bytesOf = [](const QList<Chunk> &chunks) {
        QList<QByteArray> parts;
        for (const Chunk &chunk : chunks)
            parts.append(chunk.bytes);
        return parts;
    };

    const QList<Chunk> every = FakeGateway::splitEvery("abcdefg", 3, 4);
    QCOMPARE(bytesOf(every), (QList<QByteArray>{"abc", "def", "g"}));
    QCOMPARE(every.last().delayMsBefore, 4);
    QCOMPARE(bytesOf(FakeGateway::splitAt("abcdef", {2, 4})),
             (QList<QByteArray>{"ab", "cd", "ef"}));
    QCOMPARE(bytesOf(FakeGateway::splitAt("abc", {0, 3})), (QList<QByteArray>{"", "abc", ""}));
}

QTEST_GUILESS_MAIN(TestFakeGateway)
#include "tst_fakegateway.moc"
