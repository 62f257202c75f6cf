#include "services/OpenRouterOAuthCoordinator.h"
#include "support/AwaitResult.h"
#include "support/FakeGateway.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using qelt::Error;
using qelt::OpenRouterOAuthCoordinator;
using qelt::Result;
using qelt::test::FakeGateway;
using Coordinator = OpenRouterOAuthCoordinator;
using State = OpenRouterOAuthCoordinator::State;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QByteArray kKeysPath = "/api/v1/auth/keys";
const QString kAuthBase = QStringLiteral("https://auth.example.invalid/auth");
const QString kMissingCode = QStringLiteral("OpenRouter did not return an authorization code.");
const QString kCancelled = QStringLiteral("OpenRouter sign-in was cancelled.");
const QByteArray kOkHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                           "Content-Length: 165\r\nConnection: close\r\n\r\n";
const QByteArray kBadHead = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Content-Length: 194\r\nConnection: close\r\n\r\n";
const QByteArray kNotFoundHead = "HTTP/1.1 404 Not Found\r\n";

using qelt::test::await;

template<typename T>
QByteArray why(const Result<T> &result)
{
    return result ? QByteArray() : result.error().text.toUtf8();
}

// Worked out here, not with the code under test.
QString s256(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl callbackUrl(const QUrl &authorization)
{
    return QUrl(QUrlQuery(authorization).queryItemValue(QStringLiteral("callback_url"), QUrl::FullyDecoded));
}

quint16 callbackPort(const QUrl &authorization)
{
    return quint16(callbackUrl(authorization).port());
}

// Whether 127.0.0.1:port takes a connection (false: refused).
bool canConnect(quint16 port)
{
    QTcpSocket socket;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // only against hanging
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    return connected;
}

// What a browser sends to the callback address, written raw so the test
// decides how the bytes are split.
class RawCallback
{
public:
    RawCallback(quint16 port, QList<QByteArray> parts, int pauseMs)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { finished = true; });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                error = e;
            if (socket.state() == QAbstractSocket::UnconnectedState)
                finished = true;
        });
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [this, parts, pauseMs] {
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i == 0) {
                    socket.write(parts.at(0));
                    continue;
                }
                QTimer::singleShot(int(i) * pauseMs, &socket, [this, part = parts.at(i)] {
                    if (socket.state() == QAbstractSocket::ConnectedState)
                        socket.write(part);
                });
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    QTcpSocket socket;
    QByteArray received;
    bool finished = false;
    std::optional<QAbstractSocket::SocketError> error;
};

} // namespace

class TestOpenRouterOAuth : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeGateway> m_gateway;
    QList<QUrl> m_opened;
    bool m_browserOpens = true;
    // What the browser does once it has opened, from the event loop.
    std::function<void(const QUrl &)> m_onOpen;
    std::vector<std::unique_ptr<RawCallback>> m_callbacks;

    std::unique_ptr<Coordinator> makeCoordinator()
    {
        qputenv("QELT_OPENROUTER_KEYS_URL", m_gateway->url(QString::fromLatin1(kKeysPath)).toEncoded());
        return std::make_unique<Coordinator>([this](const QUrl &url) {
            m_opened.append(url);
            if (!m_browserOpens)
                return false;
            if (m_onOpen)
                QTimer::singleShot(0, this, [this, url] { m_onOpen(url); });
            return true;
        });
    }

    RawCallback *callBack(const QUrl &authorization, QList<QByteArray> parts, int pauseMs = 0)
    {
        m_callbacks.push_back(std::make_unique<RawCallback>(callbackPort(authorization), std::move(parts), pauseMs));
        return m_callbacks.back().get();
    }

    // The browser sends one request in one write.
    void browserSends(const QByteArray &request)
    {
        m_onOpen = [this, request](const QUrl &url) { callBack(url, {request}); };
    }

    void answerKeys(int status, const QByteArray &body)
    {
        m_gateway->reply("POST", kKeysPath, status, body);
    }

