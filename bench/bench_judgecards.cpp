// Judge answers made into cards, beside four QTextBrowsers given the same
// answers as plain text in the same run: UI-thread CPU from the results to
// the cards painted and to every answer's text in its card (target: 200 ms
// for four answers of 256 KiB, and at most twice the browsers'), then the
// event loop's longest stall while the answers are formatted and laid out
// (target 100 ms). Six answers of 2 MiB: the longest
// stall from the results to their last line laid out.
#include "BenchHarness.h"
#include "EventLoopStall.h"

#include "support/gui/PaneFixture.h"
#include "views/analysis/CompareCard.h"
#include "views/analysis/CompareResultsView.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/ReplyTextView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QTextBrowser>

#include <ctime>
#include <memory>

namespace {

const QSize kWindow(1200, 800);
constexpr double kShownTargetMs = 200;
constexpr double kTargetRatio = 2.0;
constexpr double kLongestStallMs = 100;
constexpr int kRounds = 3;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Markdown as models answer: headings, emphasis, lists, fences, tables, math.
QString markdownAnswer(qsizetype size, int seed)
{
    QString text;
    text.reserve(size + 400);
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("## Part %1 of answer %2\n\n").arg(i).arg(seed);
        text += QStringLiteral("Some **bold** words, some *italic* ones, `code` and a [link](https://example.com/%1).\n")
                    .arg(i);
        text += QStringLiteral("- a point about $x^2 + y_1$ and \\(\\alpha \\times \\beta\\)\n- another point\n\n");
        text += QStringLiteral("The reasoning goes on for a while in plain prose, as answers do, line after line, "
                               "weighing one option against another before it settles.\n\n");
        if (i % 8 == 0) {
            text += QStringLiteral("| name | value |\n|---|---|\n| a | %1 |\n| b | %2 |\n\n").arg(i).arg(i * 2);
            text += QStringLiteral("```cpp\nint f(int x) { return x * %1; }\n```\n\n").arg(i);
        }
    }
    return text.left(size);
}

QList<qelt::CompareResultDTO> answers(int count, qsizetype size, int seed)
{
    QList<qelt::CompareResultDTO> results;
    for (int i = 0; i < count; ++i) {
        qelt::CompareResultDTO result;
        result.model = QStringLiteral("acme/model-%1").arg(i);
        result.content = markdownAnswer(size, seed * 10 + i);
        result.costUsd = 0.001 * (i + 1);
        result.latencyMs = 1000 + i;
        results.append(result);
    }
    return results;
}

void settle(QWidget &widget, QImage &canvas)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    widget.render(&canvas);
}

bool allLaidOut(const qelt::CompareResultsView &view)
{
    for (qelt::CompareCard *card : view.cards()) {
        for (auto *text : card->answer()->findChildren<qelt::ReplyTextView *>()) {
            if (!text->isLaidOut())
                return false;
        }
    }
    return true;
}

struct Cards
{
    double shownMs = 0;
    double textMs = 0; // every answer's text in its card
    double stallMs = 0;
};

bool allFormatted(const qelt::CompareResultsView &view)
{
    for (qelt::CompareCard *card : view.cards()) {
        if (card->answer()->isFormatPending())
            return false;
    }
    return true;
}

Cards showCards(const QList<qelt::CompareResultDTO> &results)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    qelt::test::PaneFixture pane;
    pane.state.compareResults = results;
    const double start = threadCpuMs();
    qelt::CompareResultsView view(pane.context, results);
    view.resize(kWindow);
    view.show();
    settle(view, canvas);
    Cards figures;
    figures.shownMs = threadCpuMs() - start;
    double formatted = 0;
    figures.stallMs = qelt::bench::largestStall([&] {
        if (formatted == 0 && allFormatted(view)) {
            settle(view, canvas);
            formatted = threadCpuMs();
        }
        return formatted > 0 && allLaidOut(view);
    }, std::chrono::seconds(120));
    // Includes the 5-ms ticker's few wake-ups on the way.
    figures.textMs = formatted - start;
    return figures;
}

Cards showBrowsers(const QList<qelt::CompareResultDTO> &results)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    const double start = threadCpuMs();
    QWidget strip;
    auto *row = new QHBoxLayout(&strip);
    for (const qelt::CompareResultDTO &result : results) {
        auto *browser = new QTextBrowser(&strip);
        browser->setPlainText(result.content);
        row->addWidget(browser);
    }
    strip.resize(kWindow);
    strip.show();
    settle(strip, canvas);
    Cards figures;
    figures.shownMs = threadCpuMs() - start;
    figures.textMs = figures.shownMs;
    // The browsers' own layout goes on in growing steps for a while.
    QElapsedTimer clock;
    clock.start();
    figures.stallMs = qelt::bench::largestStall([&] { return clock.elapsed() > 2000; }, std::chrono::seconds(5));
    return figures;
}

const qelt::bench::Register judgeCards("judge-cards", [] {
    std::vector<double> ours, raw, oursText, rawText, oursStall, rawStall;
    for (int round = 0; round <= kRounds; ++round) {
        const QList<qelt::CompareResultDTO> results = answers(4, 256 * 1024, round);
        for (int side = 0; side < 2; ++side) {
            const bool project = (round + side) % 2 == 0;
            const Cards figures = project ? showCards(results) : showBrowsers(results);
            if (round == 0)
                continue;
            (project ? ours : raw).push_back(figures.shownMs);
            (project ? oursText : rawText).push_back(figures.textMs);
            (project ? oursStall : rawStall).push_back(figures.stallMs);
        }
    }
    bool met = qelt::bench::reportRatio("four 256 KiB Judge answers to cards painted (CPU)", "ms",
                                        qelt::bench::median(ours), qelt::bench::median(raw), kTargetRatio);
    met = qelt::bench::report("  the same, absolute", qelt::bench::median(ours), kShownTargetMs) && met;
    met = qelt::bench::reportRatio("  to every answer's text in its card (CPU)", "ms", qelt::bench::median(oursText),
                                   qelt::bench::median(rawText), kTargetRatio) && met;
    met = qelt::bench::report("  the same, absolute", qelt::bench::median(oursText), kShownTargetMs) && met;
    met = qelt::bench::reportRatio("  longest stall laying the rest out", "ms", qelt::bench::median(oursStall),
                                   qelt::bench::median(rawStall), 99) && met;
    met = qelt::bench::report("  the same, absolute", qelt::bench::median(oursStall), kLongestStallMs) && met;

    const QList<qelt::CompareResultDTO> large = answers(6, 2 * 1024 * 1024, 99);
    const Cards six = showCards(large);
    const Cards sixRaw = showBrowsers(large);
    met = qelt::bench::reportRatio("six 2 MiB Judge answers to cards painted (CPU)", "ms", six.shownMs, sixRaw.shownMs,
                                   kTargetRatio) && met;
    met = qelt::bench::reportRatio("  to every answer's text in its card (CPU)", "ms", six.textMs, sixRaw.textMs,
                                   kTargetRatio) && met;
    return qelt::bench::report("  longest stall until laid out", six.stallMs, kLongestStallMs) && met;
}, qelt::bench::Register::onDemand);

} // namespace
