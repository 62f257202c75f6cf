#include "BenchHarness.h"

#include "services/QELTAPIClient.h"
#include "support/FakeGateway.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using qelt::QELTAPIClient;
using qelt::test::FakeGateway;

constexpr int kEvents = 20000;

qelt::ChatRequest chatRequest()
{
    qelt::ChatRequest request;
    request.messages = {{QStringLiteral("user"), QStringLiteral("Hi")}};
    request.model = QStringLiteral("openai/gpt-4o");
    return request;
}

// About 1 MB: 20,000 token events, then the closing "done".
QByteArray streamBody()
{
    QByteArray body;
    body.reserve(1100 * 1024);
    for (int i = 0; i < kEvents; ++i)
        body += "event: token\ndata: {\"content\":\"" + QByteArray::number(i).rightJustified(17, 'x') + "\"}\n\n";
    body += FakeGateway::sse("done", "{\"model\":\"m\",\"session_id\":\"s\"}");
    return body;
}

// The baseline: a plain Qt client reading the same stream, splitting lines
// and parsing each "data:" line with QJsonDocument. Counts the contents.
int rawStream(QNetworkAccessManager &network, const QUrl &url, const QByteArray &requestBody)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    QNetworkReply *reply = network.post(request, requestBody);
    QByteArray buffer;
    int tokens = 0;
    const auto readLines = [&] {
        buffer += reply->readAll();
        qsizetype start = 0;
        for (qsizetype end; (end = buffer.indexOf('\n', start)) >= 0; start = end + 1) {
            const QByteArray line = buffer.mid(start, end - start).trimmed();
            if (!line.startsWith("data:"))
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line.mid(5)).object();
            if (!object.value(QLatin1String("content")).toString().isEmpty())
                ++tokens;
        }
        buffer.remove(0, start);
    };
    QEventLoop loop;
    QObject::connect(reply, &QIODevice::readyRead, &loop, readLines);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    readLines();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok ? tokens : -1;
}

// The project's client on the same stream; the number of tokens, or -1.
int clientStream(QELTAPIClient &client, const QString &baseURL)
{
    auto task = [](QELTAPIClient &client, QString baseURL) -> QCoro::Task<int> {
        int count = 0;
        const auto result = co_await client.chatStream(baseURL, chatRequest(), [&](const QString &) { ++count; });
        co_return result ? count : -1;
    }(client, baseURL);
    return QCoro::waitFor(task);
}

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall and CPU time of one run (the CPU time is the whole process's: the
// HTTP thread and the in-process server count for both sides alike).
struct Sample
{
    double wallMs;
    double cpuMs;
};

template<typename F>
Sample measure(F &&run)
{
    QElapsedTimer timer;
    const double cpuBefore = cpuMs();
    timer.start();
    run();
    return {double(timer.nsecsElapsed()) / 1e6, cpuMs() - cpuBefore};
}

bool reportRatio(const char *name, double ratio, double target)
{
    const bool met = ratio <= target;
    std::printf("%-58s %9.2fx   target <= %6.2fx   %s\n", name, ratio, target, met ? "ok" : "MISSED");
    return met;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const qelt::bench::Register versusRaw("chatstream/1MB-20000-events-vs-raw", [] {
    constexpr int kRounds = 9;
    const QByteArray body = streamBody();
    FakeGateway gateway;
    gateway.answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, {{body, 0}}));
    QELTAPIClient client;
    client.network()->setProxy(QNetworkProxy::NoProxy);
    QNetworkAccessManager raw;
    raw.setProxy(QNetworkProxy::NoProxy);
    const QUrl url(gateway.baseUrl() + QStringLiteral("/v1/chat/stream"));
    const QByteArray requestBody = QJsonDocument(chatRequest().toJson()).toJson(QJsonDocument::Compact);

    // Rounds alternate, so neither side gains from running later; round -1 warms both up.
    int rawTokens = 0;
    int clientTokens = 0;
    std::vector<double> rawWall, rawCpu, clientWall, clientCpu;
    for (int round = -1; round < kRounds; ++round) {
        const Sample rawSample = measure([&] { rawTokens = rawStream(raw, url, requestBody); });
        const Sample clientSample = measure([&] { clientTokens = clientStream(client, gateway.baseUrl()); });
        if (round < 0)
            continue;
        rawWall.push_back(rawSample.wallMs);
        rawCpu.push_back(rawSample.cpuMs);
        clientWall.push_back(clientSample.wallMs);
        clientCpu.push_back(clientSample.cpuMs);
    }
    const double wallRatio = median(clientWall) / median(rawWall);
    const double cpuRatio = median(clientCpu) / median(rawCpu);
    std::printf("  (%.2f MB body; median of %d: raw client %.2f ms wall / %.2f ms CPU, chatStream %.2f ms wall / %.2f ms "
                "CPU; tokens %d and %d of %d)\n",
                double(body.size()) / (1024.0 * 1024.0), kRounds, median(rawWall), median(rawCpu), median(clientWall),
                median(clientCpu), rawTokens, clientTokens, kEvents);
    const bool wallMet = reportRatio("chatstream: wall time over the raw client", wallRatio, 1.2);
    const bool cpuMet = reportRatio("chatstream: CPU time over the raw client", cpuRatio, 1.2);
    return wallMet && cpuMet && rawTokens == kEvents && clientTokens == kEvents;
});

} // namespace
