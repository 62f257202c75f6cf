// A long reply in the transcript, beside a QTextBrowser given the same text
// in the same run: a finished 1 MiB reply of ordinary lines shown (from
// nothing to its end laid out and painted, the browser's end as Ctrl+End
// shows it), with the longest stall meanwhile and at a resize step, and a 256 KiB reply streamed
// 1 KiB at a time (main-thread CPU time over all the updates, each laid out
// and painted). Target: at most twice the browser's time; so too the first
// chunk of the first stream after start, each side in a fresh process, and
// the stalls at a streamed reply's start and finish. Then Markdown
// (headings, lists, fences, tables, math) streamed 2 KB at a time, with the
// longest update and the switch to the formatted view, and thirty pictures
// as data-URL lines streamed: the longest update at most 100 ms.
#include "BenchHarness.h"
#include "EventLoopStall.h"

#include "models/appstate/AppState.h"
#include "support/gui/PaneFixture.h"
#include "views/ViewContext.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/MessageListView.h"
#include "views/chat/transcript/ReplyTextView.h"
#include "foundation/ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThread>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <memory>
#include <utility>

namespace {

const QSize kWindow(900, 700);
constexpr double kTargetRatio = 2.0;
constexpr double kLongestStallMs = 100;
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

// Markdown as replies carry it: headings, lists, fences, tables, math.
QString markdownReply(qsizetype size, int seed)
{
    QString text;
    text.reserve(size + 400);
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("## Part %1 of reply %2\n\n").arg(i).arg(seed);
        text += QStringLiteral("Some **bold** words, some *italic* ones, `code` and a [link](https://example.com/%1).\n").arg(i);
        text += QStringLiteral("- a point about $x^2 + y_1$ and \\(\\alpha \\times \\beta\\)\n- another point\n\n");
        text += QStringLiteral("| name | value |\n|---|---|\n| a | %1 |\n| b | %2 |\n\n").arg(i).arg(i * 2);
        text += QStringLiteral("```cpp\nint f(int x) { return x * %1; }\n```\n\n").arg(i);
        text += QStringLiteral("\\[ \\frac{a}{b} \\approx %1 \\]\n\n").arg(i);
    }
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
    explicit Transcript(const QString &reply, bool sending, bool showNow = true)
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
        if (showNow)
            open();
    }
    // The transcript made and shown on the state as it stands.
    void open()
    {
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

// Whether every text of the list is laid out and the list stands at its end.
bool shownToTheEnd(qelt::MessageListView &list)
{
    for (const qelt::AssistantMarkdownContent *reply : list.viewport()->findChildren<qelt::AssistantMarkdownContent *>()) {
        if (reply->isVisible() && reply->isFormatPending())
            return false;
    }
    for (const qelt::ReplyTextView *text : list.viewport()->findChildren<qelt::ReplyTextView *>()) {
        if (text->isVisible() && !text->isLaidOut())
            return false;
    }
    const QScrollBar *bar = list.verticalScrollBar();
    // The list's end leaves its lower margin out of sight.
    return bar->value() >= bar->maximum() - qelt::MessageListView::kMargin;
}

struct Shown
{
    double firstPaintMs = 0; // the transcript drawn, the reply's end maybe not yet
    double endMs = 0;        // the reply's end laid out and painted
    double stallMs = 0;      // the longest the event loop waited meanwhile
    double resizeStallMs = 0;
};

Shown showInTranscript(const QString &text, QImage &canvas)
{
    Shown shown;
    // The application as it stands, then the transcript opened on the reply.
    Transcript transcript(text, false, false);
    QElapsedTimer timer;
    timer.start();
    transcript.open();
    settle(*transcript.list->viewport(), canvas);
    shown.firstPaintMs = double(timer.nsecsElapsed()) / 1e6;
    shown.stallMs = shown.firstPaintMs;
    qelt::MessageListView &list = *transcript.list;
    shown.stallMs = std::max(shown.stallMs, qelt::bench::largestStall([&] { return shownToTheEnd(list); },
                                                                      std::chrono::seconds(30)));
    settle(*list.viewport(), canvas);
    shown.endMs = double(timer.nsecsElapsed()) / 1e6;
    // A step of a window being made narrower.
    QElapsedTimer step;
    step.start();
    list.resize(kWindow.width() - 40, kWindow.height());
    settle(*list.viewport(), canvas);
    shown.resizeStallMs = double(step.nsecsElapsed()) / 1e6;
    shown.resizeStallMs = std::max(shown.resizeStallMs, qelt::bench::largestStall([&] { return shownToTheEnd(list); },
                                                                                  std::chrono::seconds(30)));
    return shown;
}

// The browser's end shown as Ctrl+End shows it: all the text laid out up to it.
double showInBrowser(const QString &text, QImage &canvas, double *resizeMs)
{
    QElapsedTimer timer;
    timer.start();
    auto browser = std::make_unique<QTextBrowser>();
    browser->setPlainText(text);
    browser->resize(kWindow);
    browser->show();
    browser->moveCursor(QTextCursor::End);
    browser->ensureCursorVisible();
    settle(*browser->viewport(), canvas);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    browser->resize(kWindow.width() - 40, kWindow.height());
    browser->ensureCursorVisible();
    settle(*browser->viewport(), canvas);
    *resizeMs = double(timer.nsecsElapsed()) / 1e6;
    return ms;
}

const qelt::bench::Register shown("longreply/shown-1mib", [] {
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ours, firstPaint, stalls, resizes;
    std::vector<double> raw, rawResizes;
    for (int round = 0; round <= kShownRounds; ++round) {
        // A new text each round: no cache answers.
        const QString text = ordinaryLines(kShownSize, round);
        for (int side = 0; side < 2; ++side) {
            const bool project = (round + side) % 2 == 0;
            if (project) {
                const Shown figures = showInTranscript(text, canvas);
                if (round > 0) {
                    ours.push_back(figures.endMs);
                    firstPaint.push_back(figures.firstPaintMs);
                    stalls.push_back(figures.stallMs);
                    resizes.push_back(figures.resizeStallMs);
                }
            } else {
                double resizeMs = 0;
                const double ms = showInBrowser(text, canvas, &resizeMs);
                if (round > 0) {
                    raw.push_back(ms);
                    rawResizes.push_back(resizeMs);
                }
            }
            QCoreApplication::processEvents();
        }
    }
    bool met = qelt::bench::reportRatio("a finished 1 MiB reply of ordinary lines, its end shown", "ms",
                                        qelt::bench::median(ours), qelt::bench::median(raw), kTargetRatio);
    std::printf("  the transcript's first paint %.1f ms\n", qelt::bench::median(firstPaint));
    met = qelt::bench::report("  its longest stall", qelt::bench::median(stalls), kLongestStallMs) && met;
    std::printf("  a resize step: the browser %.1f ms\n", qelt::bench::median(rawResizes));
    return qelt::bench::report("  a resize step's longest stall", qelt::bench::median(resizes), kLongestStallMs) && met;
}, qelt::bench::Register::onDemand);

// Streams `text` into a transcript and a browser, a chunk to each in turn,
// and then shows it finished: the CPU time of each side, the longest update
// of the transcript and its switch to the formatted view.
struct Streamed
{
    double oursMs = 0;
    double rawMs = 0;
    double longestMs = 0;
    double switchMs = 0;
    double rawLongestMs = 0;
    // The first update, and the browser's first and last chunk.
    double firstMs = 0;
    double rawFirstMs = 0;
    double rawLastMs = 0;
    // The browser fell this far behind and was given no more chunks.
    qsizetype rawStoppedAt = -1;
};

// A window on screen before the reply starts, as a person sees it before
// they send. Left pending, its first exposure (painted whole into a new
// backing store) falls into whatever event loop runs next: the first
// update of the transcript, the browser's window included.
void onScreen(QWidget &window)
{
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("  a window was not exposed\n");
}

// The transcript's update for `chunk`, laid out and painted: its CPU time.
double transcriptUpdate(Transcript &transcript, const QString &chunk, QImage &canvas)
{
    double start = threadCpuMs();
    double update = 0;
    const int before = transcript.applied;
    transcript.feed(chunk);
    while (transcript.applied == before) {
        QCoreApplication::processEvents();
        if (transcript.applied == before) {
            update += threadCpuMs() - start;
            QThread::usleep(500);
            start = threadCpuMs();
        }
    }
    settle(*transcript.list->viewport(), canvas);
    return update + threadCpuMs() - start;
}

// The browser's update for `chunk`, at its end, laid out and painted.
double browserUpdate(QTextBrowser &browser, const QString &chunk, QImage &canvas)
{
    const double start = threadCpuMs();
    QTextCursor end(browser.document());
    end.movePosition(QTextCursor::End);
    end.insertText(chunk);
    browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
    settle(*browser.viewport(), canvas);
    return threadCpuMs() - start;
}

// `rawCapMs`: the browser's time after which it is given no more chunks.
Streamed stream(const QString &text, qsizetype chunkSize, double rawCapMs = -1)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    Transcript transcript(QString(), true);
    settle(*transcript.list->viewport(), canvas);
    auto browser = browserWith(QString());
    settle(*browser->viewport(), canvas);
    onScreen(*transcript.list);
    onScreen(*browser);
    Streamed result;
    for (qsizetype at = 0; at < text.size(); at += chunkSize) {
        const QString chunk = text.mid(at, chunkSize);
        const double update = transcriptUpdate(transcript, chunk, canvas);
        result.oursMs += update;
        result.longestMs = std::max(result.longestMs, update);
        if (at == 0)
            result.firstMs = update;

        if (rawCapMs >= 0 && result.rawMs > rawCapMs) {
            if (result.rawStoppedAt < 0)
                result.rawStoppedAt = at;
            continue;
        }
        const double rawUpdate = browserUpdate(*browser, chunk, canvas);
        result.rawMs += rawUpdate;
        result.rawLongestMs = std::max(result.rawLongestMs, rawUpdate);
        if (at == 0)
            result.rawFirstMs = rawUpdate;
        result.rawLastMs = rawUpdate;
    }
    const double start = threadCpuMs();
    const int before = transcript.applied;
    transcript.state.isSending = false;
    transcript.state.generationPhase = qelt::GenerationPhase::idle;
    while (transcript.applied == before)
        QCoreApplication::processEvents();
    settle(*transcript.list->viewport(), canvas);
    // The switch's own turn, then the longest of those that format and lay
    // the reply out.
    result.switchMs = threadCpuMs() - start;
    result.switchMs = std::max(result.switchMs, qelt::bench::largestStall(
                                                    [&] { return shownToTheEnd(*transcript.list); },
                                                    std::chrono::seconds(60)));
    return result;
}

