#include "BenchHarness.h"

#include "foundation/NextSignal.h"
#include "services/QELTAPIClient.h"
#include "support/FakeGateway.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using qelt::QELTAPIClient;
using qelt::test::FakeGateway;

std::unique_ptr<QELTAPIClient> loopbackClient()
{
    auto client = std::make_unique<QELTAPIClient>();
    client->network()->setProxy(QNetworkProxy::NoProxy);
    return client;
}

qelt::ChatRequest chatRequest()
{
    qelt::ChatRequest request;
    request.messages = {{QStringLiteral("user"), QStringLiteral("Hi")}};
    request.model = QStringLiteral("openai/gpt-4o");
    return request;
}

// Runs one chat stream to its end; the number of tokens, or -1 on failure.
int streamTokens(QELTAPIClient &client, const QString &baseURL, const QELTAPIClient::TokenHandler &onToken)
{
    auto task = [](QELTAPIClient &client, QString baseURL, QELTAPIClient::TokenHandler onToken) -> QCoro::Task<int> {
        int count = 0;
        const auto result = co_await client.chatStream(baseURL, chatRequest(), [&](const QString &text) {
            ++count;
            if (onToken)
                onToken(text);
        });
        co_return result ? count : -1;
    }(client, baseURL, onToken);
    return QCoro::waitFor(task);
}

// Writes a streamed answer itself, one whole event per timer tick, and notes
// when each event left, so delivery can be timed per token.
class PacedServer : public QObject
{
public:
    PacedServer(int events, int intervalMs, const QElapsedTimer &clock)
        : m_events(events), m_clock(clock), m_writtenAt(std::size_t(events), -1)
    {
        m_server.listen(QHostAddress::LocalHost);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        });
        connect(&m_timer, &QTimer::timeout, this, &PacedServer::writeNext);
    }

    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    qint64 writtenAt(int index) const { return m_writtenAt[std::size_t(index)]; }

private:
    void readRequest(QTcpSocket *socket)
    {
        m_request += socket->readAll();
        const qsizetype headerEnd = m_request.indexOf("\r\n\r\n");
        if (m_socket || headerEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : m_request.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (m_request.size() < headerEnd + 4 + length)
            return;
        m_socket = socket;
        m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        m_socket->flush();
        m_timer.start();
    }

    void writeNext()
    {
        if (m_next == m_events) {
            m_timer.stop();
            m_socket->write(FakeGateway::sse("done", "{\"model\":\"m\",\"session_id\":\"s\"}"));
            m_socket->disconnectFromHost();
            return;
        }
        m_socket->write("event: token\ndata: {\"content\":\"" + QByteArray::number(m_next) + "\"}\n\n");
        m_socket->flush();
        m_writtenAt[std::size_t(m_next)] = m_clock.nsecsElapsed();
        ++m_next;
    }

    QTcpServer m_server;
    QTimer m_timer;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_request;
    const int m_events;
    int m_next = 0;
    const QElapsedTimer &m_clock;
    std::vector<qint64> m_writtenAt;
};

const qelt::bench::Register pacedTokens("apiclient/token-latency-paced", [] {
    constexpr int kEvents = 200;
    QElapsedTimer clock;
    clock.start();
    PacedServer server(kEvents, 5, clock);
    auto client = loopbackClient();
    std::vector<double> latencies;
    const int delivered = streamTokens(*client, server.baseURL(), [&](const QString &text) {
        const qint64 now = clock.nsecsElapsed();
        latencies.push_back(double(now - server.writtenAt(text.toInt())) / 1e6);
    });
    std::sort(latencies.begin(), latencies.end());
    const double worst = latencies.empty() ? 1e9 : latencies.back();
    const double median = latencies.empty() ? 1e9 : latencies[latencies.size() / 2];
    std::printf("  (%d of %d tokens, median latency %.3f ms)\n", delivered, kEvents, median);
    return qelt::bench::report("apiclient: worst token latency, 200 events 5 ms apart", worst, 50.0)
           && delivered == kEvents;
});

QCoro::Task<int> rawGets(QNetworkAccessManager &network, QUrl url, int count)
{
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        QNetworkReply *reply = network.get(QNetworkRequest(url));
        if (!reply->isFinished())
            co_await qelt::NextSignal(reply, &QNetworkReply::finished);
        if (reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty())
            ++ok;
        reply->deleteLater();
    }
    co_return ok;
}

QCoro::Task<int> clientHealthCalls(QELTAPIClient &client, QString baseURL, int count)
{
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        if (const auto health = co_await client.health(baseURL); health && health->status == QStringLiteral("ok"))
            ++ok;
    }
    co_return ok;
}

const qelt::bench::Register overhead("apiclient/per-request-overhead", [] {
    constexpr int kRequests = 500;
    FakeGateway gateway;
    gateway.reply("GET", "/health", 200,
                  "{\"status\":\"ok\",\"service\":\"qelt-gateway\",\"version\":\"1.4.2\",\"openrouter_configured\":true}");
    auto client = loopbackClient();
    QNetworkAccessManager raw;
    raw.setProxy(QNetworkProxy::NoProxy);
    const QUrl healthURL(gateway.baseUrl() + QStringLiteral("/health"));

    // Rounds alternate, so neither side gains from running later.
    int rawOk = 0;
    int clientOk = 0;
    std::vector<double> rawTimes;
    std::vector<double> clientTimes;
    for (int round = -1; round < 7; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto rawTask = rawGets(raw, healthURL, kRequests);
        rawOk = QCoro::waitFor(rawTask);
        const double rawRound = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        auto clientTask = clientHealthCalls(*client, gateway.baseUrl(), kRequests);
        clientOk = QCoro::waitFor(clientTask);
        const double clientRound = double(timer.nsecsElapsed()) / 1e6;
        if (round >= 0) { // round -1 warms both up
            rawTimes.push_back(rawRound);
            clientTimes.push_back(clientRound);
        }
    }
    std::sort(rawTimes.begin(), rawTimes.end());
    std::sort(clientTimes.begin(), clientTimes.end());
    const double rawMs = rawTimes[rawTimes.size() / 2];
    const double clientMs = clientTimes[clientTimes.size() / 2];
    std::printf("  (median of 7: 500 raw GETs %.1f ms, 500 health() calls %.1f ms; %d and %d succeeded)\n", rawMs, clientMs, rawOk,
                clientOk);
    const double perRequest = (clientMs - rawMs) / kRequests;
    std::printf("  (%.1f us added per request)\n", perRequest * 1000.0);
    return qelt::bench::report("apiclient: added time per request over a raw GET", perRequest, 1.0)
           && rawOk == kRequests && clientOk == kRequests;
});

} // namespace
