// A long reply in the transcript, beside a QTextBrowser given the same text
// in the same run: a finished 1 MiB reply of ordinary lines shown (from
// nothing to its end laid out and painted), and a 256 KiB reply streamed
// 1 KiB at a time (main-thread CPU time over all the updates, each laid out
// and painted). Target: at most twice the browser's time.
#include "BenchHarness.h"

#include "models/appstate/AppState.h"
#include "support/gui/PaneFixture.h"
#include "views/ViewContext.h"
#include "views/chat/transcript/MessageListView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThread>

#include <ctime>
#include <memory>

namespace {

const QSize kWindow(900, 700);
constexpr double kTargetRatio = 2.0;
constexpr int kShownRounds = 3;
constexpr qsizetype kShownSize = 1024 * 1024;
constexpr qsizetype kStreamedSize = 256 * 1024;
constexpr qsizetype kStreamChunk = 1024;

// Ordinary prose lines, each a little different, `seed` making a new text.
QString ordinaryLines(qsizetype size, int seed)
{
    QString text;
    text.reserve(size + 100);
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral("The quick brown fox jumps over the lazy dog, line %1 of reply %2.\n").arg(i).arg(seed);
    return text.left(size);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void settle(QWidget &viewport, QImage &canvas)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    viewport.render(&canvas);
}

struct Transcript
{
    explicit Transcript(const QString &reply, bool sending)
    {
        qelt::ChatSession session = qelt::ChatSession::fresh();
        qelt::ChatMessage prompt;
        prompt.role = qelt::ChatMessage::Role::user;
        prompt.content = QStringLiteral("Write me a long text.");
        qelt::ChatMessage answer;
        answer.role = qelt::ChatMessage::Role::assistant;
        answer.content = reply;
        session.messages = {prompt, answer};
        state.sessions = {session};
        state.selectedSessionID = session.id;
        state.showIntelligencePanel = false;
        state.isSending = sending;
        state.generationPhase = sending ? qelt::GenerationPhase::streaming : qelt::GenerationPhase::idle;
        list = std::make_unique<qelt::MessageListView>(context, QStringLiteral("qelt.message.bottom"));
        QObject::connect(list.get(), &qelt::MessageListView::updateApplied, [this] { ++applied; });
        list->resize(kWindow);
        list->show();
    }
    void feed(const QString &text)
    {
        state.sessions.mutate([&](QList<qelt::ChatSession> &sessions) { sessions.first().messages.last().content += text; });
    }

    qelt::test::PaneFixture pane;
    qelt::AppState &state = pane.state;
    qelt::ViewContext &context = pane.context;
    std::unique_ptr<qelt::MessageListView> list;
    int applied = 0;
};

std::unique_ptr<QTextBrowser> browserWith(const QString &text)
{
    auto browser = std::make_unique<QTextBrowser>();
    browser->setPlainText(text);
    browser->resize(kWindow);
    browser->show();
    browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
    return browser;
}

const qelt::bench::Register shown("longreply/shown-1mib", [] {
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ours;
    std::vector<double> raw;
    for (int round = 0; round <= kShownRounds; ++round) {
        // A new text each round: no cache answers.
        const QString text = ordinaryLines(kShownSize, round);
        for (int side = 0; side < 2; ++side) {
            const bool project = (round + side) % 2 == 0;
            QElapsedTimer timer;
            timer.start();
            if (project) {
                Transcript transcript(text, false);
                settle(*transcript.list->viewport(), canvas);
                if (round > 0)
                    ours.push_back(double(timer.nsecsElapsed()) / 1e6);
            } else {
                auto browser = browserWith(text);
                settle(*browser->viewport(), canvas);
                if (round > 0)
                    raw.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            QCoreApplication::processEvents();
        }
    }
    return qelt::bench::reportRatio("a finished 1 MiB reply of ordinary lines shown", "ms", qelt::bench::median(ours),
                                    qelt::bench::median(raw), kTargetRatio);
}, qelt::bench::Register::onDemand);

const qelt::bench::Register streamed("longreply/streamed-256k", [] {
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    const QString text = ordinaryLines(kStreamedSize, 7);
    Transcript transcript(QString(), true);
    settle(*transcript.list->viewport(), canvas);
    auto browser = browserWith(QString());
    settle(*browser->viewport(), canvas);

    // A chunk to each side in turn; the transcript takes its updates at its
    // own pace, so only the main thread's CPU time counts, not the waits.
    double oursMs = 0;
    double rawMs = 0;
    for (qsizetype at = 0; at < text.size(); at += kStreamChunk) {
        const QString chunk = text.mid(at, kStreamChunk);
        double start = threadCpuMs();
        const int before = transcript.applied;
        transcript.feed(chunk);
        while (transcript.applied == before) {
            QCoreApplication::processEvents();
            if (transcript.applied == before) {
                oursMs += threadCpuMs() - start;
                QThread::usleep(500);
                start = threadCpuMs();
            }
        }
        settle(*transcript.list->viewport(), canvas);
        oursMs += threadCpuMs() - start;

        start = threadCpuMs();
        QTextCursor end(browser->document());
        end.movePosition(QTextCursor::End);
        end.insertText(chunk);
        browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
        settle(*browser->viewport(), canvas);
        rawMs += threadCpuMs() - start;
    }
    return qelt::bench::reportRatio("a 256 KiB reply streamed 1 KiB at a time (CPU)", "ms", oursMs, rawMs, kTargetRatio);
}, qelt::bench::Register::onDemand);

} // namespace