private slots:
    void initTestCase()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        qputenv("QELT_OPENROUTER_AUTH_URL", kAuthBase.toUtf8());
    }

    void init()
    {
        m_gateway = std::make_unique<FakeGateway>();
        QVERIFY(m_gateway->isListening());
        m_opened.clear();
        m_browserOpens = true;
        m_onOpen = {};
    }

    void cleanup()
    {
        m_callbacks.clear();
        m_gateway.reset();
    }

    void verifierAndChallenge()
    {
        // The worked example of RFC 7636, appendix B.
        QCOMPARE(Coordinator::makeS256Challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));

        static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const QString verifier = Coordinator::makeCodeVerifier();
            QVERIFY2(shape.match(verifier).hasMatch(), qPrintable(verifier));
            const QString challenge = Coordinator::makeS256Challenge(verifier);
            QVERIFY2(shape.match(challenge).hasMatch(), qPrintable(challenge));
            QCOMPARE(challenge, s256(verifier));
            seen.insert(verifier);
        }
        QCOMPARE(seen.size(), 50);
    }

    void authorizationAddress()
    {
        auto coordinator = makeCoordinator();
        QCOMPARE(coordinator->authorizationBase(), QUrl(kAuthBase));
        QCOMPARE(coordinator->exchangeURL(), m_gateway->url(QString::fromLatin1(kKeysPath)));

        auto signIn = coordinator->signIn();
        QCOMPARE(coordinator->state(), State::waitingForBrowser);
        QCOMPARE(m_opened.size(), 1);
        const QUrl opened = m_opened.first();
        QCOMPARE(opened.adjusted(QUrl::RemoveQuery), QUrl(kAuthBase));

        const auto items = QUrlQuery(opened).queryItems(QUrl::FullyDecoded);
        QStringList names;
        for (const auto &item : items)
            names.append(item.first);
        QCOMPARE(names, (QStringList{"callback_url", "code_challenge", "code_challenge_method"}));
        QCOMPARE(items.at(2).second, QStringLiteral("S256"));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(items.at(1).second).hasMatch());

        const QUrl callback = callbackUrl(opened);
        QCOMPARE(callback.scheme(), QStringLiteral("http"));
        QCOMPARE(callback.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(callback.path(), QStringLiteral("/callback"));
        QVERIFY(callback.port() > 0);
        QCOMPARE(callback.toString(), QStringLiteral("http://127.0.0.1:%1/callback").arg(callback.port()));
        // The listener answers on 127.0.0.1. That it takes no other address
        // cannot be seen from here without using one, which these tests avoid.
        QVERIFY(canConnect(quint16(callback.port())));

        coordinator->cancel();
        const auto result = await(std::move(signIn));
        QVERIFY(!result);
        QCOMPARE(result.error().kind, Error::Kind::Cancelled);
        QVERIFY(!canConnect(quint16(callback.port())));
    }

    void signsIn_data()
    {
        QTest::addColumn<QList<QByteArray>>("parts"); // written with a pause between
        QTest::addColumn<QString>("code");

        QTest::newRow("one write") << QList<QByteArray>{"GET /callback?code=abc HTTP/1.1\r\nHost: x\r\n\r\n"}
                                   << QStringLiteral("abc");
        QTest::newRow("request line split")
            << QList<QByteArray>{"GET /callback?co", "de=abc HTTP/1.1\r\n\r\n"} << QStringLiteral("abc");
        QTest::newRow("split before the line end")
            << QList<QByteArray>{"GET /callback?code=abc HTTP/1.1\r", "\nHost: x\r\n\r\n"} << QStringLiteral("abc");
        QTest::newRow("first code wins")
            << QList<QByteArray>{"GET /callback?code=first&code=second HTTP/1.1\r\n\r\n"} << QStringLiteral("first");
        QTest::newRow("percent-encoded")
            << QList<QByteArray>{"GET /callback?state=s&code=a%2Bb%2F HTTP/1.1\r\n\r\n"} << QStringLiteral("a+b/");
    }

    void signsIn()
    {
        QFETCH(QList<QByteArray>, parts);
        QFETCH(QString, code);
        m_gateway->replyJson("POST", kKeysPath, 200, QJsonObject{{"key", "sk-or-v1-xyz"}});
        RawCallback *callback = nullptr;
        m_onOpen = [&](const QUrl &url) { callback = callBack(url, parts, 50); };

        auto coordinator = makeCoordinator();
        QList<State> states;
        connect(coordinator.get(), &Coordinator::stateChanged, this, [&] { states.append(coordinator->state()); });

        const auto result = await(coordinator->signIn());
        QVERIFY2(result, why(result));
        QCOMPARE(*result, QStringLiteral("sk-or-v1-xyz"));
        QCOMPARE(coordinator->state(), State::succeeded);
        QCOMPARE(coordinator->failureMessage(), QString());
        QCOMPARE(states, (QList<State>{State::waitingForBrowser, State::exchanging, State::succeeded}));

        // The browser got the whole page, then the connection closed.
        QVERIFY(callback);
        QTRY_VERIFY(callback->finished);
        QVERIFY(callback->received.startsWith(kOkHead));
        const QByteArray page = callback->received.mid(kOkHead.size());
        QCOMPARE(page.size(), 165);
        QVERIFY(page.contains("<h2>Connected to QELT</h2>"));

        QCOMPARE(m_gateway->requestCount(), 1);
        const FakeGateway::Request exchange = m_gateway->lastRequest();
        QCOMPARE(exchange.method, QByteArray("POST"));
        QCOMPARE(exchange.path, kKeysPath);
        QCOMPARE(exchange.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(exchange.header("X-Title"), QByteArray("QELT"));
        const QUrl referer(QString::fromUtf8(exchange.header("HTTP-Referer")));
        QVERIFY2(referer.scheme().startsWith(u"http") && !referer.host().isEmpty(), exchange.header("HTTP-Referer").constData());
        const QJsonObject body = exchange.json().toObject();
        QCOMPARE(body.keys(), (QStringList{"code", "code_challenge_method", "code_verifier"}));
        QCOMPARE(body.value("code").toString(), code);
        QCOMPARE(body.value("code_challenge_method").toString(), QStringLiteral("S256"));
        // The verifier belongs to the challenge the browser was sent.
        const QString challenge = QUrlQuery(m_opened.first()).queryItemValue(QStringLiteral("code_challenge"));
        QCOMPARE(s256(body.value("code_verifier").toString()), challenge);

        QVERIFY(!canConnect(callbackPort(m_opened.first())));
    }

    void missingCode_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("error instead") << QByteArray("GET /callback?error=access_denied HTTP/1.1\r\n\r\n");
        QTest::newRow("empty code") << QByteArray("GET /callback?code= HTTP/1.1\r\n\r\n");
        QTest::newRow("no query") << QByteArray("GET /callback HTTP/1.1\r\n\r\n");
    }

    void missingCode()
    {
        QFETCH(QByteArray, request);
        answerKeys(200, "{\"key\":\"sk-or-v1-xyz\"}");
        browserSends(request);
        auto coordinator = makeCoordinator();

        const auto result = await(coordinator->signIn());
        QVERIFY(!result);
        QCOMPARE(result.error().text, kMissingCode);
        QCOMPARE(coordinator->state(), State::failed);
        QCOMPARE(coordinator->failureMessage(), kMissingCode);
        QCOMPARE(m_gateway->requestCount(), 0);

        RawCallback *callback = m_callbacks.front().get();
        QTRY_VERIFY(callback->finished);
        QVERIFY2(callback->received.startsWith(kBadHead), callback->received.left(200).constData());
        const QByteArray page = callback->received.mid(kBadHead.size());
        QCOMPARE(page.size(), 194);
        QVERIFY(page.contains("<h2>Authorization incomplete</h2>"));
        QVERIFY(!canConnect(callbackPort(m_opened.first())));
    }

    void strayRequestsGetNotFoundAndSignInWaits_data()
    {
        QTest::addColumn<QList<QByteArray>>("parts"); // written with a pause between
        QTest::newRow("favicon") << QList<QByteArray>{"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"};
        QTest::newRow("root") << QList<QByteArray>{"GET / HTTP/1.1\r\n\r\n"};
        QTest::newRow("a code on another path") << QList<QByteArray>{"GET /x?code=zzz HTTP/1.1\r\n\r\n"};
        QTest::newRow("below the callback path") << QList<QByteArray>{"GET /callback/x?code=zzz HTTP/1.1\r\n\r\n"};
        QTest::newRow("a longer name") << QList<QByteArray>{"GET /callbacks?code=zzz HTTP/1.1\r\n\r\n"};
        QTest::newRow("request line split") << QList<QByteArray>{"GET /favi", "con.ico HTTP/1.1\r\n\r\n"};
        QTest::newRow("no target") << QList<QByteArray>{"GET\r\n\r\n"};
        // Judged once 64,000 bytes are in, without waiting for a line end.
        QTest::newRow("70,000 bytes, no line end") << QList<QByteArray>{QByteArray(70000, 'x')};
    }

    void strayRequestsGetNotFoundAndSignInWaits()
    {
        QFETCH(QList<QByteArray>, parts);
        answerKeys(200, "{\"key\":\"sk-or-v1-xyz\"}");
        RawCallback *stray = nullptr;
        m_onOpen = [&](const QUrl &url) { stray = callBack(url, parts, 50); };
        auto coordinator = makeCoordinator();
        auto signIn = coordinator->signIn();

        QTRY_VERIFY(stray && stray->finished);
        QVERIFY2(stray->received.startsWith(kNotFoundHead), stray->received.left(200).constData());
        QCOMPARE(coordinator->state(), State::waitingForBrowser);
        QCOMPARE(m_gateway->requestCount(), 0);
        QVERIFY(canConnect(callbackPort(m_opened.first())));

        RawCallback *callback = callBack(m_opened.first(), {"GET /callback?code=abc HTTP/1.1\r\n\r\n"});
        const auto result = await(std::move(signIn));
        QVERIFY2(result, why(result));
        QCOMPARE(*result, QStringLiteral("sk-or-v1-xyz"));
        QCOMPARE(coordinator->state(), State::succeeded);
        QCOMPARE(m_gateway->requestCount(), 1);
        QCOMPARE(m_gateway->lastRequest().json().toObject().value("code").toString(), QStringLiteral("abc"));
        QTRY_VERIFY(callback->finished);
        QVERIFY(callback->received.startsWith(kOkHead));
    }

    void notUtf8IsDroppedAndSignInWaits()
    {
        answerKeys(200, "{\"key\":\"sk-or-v1-xyz\"}");
        RawCallback *garbled = nullptr;
        m_onOpen = [&](const QUrl &url) { garbled = callBack(url, {"GET /callback?code=\xff\xfe HTTP/1.1\r\n\r\n"}); };
        auto coordinator = makeCoordinator();
        auto signIn = coordinator->signIn();

        QTRY_VERIFY(garbled && garbled->finished);
        QCOMPARE(garbled->received, QByteArray());
        QCOMPARE(coordinator->state(), State::waitingForBrowser);
        QCOMPARE(m_gateway->requestCount(), 0);

        RawCallback *valid = callBack(m_opened.first(), {"GET /callback?code=abc HTTP/1.1\r\n\r\n"});
        const auto result = await(std::move(signIn));
        QVERIFY2(result, why(result));
        QCOMPARE(*result, QStringLiteral("sk-or-v1-xyz"));
        QCOMPARE(m_gateway->lastRequest().json().toObject().value("code").toString(), QStringLiteral("abc"));
        QTRY_VERIFY(valid->finished);
        QVERIFY(valid->received.startsWith(kOkHead));
    }

    void browserDoesNotOpen()
    {
        m_browserOpens = false;
        auto coordinator = makeCoordinator();
        const auto result = await(coordinator->signIn());
        QVERIFY(!result);
        QCOMPARE(result.error().text, QStringLiteral("Could not open your browser for OpenRouter sign-in."));
        QCOMPARE(m_opened.size(), 1);
        QVERIFY(!canConnect(callbackPort(m_opened.first())));
        // Nobody is waiting for a browser any more.
        QCOMPARE(coordinator->state(), State::failed);
        QCOMPARE(coordinator->failureMessage(), result.error().text);
    }

    void exchangeFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        const QByteArray longBody = QByteArray("0123456789").repeated(50);
        QTest::newRow("401 with text") << 401 << QByteArray("unauthorized\n")
                                       << QStringLiteral("OpenRouter key exchange failed (HTTP 401): unauthorized");
        QTest::newRow("401 empty") << 401 << QByteArray() << QStringLiteral("OpenRouter key exchange failed (HTTP 401).");
        QTest::newRow("401 blank") << 401 << QByteArray(" \n\t ")
                                   << QStringLiteral("OpenRouter key exchange failed (HTTP 401).");
        QTest::newRow("500 long") << 500 << longBody
                                  << QStringLiteral("OpenRouter key exchange failed (HTTP 500): ")
                + QString::fromLatin1(longBody.left(180));
        const QString unexpected = QStringLiteral("OpenRouter returned an unexpected key response.");
        QTest::newRow("key without prefix") << 200 << QByteArray("{\"key\":\"abc\"}") << unexpected;
        QTest::newRow("no key") << 200 << QByteArray("{}") << unexpected;
        QTest::newRow("key not text") << 200 << QByteArray("{\"key\":5}") << unexpected;
        QTest::newRow("array") << 200 << QByteArray("[\"sk-or-v1-xyz\"]") << unexpected;
    }

    void exchangeFails()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        answerKeys(status, body);
        browserSends("GET /callback?code=abc HTTP/1.1\r\n\r\n");
        auto coordinator = makeCoordinator();

        const auto result = await(coordinator->signIn());
        QVERIFY(!result);
        QCOMPARE(result.error().text, message);
        QCOMPARE(coordinator->state(), State::failed);
        QCOMPARE(coordinator->failureMessage(), message);
        QCOMPARE(m_gateway->requestCount(), 1);
        // The browser's part went well.
        QTRY_VERIFY(m_callbacks.front()->finished);
        QVERIFY(m_callbacks.front()->received.startsWith(kOkHead));
        QVERIFY(!canConnect(callbackPort(m_opened.first())));
    }

    void exchangeAnswerNotJson()
    {
        const QByteArray body = "<html>busy</html>";
        answerKeys(200, body);
        browserSends("GET /callback?code=abc HTTP/1.1\r\n\r\n");
        auto coordinator = makeCoordinator();

        const auto result = await(coordinator->signIn());
        QVERIFY(!result);
        QCOMPARE(result.error().kind, Error::Kind::Decoding);
        QJsonParseError parseError{};
        (void)QJsonDocument::fromJson(body, &parseError);
        QVERIFY(parseError.error != QJsonParseError::NoError);
        QCOMPARE(result.error().text, parseError.errorString());
        QCOMPARE(coordinator->state(), State::failed);
    }

    void laterCallbacksChangeNothing()
    {
        FakeGateway::Responder pending;
        m_gateway->on("POST", kKeysPath, [&](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            pending = responder; // answered once the late callbacks are through
        });
        browserSends("GET /callback?code=abc HTTP/1.1\r\n\r\n");
        auto coordinator = makeCoordinator();
        auto signIn = coordinator->signIn();

        QTRY_COMPARE(m_gateway->requestCount(), 1);
        QCOMPARE(coordinator->state(), State::exchanging);
        RawCallback *withCode = callBack(m_opened.first(), {"GET /callback?code=zzz HTTP/1.1\r\n\r\n"});
        RawCallback *withError = callBack(m_opened.first(), {"GET /callback?error=access_denied HTTP/1.1\r\n\r\n"});
        QTRY_VERIFY(withCode->finished);
        QTRY_VERIFY(withError->finished);
        QVERIFY(withCode->received.startsWith(kOkHead));
        QVERIFY(withError->received.startsWith(kBadHead));
        QCOMPARE(coordinator->state(), State::exchanging);

        pending.sendJson(200, QJsonObject{{"key", "sk-or-v1-xyz"}});
        const auto result = await(std::move(signIn));
        QVERIFY2(result, why(result));
        QCOMPARE(*result, QStringLiteral("sk-or-v1-xyz"));
        QCOMPARE(m_gateway->requestCount(), 1);
        QCOMPARE(m_gateway->lastRequest().json().toObject().value("code").toString(), QStringLiteral("abc"));
        QCOMPARE(coordinator->state(), State::succeeded);
    }

    void cancelWhileWaitingForBrowser()
    {
        auto coordinator = makeCoordinator();
        auto signIn = coordinator->signIn();
        QCOMPARE(coordinator->state(), State::waitingForBrowser);
        const quint16 port = callbackPort(m_opened.first());
        QVERIFY(canConnect(port));

        coordinator->cancel();
        QVERIFY(coordinator->state() != State::waitingForBrowser);
        QVERIFY(!canConnect(port));
        const auto result = await(std::move(signIn));
        QVERIFY(!result);
        QCOMPARE(result.error().kind, Error::Kind::Cancelled);
        QCOMPARE(result.error().text, kCancelled);
        // cancel() makes it idle; the ending sign-in then records the failure.
        QCOMPARE(coordinator->state(), State::failed);
        QCOMPARE(coordinator->failureMessage(), kCancelled);
        QCOMPARE(m_gateway->requestCount(), 0);
    }

    void cancelDuringExchange()
    {
        m_gateway->answer("POST", kKeysPath, FakeGateway::Answer::neverAnswer());
        browserSends("GET /callback?code=abc HTTP/1.1\r\n\r\n");
        auto coordinator = makeCoordinator();
        auto signIn = coordinator->signIn();

        QTRY_COMPARE(m_gateway->requestCount(), 1);
        QCOMPARE(coordinator->state(), State::exchanging);
        coordinator->cancel();
        const auto result = await(std::move(signIn));
        QVERIFY(!result);
        QCOMPARE(result.error().kind, Error::Kind::Cancelled);
        QVERIFY(coordinator->state() != State::exchanging);
        QVERIFY(coordinator->state() != State::succeeded);
        // The request was abandoned, not left hanging.
        QTRY_COMPARE(m_gateway->openConnectionCount(), 0);
        QVERIFY(!canConnect(callbackPort(m_opened.first())));
    }

    void cancelWithNothingRunningKeepsState()
    {
        auto coordinator = makeCoordinator();
        QSignalSpy changes(coordinator.get(), &Coordinator::stateChanged);
        coordinator->cancel();
        QCOMPARE(coordinator->state(), State::idle);
        QCOMPARE(changes.count(), 0);

        answerKeys(200, "{\"key\":\"sk-or-v1-xyz\"}");
        browserSends("GET /callback?code=abc HTTP/1.1\r\n\r\n");
        QVERIFY(await(coordinator->signIn()).ok());
        QCOMPARE(coordinator->state(), State::succeeded);
        changes.clear();
        coordinator->cancel();
        QCOMPARE(coordinator->state(), State::succeeded);
        QCOMPARE(changes.count(), 0);

        browserSends("GET /callback?error=access_denied HTTP/1.1\r\n\r\n");
        QVERIFY(!await(coordinator->signIn()).ok());
        QCOMPARE(coordinator->state(), State::failed);
        changes.clear();
        coordinator->cancel();
        QCOMPARE(coordinator->state(), State::failed);
        QCOMPARE(coordinator->failureMessage(), kMissingCode);
        QCOMPARE(changes.count(), 0);
    }

    void newSignInReplacesWaitingOne()
    {
        answerKeys(200, "{\"key\":\"sk-or-v1-xyz\"}");
        auto coordinator = makeCoordinator();
        auto first = coordinator->signIn();
        auto second = coordinator->signIn();
        QCOMPARE(m_opened.size(), 2);

        const auto firstResult = await(std::move(first));
        QVERIFY(!firstResult);
        QCOMPARE(firstResult.error().kind, Error::Kind::Cancelled);
        QVERIFY(!canConnect(callbackPort(m_opened.at(0))));
        // The first one's ending leaves the second one's listener and state alone.
        QCOMPARE(coordinator->state(), State::waitingForBrowser);
        QVERIFY(canConnect(callbackPort(m_opened.at(1))));

        callBack(m_opened.at(1), {"GET /callback?code=abc HTTP/1.1\r\n\r\n"});
        const auto secondResult = await(std::move(second));
        QVERIFY2(secondResult, why(secondResult));
        QCOMPARE(coordinator->state(), State::succeeded);
    }

    void extractCode_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<std::optional<QString>>("code");
        const std::optional<QString> none;
        const auto is = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };

        QTest::newRow("callback") << "GET /callback?code=abc HTTP/1.1\r\nHost: x\r\n\r\n" << is("abc");
        QTest::newRow("another path") << "GET /x?code=abc HTTP/1.1\r\n\r\n" << is("abc");
        QTest::newRow("no version") << "GET /callback?code=abc" << is("abc");
        QTest::newRow("other items first") << "GET /callback?state=s&code=abc HTTP/1.1" << is("abc");
        QTest::newRow("two codes") << "GET /callback?code=first&code=second HTTP/1.1" << is("first");
        QTest::newRow("plus encoded") << "GET /callback?code=a%2Bb HTTP/1.1" << is("a+b");
        QTest::newRow("space encoded") << "GET /callback?code=a%20b HTTP/1.1" << is("a b");
        QTest::newRow("fragment") << "GET /callback?code=abc#top HTTP/1.1" << is("abc");
        QTest::newRow("blank lines first") << "\r\n\r\nGET /callback?code=abc HTTP/1.1\r\n" << is("abc");
        QTest::newRow("error") << "GET /callback?error=access_denied HTTP/1.1\r\n\r\n" << none;
        QTest::newRow("empty code") << "GET /callback?code= HTTP/1.1\r\n\r\n" << none;
        QTest::newRow("empty code first") << "GET /callback?code=&code=abc HTTP/1.1" << none;
        QTest::newRow("similar name") << "GET /callback?codes=abc HTTP/1.1" << none;
        QTest::newRow("no query") << "GET /callback HTTP/1.1" << none;
        QTest::newRow("no target") << "GET\r\n\r\n" << none;
        QTest::newRow("nothing") << "" << none;
        QTest::newRow("junk") << QString(70000, u'x') << none;
    }

    void extractCode()
    {
        QFETCH(QString, request);
        QFETCH(std::optional<QString>, code);
        QCOMPARE(Coordinator::extractCode(request), code);
    }
};

QTEST_GUILESS_MAIN(TestOpenRouterOAuth)
#include "tst_openrouteroauth.moc"
