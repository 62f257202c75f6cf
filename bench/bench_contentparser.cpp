// The reply parser and the math rewrite, each beside one QRegularExpression
// pass over the same text.
#include "BenchHarness.h"
#include "ReplyText.h"
#include "support/MathShapes.h"

#include "models/content/AssistantReadableText.h"
#include "models/content/MessageContentParser.h"

#include <QRegularExpression>

#include <cstdio>

namespace {

// A project figure and its baseline, measured in alternation.
struct Pair
{
    double project;
    double baseline;
};

Pair interleaved(int runs, const std::function<void()> &project, const std::function<void()> &baseline)
{
    project();
    baseline();
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        project();
        a.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        baseline();
        b.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return {qelt::bench::median(a), qelt::bench::median(b)};
}

bool reportAgainst(const char *name, Pair figures, double targetMs)
{
    const bool met = figures.project <= targetMs;
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f   target <= %5.1f ms   %s\n", name,
                figures.project, figures.baseline, figures.baseline > 0 ? figures.project / figures.baseline : 0.0,
                targetMs, met ? "ok" : "MISSED");
    return met;
}

// 200 KB of reply with 20 fenced blocks (Mermaid, code, ASCII art) and one
// 2 MB inline base64 image.
QString parserInput()
{
    QString text;
    const QString prose = qelt::bench::replyProse(9000);
    for (int i = 0; i < 20; ++i) {
        text += prose;
        switch (i % 3) {
        case 0: text += QStringLiteral("```mermaid\ngraph TD\n  A%1-->B%1\n  B%1-->C%1\n```\n\n").arg(i); break;
        case 1: text += QStringLiteral("```python\ndef f%1(x):\n    return x * %1\n```\n\n").arg(i); break;
        default: text += QStringLiteral("```\n+------+------+\n| in   | out  |\n+------+------+\n```\n\n"); break;
        }
        if (i == 10)
            text += QStringLiteral("![screenshot](data:image/png;base64,") + QString(2 * 1024 * 1024, u'A') +
                    QStringLiteral(")\n\n");
    }
    return text;
}

const qelt::bench::Register parse("contentparser/segments-200k", [] {
    const QString text = parserInput();
    const QRegularExpression fence(QStringLiteral("(*ANY)(?m)^[ \\t]*```([^\\n`]*)\\r?\\n([\\s\\S]*?)^[ \\t]*```[ \\t]*$"));
    qsizetype sink = 0;
    const Pair figures = interleaved(
        15, [&] { sink += qelt::MessageContentParser::segments(text).size(); },
        [&] {
            for (auto it = fence.globalMatch(text); it.hasNext();)
                sink += it.next().capturedLength(2);
        });
    (void)sink;
    return reportAgainst("parse 200 KB reply, 20 fences, 2 MB inline image", figures, 20.0);
});

const qelt::bench::Register math("contentparser/demathify-100k", [] {
    const QString text = qelt::bench::replyProse(100'000, 1);
    const QRegularExpression dollar(QStringLiteral("\\$([^\\$\\n]+?)\\$"));
    qsizetype sink = 0;
    const Pair figures = interleaved(
        15, [&] { sink += qelt::AssistantReadableText::demathify(text).size(); },
        [&] { sink += QString(text).replace(dollar, QStringLiteral("\\1")).size(); });
    (void)sink;
    return reportAgainst("demathify 100 KB of reply text", figures, 10.0);
});

// Every shape of math a reply holds, at 64 and 128 KiB: the rewrite grows
// with the text (at most 2.3 times for twice the text) and takes at most
// 100 ms at 128 KiB, beside one regular-expression pass over the same text.
const qelt::bench::Register shapesOfMath("contentparser/demathify-shapes", [] {
    const QRegularExpression dollar(QStringLiteral("\\$([^\\$\\n]+?)\\$"));
    bool met = true;
    for (const qelt::test::MathShape &shape : qelt::test::mathShapes()) {
        Pair figures[2];
        for (int k = 0; k < 2; ++k) {
            const qsizetype size = (64 << k) * 1024;
            const QString text = shape.ofSize(size);
            qsizetype sink = 0;
            figures[k] = interleaved(
                11, [&] { sink += qelt::AssistantReadableText::demathify(text).size(); },
                [&] { sink += QString(text).replace(dollar, QStringLiteral("\\1")).size(); });
            (void)sink;
        }
        const double growth = figures[0].project > 0 ? figures[1].project / figures[0].project : 0;
        const bool ok = growth <= 2.3 && figures[1].project <= 100;
        std::printf("demathify %-24s 64 KiB %8.2f ms  128 KiB %8.2f ms (baseline %6.2f ms, ratio %6.2f)  "
                    "doubling %4.2fx  target <= 2.3x, <= 100 ms   %s\n",
                    shape.name, figures[0].project, figures[1].project, figures[1].baseline,
                    figures[1].baseline > 0 ? figures[1].project / figures[1].baseline : 0.0, growth, ok ? "ok" : "MISSED");
        met = met && ok;
    }
    return met;
});

} // namespace
