// A finished 50 KB reply laid out in formatted mode (parse, math, inline
// Markdown, text document, height at a width), beside a word-wrapping QLabel
// laying out the same text plain.
#include "BenchHarness.h"
#include "ReplyText.h"

#include "support/ThemeFixture.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"

#include <QElapsedTimer>
#include <QLabel>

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

} // namespace