const qelt::bench::Register streamed("longreply/streamed-256k", [] {
    const Streamed figures = stream(ordinaryLines(kStreamedSize, 7), kStreamChunk);
    return qelt::bench::reportRatio("a 256 KiB reply streamed 1 KiB at a time (CPU)", "ms", figures.oursMs,
                                    figures.rawMs, kTargetRatio);
}, qelt::bench::Register::onDemand);

constexpr qsizetype kEndsChunk = 16 * 1024;

// The first stream after start: the first chunk of a reply in a fresh
// process, its window on screen, each side in a process of its own so each
// pays its own first fonts, styles and heap and none of the other's.
std::optional<double> firstStreamInTranscript(const QStringList &args)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    const QString chunk = markdownReply(kEndsChunk, args.value(0).toInt());
    Transcript transcript(QString(), true);
    settle(*transcript.list->viewport(), canvas);
    onScreen(*transcript.list);
    return transcriptUpdate(transcript, chunk, canvas);
}

std::optional<double> firstStreamInBrowser(const QStringList &args)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    const QString chunk = markdownReply(kEndsChunk, args.value(0).toInt());
    auto browser = browserWith(QString());
    settle(*browser->viewport(), canvas);
    onScreen(*browser);
    return browserUpdate(*browser, chunk, canvas);
}

