// A change of theme with long replies on screen, beside QTextBrowsers given
// the same text in the same run and the same new application palette: the
// event loop's longest stall from the change until the new colours are in
// (two seconds of the loop after it), with four 1 MiB replies in the
// transcript and with Judge cards of six 2 MiB answers. Target: 100 ms.
#include "BenchHarness.h"
#include "EventLoopStall.h"

#include "support/gui/PaneFixture.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/ViewContext.h"
#include "views/analysis/CompareCard.h"
#include "views/analysis/CompareResultsView.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/MessageListView.h"
#include "views/chat/transcript/ReplyTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QScrollBar>
#include <QTextBrowser>

#include <memory>

namespace {

const QSize kWindow(1200, 800);
constexpr double kLongestStallMs = 100;
constexpr int kRounds = 2;
constexpr qelt::AppThemeOption kThemes[] = {qelt::AppThemeOption::light, qelt::AppThemeOption::noir};

// Markdown as models answer, a link on every few lines.
QString markdownReply(qsizetype size, int seed)
{
    QString text;
    text.reserve(size + 400);
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("## Part %1 of reply %2\n\n").arg(i).arg(seed);
        text += QStringLiteral("Some **bold** words, some *italic* ones, `code` and a [link](https://example.com/%1).\n")
                    .arg(i);
        text += QStringLiteral("- a point about $x^2 + y_1$ and \\(\\alpha \\times \\beta\\)\n- another point\n\n");
        text += QStringLiteral("The reasoning goes on for a while in plain prose, as answers do, line after line, "
                               "weighing one option against another before it settles.\n\n");
    }
    return text.left(size);
}

void settle(QWidget &widget, QImage &canvas)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    widget.render(&canvas);
}

bool laidOut(const QWidget &root)
{
    for (const auto *reply : root.findChildren<qelt::AssistantMarkdownContent *>()) {
        if (reply->isFormatPending())
            return false;
    }
    for (const auto *text : root.findChildren<qelt::ReplyTextView *>()) {
        if (text->isVisible() && !text->isLaidOut())
            return false;
    }
    return true;
}

// The theme changed under `root`: its own turn painted, then the loop for two seconds.
double changeStall(QWidget &root, QImage &canvas, const std::function<void()> &change)
{
    QElapsedTimer clock;
    clock.start();
    change();
    settle(root, canvas);
    const double own = double(clock.nsecsElapsed()) / 1e6;
    QElapsedTimer after;
    after.start();
    const double later = qelt::bench::largestStall([&] { return after.elapsed() > 2000; }, std::chrono::seconds(5));
    settle(root, canvas);
    return std::max(own, later);
}

double transcriptChange(const QList<QString> &replies, int round)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    qelt::test::PaneFixture pane;
    qelt::applyThemeToApplication(pane.theme.store);
    qelt::ChatSession session = qelt::ChatSession::fresh();
    for (const QString &reply : replies) {
        session.messages.append({QUuid::createUuid(), qelt::ChatMessage::Role::user, QStringLiteral("Write at length.")});
        session.messages.append({QUuid::createUuid(), qelt::ChatMessage::Role::assistant, reply});
    }
    pane.state.sessions = {session};
    pane.state.selectedSessionID = session.id;
    pane.state.showIntelligencePanel = false;
    qelt::MessageListView list(pane.context, QStringLiteral("qelt.message.bottom"));
    list.resize(kWindow);
    list.show();
    settle(list, canvas);
    qelt::bench::largestStall([&] { return laidOut(*list.viewport()); }, std::chrono::seconds(60));
    // Every reply made once: scrolled through from the top.
    for (int step = 0; step <= 20; ++step) {
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() * step / 20);
        settle(list, canvas);
        qelt::bench::largestStall([&] { return laidOut(*list.viewport()); }, std::chrono::seconds(60));
    }
    return changeStall(list, canvas, [&] { (void)pane.theme.store.setOption(kThemes[round % 2]); });
}

double cardsChange(const QList<QString> &answers, int round)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    qelt::test::PaneFixture pane;
    qelt::applyThemeToApplication(pane.theme.store);
    QList<qelt::CompareResultDTO> results;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        qelt::CompareResultDTO result;
        result.model = QStringLiteral("acme/model-%1").arg(i);
        result.content = answers.at(i);
        result.latencyMs = 1000;
        results.append(result);
    }
    pane.state.compareResults = results;
    qelt::CompareResultsView view(pane.context, results);
    view.resize(kWindow);
    view.show();
    settle(view, canvas);
    qelt::bench::largestStall([&] { return laidOut(view); }, std::chrono::seconds(120));
    return changeStall(view, canvas, [&] { (void)pane.theme.store.setOption(kThemes[round % 2]); });
}

double browsersChange(const QList<QString> &texts, int round)
{
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);
    qelt::test::ThemeFixture theme(kThemes[(round + 1) % 2]);
    QApplication::setPalette(qelt::qtPalette(theme.store.palette()));
    QWidget strip;
    auto *row = new QHBoxLayout(&strip);
    for (const QString &text : texts) {
        auto *browser = new QTextBrowser(&strip);
        browser->setPlainText(text);
        row->addWidget(browser);
    }
    strip.resize(kWindow);
    strip.show();
    settle(strip, canvas);
    QElapsedTimer clock;
    clock.start();
    qelt::bench::largestStall([&] { return clock.elapsed() > 3000; }, std::chrono::seconds(5));
    return changeStall(strip, canvas, [&] {
        (void)theme.store.setOption(kThemes[round % 2]);
        QApplication::setPalette(qelt::qtPalette(theme.store.palette()));
    });
}

bool figure(const char *name, const QList<QString> &texts, double (*project)(const QList<QString> &, int))
{
    std::vector<double> ours, raw;
    for (int round = 0; round < kRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            if ((round + side) % 2 == 0)
                ours.push_back(project(texts, round));
            else
                raw.push_back(browsersChange(texts, round));
        }
    }
    const double median = qelt::bench::median(ours);
    qelt::bench::reportRatio(name, "ms", median, qelt::bench::median(raw), 99);
    return qelt::bench::report("  its longest stall", median, kLongestStallMs);
}

const qelt::bench::Register transcript("theme/change-transcript-4x1mib", [] {
    QList<QString> replies;
    for (int i = 0; i < 4; ++i)
        replies.append(markdownReply(1024 * 1024, i));
    return figure("a theme change, four 1 MiB replies in the transcript", replies, transcriptChange);
}, qelt::bench::Register::onDemand);

const qelt::bench::Register cards("theme/change-judge-6x2mib", [] {
    QList<QString> answers;
    for (int i = 0; i < 6; ++i)
        answers.append(markdownReply(2 * 1024 * 1024, 10 + i));
    return figure("a theme change, Judge cards of six 2 MiB answers", answers, cardsChange);
}, qelt::bench::Register::onDemand);

} // namespace
