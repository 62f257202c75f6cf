#include "BenchHarness.h"

#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using qelt::test::FakeGateway;

int requestsTo(const FakeGateway &gateway, const QByteArray &path)
{
    int count = 0;
    for (const auto &request : gateway.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

// Typing: every keystroke restarts the analysis countdown.
bool analysisRescheduling()
{
    qelt::test::AppStateHarness harness;
    harness.analysisHalfSecond = std::chrono::milliseconds(500);
    auto state = harness.make();
    harness.gateway.clearRequests();

    constexpr int edits = 1000;
    const QString text = QStringLiteral("Explain how the borrow checker treats a mutable reference inside a loop ");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < edits; ++i) {
        state->draft = text.left(3 + i % (text.size() - 3)) + QString::number(i);
        state->schedulePreview();
        QCoreApplication::processEvents(); // the keystroke's turn of the event loop
    }
    const double perEdit = double(timer.nsecsElapsed()) / 1e6 / edits;
    const int previews = requestsTo(harness.gateway, "/v1/preview");
    state->previewTask.cancel();
    std::printf("  (%d preview requests while typing)\n", previews);
    return qelt::bench::report("analysis rescheduled per edit (avg of 1,000 edits)", perEdit, 1) && previews == 0;
}

QByteArray streamOf(int tokens)
{
    QByteArray body;
    body.reserve(tokens * 48);
    for (int i = 0; i < tokens; ++i) {
        const QJsonObject token{{QStringLiteral("content"), QStringLiteral("word%1 ").arg(i)}};
        body += FakeGateway::sse("token", QJsonDocument(token).toJson(QJsonDocument::Compact));
    }
    const QJsonObject done{{QStringLiteral("model"), QStringLiteral("openai/gpt-4.1")},
                           {QStringLiteral("session_id"), QStringLiteral("s")},
                           {QStringLiteral("input_tokens"), 1200},
                           {QStringLiteral("output_tokens"), tokens}};
    body += FakeGateway::sse("done", QJsonDocument(done).toJson(QJsonDocument::Compact));
    return body;
}

// One send of `tokens` tokens into a session of 100 messages: the time from
// send() to the end of tracking and the cache writes it made.
std::pair<double, quint64> streamedSend(int tokens)
{
    qelt::test::AppStateHarness harness;
    harness.gateway.answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, {{streamOf(tokens), 0}}));
    auto state = harness.make();
    state->changeRouteMode(qelt::RouteMode::manual); // no analysis before the send
    qelt::ChatSession session = qelt::ChatSession::fresh();
    session.title = QStringLiteral("A long talk");
    for (int m = 0; m < 100; ++m) {
        const auto role = m % 2 ? qelt::ChatMessage::Role::assistant : qelt::ChatMessage::Role::user;
        session.messages.append(
            qelt::ChatMessage{QUuid::createUuid(), role, QStringLiteral("Message %1 of an earlier exchange.").arg(m)});
    }
    state->sessions = {session};
    state->selectedSessionID = session.id;
    state->saveLocalSessions();

    const quint64 writesBefore = state->sessionCacheWriteCount();
    state->draft = QStringLiteral("Write a long essay about streams.");
    QElapsedTimer timer;
    timer.start();
    state->send();
    while (state->isSending() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    const QString reply = state->sessions().first().messages.last().content;
    if (!reply.startsWith(QStringLiteral("word0 ")) || !reply.contains(QStringLiteral("word%1 ").arg(tokens - 1)))
        std::printf("  the reply was not applied in full (%lld characters)\n", qlonglong(reply.size()));
    return {elapsed, state->sessionCacheWriteCount() - writesBefore};
}

bool streamingReply()
{
    const auto [oneTokenMs, oneTokenWrites] = streamedSend(1);
    const auto [manyMs, manyWrites] = streamedSend(5000);
    std::printf("  (cache writes: %llu for 5,000 tokens, %llu for one token; one token took %.1f ms)\n",
                qulonglong(manyWrites), qulonglong(oneTokenWrites), oneTokenMs);
    return qelt::bench::report("5,000 streamed tokens into 100 messages, send to done", manyMs, 2000)
           && manyWrites <= oneTokenWrites;
}

const qelt::bench::Register registeredAnalysis("analysis", analysisRescheduling);
const qelt::bench::Register registeredStream("stream", streamingReply);

} // namespace