const qelt::bench::RegisterChild firstStreamProject("gui-longreply-first-stream-project", firstStreamInTranscript);
const qelt::bench::RegisterChild firstStreamBaseline("gui-longreply-first-stream-baseline", firstStreamInBrowser);

// The stalls a reader sees at a streamed reply's start (its first text in
// the transcript) and finish (the switch to the formatted reply, each turn
// that formats and lays it out), against a browser's first and last chunk.
const qelt::bench::Register streamedEnds("longreply/streamed-256k-ends", [] {
    std::vector<double> cold, rawCold;
    for (int round = 0; round < 5; ++round) {
        const QStringList seed{QString::number(11 + round)};
        // Each side first in turn.
        std::array<std::pair<const char *, std::vector<double> *>, 2> sides{
            {{"gui-longreply-first-stream-project", &cold}, {"gui-longreply-first-stream-baseline", &rawCold}}};
        if (round % 2 == 1)
            std::swap(sides[0], sides[1]);
        for (const auto &[child, figures] : sides) {
            const auto measured = qelt::bench::measureInChild(child, seed);
            if (!measured) {
                std::printf("the first stream after start: a child failed\n");
                return false;
            }
            figures->push_back(measured->ms);
        }
    }
    bool met = qelt::bench::reportRatio("the first stream after start: the stall at its start", "ms",
                                        qelt::bench::median(cold), qelt::bench::median(rawCold), kTargetRatio);
    std::vector<double> first, rawFirst, last, rawLast;
    // The first rounds of a process pay for its caches and heap, and ours
    // go first with each chunk: told apart, not counted.
    for (int round = 0; round < 2 + 5; ++round) {
        const Streamed figures = stream(markdownReply(kStreamedSize, 11 + round), kEndsChunk);
        if (round < 2) {
            std::printf("  a round to warm up: the stall at its start %.1f ms, the browser's %.1f ms\n",
                        figures.firstMs, figures.rawFirstMs);
            continue;
        }
        first.push_back(figures.firstMs);
        rawFirst.push_back(figures.rawFirstMs);
        last.push_back(figures.switchMs);
        rawLast.push_back(figures.rawLastMs);
    }
    met = qelt::bench::reportRatio("a 256 KiB reply streamed: the stall at its start", "ms",
                                   qelt::bench::median(first), qelt::bench::median(rawFirst), kTargetRatio)
          && met;
    return qelt::bench::reportRatio("  the longest stall at its finish", "ms", qelt::bench::median(last),
                                    qelt::bench::median(rawLast), kTargetRatio)
           && met;
}, qelt::bench::Register::onDemand);

