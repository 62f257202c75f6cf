#include "services/QELTAPIClient.h"
#include "support/ReservedPort.h"
#include "support/ServerStandIn.h"
#include "support/TreePaths.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QSignalSpy>
#include <QTest>

using qelt::test::ReservedPort;
using qelt::test::StandInSetup;

namespace {

const QString kStandIn = qelt::test::buildPath(u"/tests/qelt_standin_service");
const QString kFixtures = qelt::test::fixturesDir();
const QString kScenarios = qelt::test::sourcePath(u"/scripts/screenshot-scenarios");

// QCoro::waitFor needs a default-constructible result, which Result<T> is not.
template<typename T>
qelt::Result<T> await(QCoro::Task<qelt::Result<T>> task)
{
    auto wrapped = [](QCoro::Task<qelt::Result<T>> inner) -> QCoro::Task<std::optional<qelt::Result<T>>> {
        co_return co_await std::move(inner);
    }(std::move(task));
    return *QCoro::waitFor(wrapped);
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

// The stand-in on a reserved port, set up by `extra` besides the routes.
class RunningStandIn
{
public:
    RunningStandIn(const QString &routes, const QList<QPair<QString, QString>> &extra)
    {
        StandInSetup setup{routes, {}, m_requests.filePath(QStringLiteral("requests.log")), std::nullopt};
        QProcessEnvironment environment = setup.environment();
        for (const auto &[name, value] : extra)
            environment.insert(name, value);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(kStandIn, {QStringLiteral("--port"), QString::number(m_port.port())});
    }
    ~RunningStandIn()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool listening()
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port.port());
            if (socket.waitForConnected(1000))
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port.port()); }
    QStringList requests() const
    {
        return qelt::test::readRequests(m_requests.filePath(QStringLiteral("requests.log")));
    }

private:
    QTemporaryDir m_requests;
    ReservedPort m_port;
    QProcess m_process;
};

struct Answer
{
    int status = 0;
    QByteArray body;
};

Answer get(const QString &url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(10000))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

} // namespace

// The stand-in gateway beyond statuses: bodies from files and a streamed chat,
// as the screenshot scenarios use it.
class TestStandInService : public QObject
{
    Q_OBJECT

private slots:
    void answersWithBodiesFromFiles()
    {
        const QString health = kFixtures + QStringLiteral("/health.json");
        const QString stats = kFixtures + QStringLiteral("/store_stats.json");
        RunningStandIn standIn(QStringLiteral("/v1/store/stats=503,/v1/meta/limits=200"),
                               {{QStringLiteral("QELT_STANDIN_BODIES"),
                                 QStringLiteral("/health=%1, /v1/store/stats=%2").arg(health, stats)}});
        QVERIFY(standIn.listening());

        const Answer fromFile = get(standIn.baseUrl() + QStringLiteral("/health?verbose=1"));
        QCOMPARE(fromFile.status, 200);
        QCOMPARE(fromFile.body, contentsOf(health));
        const Answer withStatus = get(standIn.baseUrl() + QStringLiteral("/v1/store/stats"));
        QCOMPARE(withStatus.status, 503);
        QCOMPARE(withStatus.body, contentsOf(stats));
        const Answer routeOnly = get(standIn.baseUrl() + QStringLiteral("/v1/meta/limits"));
        QCOMPARE(routeOnly.status, 200);
        QCOMPARE(routeOnly.body, QByteArray("{}"));
        const Answer unknown = get(standIn.baseUrl() + QStringLiteral("/v1/sessions"));
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.body, QByteArray("{}"));

        QCOMPARE(standIn.requests(), (QStringList{QStringLiteral("GET /health"), QStringLiteral("GET /v1/store/stats"),
                                                  QStringLiteral("GET /v1/meta/limits"),
                                                  QStringLiteral("GET /v1/sessions")}));
    }

    void streamsTheChatScenarioReply()
    {
        RunningStandIn standIn({}, {{QStringLiteral("QELT_STANDIN_CHAT_STREAM"),
                                     kScenarios + QStringLiteral("/chat/chat-stream.sse")}});
        QVERIFY(standIn.listening());

        qelt::QELTAPIClient client;
        qelt::ChatRequest request;
        request.messages.append({QStringLiteral("user"), QStringLiteral("check the reset form")});
        QStringList tokens;
        const auto done = await(
            client.chatStream(standIn.baseUrl(), request, [&](const QString &text) { tokens.append(text); }));
        QVERIFY2(done, done ? "" : qPrintable(done.error().text));
        QCOMPARE(tokens.size(), 3);
        QVERIFY(tokens.join(QString()).startsWith(QStringLiteral("Here is a short check of the login form")));
        QCOMPARE(done->model, QStringLiteral("anthropic/claude-3.5-sonnet"));
        QCOMPARE(done->outputTokens, std::optional<qint64>(38));
        QCOMPARE(standIn.requests(), QStringList{QStringLiteral("POST /v1/chat/stream")});
    }

    void bannerScenarioHasAReadyGatewayWithoutAKey()
    {
        const QString folder = kScenarios + QStringLiteral("/banner");
        RunningStandIn standIn({}, {{QStringLiteral("QELT_STANDIN_BODIES"),
                                     QStringLiteral("/health=%1/health.json,/v1/settings/openrouter-key=%1/"
                                                    "openrouter_key_status.json")
                                         .arg(folder)}});
        QVERIFY(standIn.listening());

        qelt::QELTAPIClient client;
        const auto health = await(client.health(standIn.baseUrl()));
        QVERIFY(health);
        QCOMPARE(health->status, QStringLiteral("ok"));
        QCOMPARE(health->openrouterConfigured, std::optional<bool>(false));
        const auto key = await(client.openRouterKeyStatus(standIn.baseUrl()));
        QVERIFY(key);
        QVERIFY(!key->configured);
    }
};

QTEST_GUILESS_MAIN(TestStandInService)
#include "tst_standinservice.moc"
