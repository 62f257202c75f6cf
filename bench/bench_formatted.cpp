// A finished 50 KB reply laid out in formatted mode (parse, math, inline
// Markdown, text document, height at a width), beside a word-wrapping QLabel
// laying out the same text plain. And a reply that is one 200 KB run without
// white space (a hash-like blob), beside one QTextLayout wrapping the same
// text anywhere at the same width.
#include "BenchHarness.h"
#include "ReplyText.h"

#include "support/ThemeFixture.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"

#include "theme/ThemeApplier.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTextLayout>

#include <cstdio>

namespace {

constexpr int kWidth = 700;
constexpr int kRounds = 9;
constexpr double kTargetMs = 50;

const qelt::bench::Register formatted("formatted/layout-50k", [] {
    qelt::test::ThemeFixture theme;
    std::vector<double> project;
    std::vector<double> baseline;
    int sink = 0;
    for (int round = 0; round <= kRounds; ++round) {
        // A new reply each round: the parse cache must not answer.
        const QString text = qelt::bench::replyProse(50'000, round);
        QElapsedTimer timer;
        timer.start();
        {
            qelt::AssistantMarkdownContent view(theme.store, text, &qelt::ThemePalette::assistantText, false);
            view.resize(kWidth, 100);
            sink += view.heightForWidth(kWidth);
        }
        const double projectMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        {
            QLabel label;
            label.setWordWrap(true);
            label.setTextFormat(Qt::PlainText);
            label.setText(text);
            label.resize(kWidth, 100);
            sink += label.heightForWidth(kWidth);
        }
        const double baselineMs = double(timer.nsecsElapsed()) / 1e6;
        if (round > 0) { // the first round warms fonts and caches up
            project.push_back(projectMs);
            baseline.push_back(baselineMs);
        }
    }
    (void)sink;
    const double p = qelt::bench::median(project);
    const double b = qelt::bench::median(baseline);
    const bool met = p <= kTargetMs;
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f   target <= %5.1f ms   %s\n",
                "formatted layout of a finished 50 KB reply", p, b, b > 0 ? p / b : 0.0, kTargetMs, met ? "ok" : "MISSED");
    return met;
});

constexpr int kLongRunRounds = 5;
constexpr double kLongRunTargetRatio = 2.0;

// Letters and digits only: no place to break between them.
QString hexRun(qsizetype size, int seed)
{
    QString run;
    run.reserve(size);
    for (qsizetype i = 0; i < size; ++i)
        run.append(QLatin1Char("0123456789abcdef"[(i * 7 + i / 5 + seed) % 16]));
    return run;
}

int layOutAnywhere(const QString &text, int width)
{
    QTextLayout layout(text, qelt::QELTTheme::bodyFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return int(y);
}

const qelt::bench::Register longRun("formatted/long-run-200k", [] {
    qelt::test::ThemeFixture theme;
    std::vector<double> project;
    std::vector<double> baseline;
    int sink = 0;
    for (int round = 0; round <= kLongRunRounds; ++round) {
        const QString text = QStringLiteral("key ") + hexRun(200'000, round) + QStringLiteral(" end");
        QElapsedTimer timer;
        timer.start();
        {
            qelt::AssistantMarkdownContent view(theme.store, text, &qelt::ThemePalette::assistantText, false);
            view.resize(kWidth, 100);
            sink += view.heightForWidth(kWidth);
        }
        const double projectMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        sink += layOutAnywhere(text, kWidth);
        const double baselineMs = double(timer.nsecsElapsed()) / 1e6;
        if (round > 0) {
            project.push_back(projectMs);
            baseline.push_back(baselineMs);
        }
    }
    (void)sink;
    return qelt::bench::reportRatio("formatted layout of a 200 KB run without white space", "ms",
                                    qelt::bench::median(project), qelt::bench::median(baseline), kLongRunTargetRatio);
});

} // namespace