const qelt::bench::Register streamedMarkdown("longreply/streamed-markdown-256k", [] {
    const Streamed figures = stream(markdownReply(256 * 1024, 3), 2048);
    bool met = qelt::bench::reportRatio("256 KiB of Markdown streamed 2 KB at a time (CPU)", "ms", figures.oursMs,
                                        figures.rawMs, kTargetRatio);
    met = qelt::bench::report("  its longest update", figures.longestMs, kLongestStallMs) && met;
    return qelt::bench::report("  its switch to the formatted view", figures.switchMs, kLongestStallMs) && met;
}, qelt::bench::Register::onDemand);

const qelt::bench::Register streamedLine("longreply/streamed-one-line-1mib", [] {
    // One line of words a megabyte long (a minified JSON reply reads alike),
    // 16 KiB at a time; the browser is given no more after a minute.
    const QString sentence = QStringLiteral("the quick brown fox jumps over the lazy dog, \"key\": [1, 2, 3], ");
    const QString line = sentence.repeated(1024 * 1024 / sentence.size());
    const Streamed figures = stream(line, 16 * 1024, 60'000);
    std::printf("  the browser's longest update %.2f ms%s\n", figures.rawLongestMs,
                figures.rawStoppedAt >= 0 ? qPrintable(QStringLiteral(", stopped after %1 KiB").arg(figures.rawStoppedAt / 1024))
                                          : "");
    bool met = qelt::bench::reportRatio("a 1 MiB line of words streamed 16 KiB at a time (CPU)", "ms", figures.oursMs,
                                        figures.rawMs, kTargetRatio);
    met = qelt::bench::report("  its longest update", figures.longestMs, kLongestStallMs) && met;
    return met;
}, qelt::bench::Register::onDemand);

const qelt::bench::Register streamedPictures("longreply/streamed-datauri-pictures", [] {
    // Thirty pictures of about 440 KB each as data-URL lines between prose.
    QString text;
    QString base64;
    for (int i = 0; base64.size() < 440 * 1024; ++i)
        base64 += QLatin1StringView("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk").mid(i % 7);
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("Picture %1:\n\n![picture %1](data:image/png;base64,").arg(i) + base64
                + QStringLiteral(")\n\n");
    // The browser lays each picture's line out as text, again at every
    // chunk: it is stopped after a minute, its figure then a lower bound.
    const Streamed figures = stream(text, 16 * 1024, 60'000);
    if (figures.rawStoppedAt >= 0)
        std::printf("  the browser was stopped after %.0f ms at %lld of %lld characters\n", figures.rawMs,
                    static_cast<long long>(figures.rawStoppedAt), static_cast<long long>(text.size()));
    bool met = qelt::bench::reportRatio("30 data-URL pictures streamed 16 KB at a time (CPU)", "ms", figures.oursMs,
                                        figures.rawMs, kTargetRatio);
    return qelt::bench::report("  its longest update", figures.longestMs, kLongestStallMs) && met;
}, qelt::bench::Register::onDemand);

// Memory: a 1 MiB Markdown reply streamed 16 KB at a time and shown
// formatted to its end, beside a browser given the same chunks and shown to
// its end, each in a fresh process. The figure is what the resident set grew
// by, freed memory handed back first; target: at most three times the text.
constexpr qsizetype kMemoryText = 1024 * 1024;
constexpr qsizetype kMemoryChunk = 16 * 1024;
constexpr double kMemoryTimesText = 3.0;

double residentKiB()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    return double(qelt::residentBytes(getpid()).value_or(0)) / 1024.0;
}

// Returns the growth in KiB as the child's figure.
QString memoryText(const QStringList &args)
{
    return args.value(0) == QLatin1String("ordinary") ? ordinaryLines(kMemoryText, 5) : markdownReply(kMemoryText, 5);
}

std::optional<double> memoryInTranscript(const QStringList &args)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    const QString text = memoryText(args);
    Transcript transcript(QString(), true);
    settle(*transcript.list->viewport(), canvas);
    const double before = residentKiB();
    for (qsizetype at = 0; at < text.size(); at += kMemoryChunk) {
        const int applied = transcript.applied;
        transcript.feed(text.mid(at, kMemoryChunk));
        while (transcript.applied == applied)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        settle(*transcript.list->viewport(), canvas);
    }
    const int applied = transcript.applied;
    transcript.state.isSending = false;
    transcript.state.generationPhase = qelt::GenerationPhase::idle;
    while (transcript.applied == applied)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    qelt::bench::largestStall([&] { return shownToTheEnd(*transcript.list); }, std::chrono::seconds(60));
    settle(*transcript.list->viewport(), canvas);
    return residentKiB() - before;
}

std::optional<double> memoryInBrowser(const QStringList &args)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    const QString text = memoryText(args);
    auto browser = browserWith(QString());
    settle(*browser->viewport(), canvas);
    const double before = residentKiB();
    for (qsizetype at = 0; at < text.size(); at += kMemoryChunk) {
        QTextCursor end(browser->document());
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(at, kMemoryChunk));
        browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
        settle(*browser->viewport(), canvas);
    }
    browser->moveCursor(QTextCursor::End);
    browser->ensureCursorVisible();
    settle(*browser->viewport(), canvas);
    return residentKiB() - before;
}

const qelt::bench::RegisterChild memoryProject("gui-longreply-memory-project", memoryInTranscript);
const qelt::bench::RegisterChild memoryBaseline("gui-longreply-memory-baseline", memoryInBrowser);

bool memoryFigure(const char *name, const QStringList &args)
{
    std::vector<double> ours, raw;
    for (int round = 0; round < 3; ++round) {
        const auto bare = qelt::bench::measureInChild("gui-longreply-memory-baseline", args);
        const auto project = qelt::bench::measureInChild("gui-longreply-memory-project", args);
        if (!bare || !project) {
            std::printf("memory: a child failed\n");
            return false;
        }
        raw.push_back(bare->ms / 1024.0);
        ours.push_back(project->ms / 1024.0);
    }
    const double textMiB = double(kMemoryText) / (1024.0 * 1024.0);
    const double grown = qelt::bench::median(ours);
    const double bare = qelt::bench::median(raw);
    std::printf("%-58s %9.2f MiB   baseline %9.2f MiB   ratio %5.2f   target <= %4.2f MiB   %s\n", name, grown, bare,
                grown / std::max(0.01, bare), kMemoryTimesText * textMiB,
                grown <= kMemoryTimesText * textMiB ? "ok" : "MISSED");
    return grown <= kMemoryTimesText * textMiB;
}

const qelt::bench::Register memory("longreply/memory-1mib", [] {
    const bool ordinary = memoryFigure("RSS growth, 1 MiB of ordinary lines streamed and shown", {QStringLiteral("ordinary")});
    return memoryFigure("RSS growth, 1 MiB of Markdown streamed and shown", {}) && ordinary;
}, qelt::bench::Register::onDemand);

} // namespace
