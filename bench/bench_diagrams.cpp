// Ten Mermaid diagrams in one window: the time until every page is drawn, the
// longest stall of the UI thread meanwhile, what the program's own resident
// memory grew by (the pages are drawn in helper processes) and the memory of
// the whole process tree, against a bare QWebEngineView loading a trivial
// page in its own process, each in a fresh offscreen process, interleaved.
#include "BenchHarness.h"

#include "support/ThemeFixture.h"
#include "foundation/ProcessMemory.h"
#include "views/chat/diagrams/DiagramWebView.h"
#include "views/chat/diagrams/DiagramLiveViews.h"
#include "views/chat/diagrams/MermaidDiagramView.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "EventLoopStall.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kDiagrams = 10;
constexpr int kRounds = 3;
constexpr double kTargetMs = 4000;
constexpr double kTargetPssMiB = 500;
constexpr double kStallTargetMs = 100;
constexpr double kRssGrowthTargetMiB = 30;
constexpr int kGiveUpMs = 60000;

QString flowchart(int i)
{
    return QStringLiteral("flowchart LR\n  A%1[Start %1] --> B%1{Choice}\n  B%1 -->|yes| C%1[Done]\n"
                          "  B%1 -->|no| D%1[Retry %1]\n  D%1 --> A%1")
        .arg(i);
}

// PSS, in KiB, of this process (unless `withSelf` is false) and every process below it.
qint64 treePssKiB(bool withSelf = true)
{
    QHash<qint64, QList<qint64>> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name may hold blanks: the fields after it follow ")".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        children[fields.value(1).toLongLong()].append(pid);
    }
    qint64 total = 0;
    QList<qint64> pending{qint64(getpid())};
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        pending += children.value(pid);
        if (!withSelf && pid == qint64(getpid()))
            continue;
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &row : rollup.readAll().split('\n')) {
            if (row.startsWith("Pss:"))
                total += row.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return total;
}

qint64 ownRssKiB()
{
    return qelt::residentBytes(getpid()).value_or(0) / 1024;
}

// Prints "figures <ms> <pss KiB> <stall ms> <own RSS growth KiB>" once everything is drawn.
void printFigures(double ms, double stall, qint64 rssBeforeKiB)
{
    // Let the renderer settle after the last report before counting memory.
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("figures %.3f %lld %.3f %lld\n", ms, treePssKiB(), stall, ownRssKiB() - rssBeforeKiB);
    std::fflush(stdout);
}

std::optional<double> project(const QStringList &)
{
    qelt::test::ThemeFixture theme;
    QScrollArea window;
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    int reported = 0;
    bool failed = false;
    for (int i = 0; i < kDiagrams; ++i) {
        auto *view = new qelt::MermaidDiagramView(theme.store, flowchart(i));
        QObject::connect(view->webView(), &qelt::DiagramWebView::pictureChanged, view,
                         [&reported, counted = std::make_shared<bool>(false)] {
                             if (!*counted)
                                 ++reported;
                             *counted = true;
                         });
        QObject::connect(view->webView(), &qelt::DiagramWebView::errorTextChanged, view,
                         [&failed](const QString &text) { failed = failed || !text.isEmpty(); });
        layout->addWidget(view);
    }
    window.setWidget(column);
    window.setWidgetResizable(true);
    // Tall enough that all ten lie within a screen of what is visible: only
    // those are drawn.
    window.resize(800, 1400);
    const qint64 rssBefore = ownRssKiB();
    QElapsedTimer timer;
    timer.start();
    window.show();
    const double stall = qelt::bench::largestStall([&] { return reported == kDiagrams || failed; },
                                                   std::chrono::milliseconds(kGiveUpMs));
    if (reported != kDiagrams || failed)
        return std::nullopt;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    printFigures(ms, stall, rssBefore);
    return ms;
}

std::optional<double> baseline(const QStringList &)
{
    QWebEngineView view;
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&loaded](bool ok) { loaded = ok; });
    view.resize(800, 900);
    const qint64 rssBefore = ownRssKiB();
    QElapsedTimer timer;
    timer.start();
    view.show();
    view.setHtml(QStringLiteral("<html><body><p>hello</p></body></html>"));
    const double stall = qelt::bench::largestStall([&] { return loaded; }, std::chrono::milliseconds(kGiveUpMs));
    if (!loaded)
        return std::nullopt;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    printFigures(ms, stall, rssBefore);
    return ms;
}

const qelt::bench::RegisterChild projectChild("gui-diagrams-project", project);
const qelt::bench::RegisterChild baselineChild("gui-diagrams-baseline", baseline);

struct Figures
{
    double ms;
    double pssMiB;
    double stallMs = 0;
    double rssGrowthMiB = 0;
};

// A child's figures, from its line that starts with `tag`.
std::optional<Figures> runChild(const char *name, const QByteArray &tag = QByteArrayLiteral("figures"))
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::fromLatin1(name)});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.value(0) == tag && fields.size() == 3)
            return Figures{fields[1].toDouble(), fields[2].toDouble() / 1024.0};
        if (fields.value(0) == tag && fields.size() == 5)
            return Figures{fields[1].toDouble(), fields[2].toDouble() / 1024.0, fields[3].toDouble(),
                           fields[4].toDouble() / 1024.0};
    }
    return std::nullopt;
}

bool diagrams()
{
    std::vector<double> projectMs, baselineMs, projectPss, baselinePss, projectStall, baselineStall, projectRss,
        baselineRss;
    for (int round = 0; round < kRounds; ++round) {
        const auto bare = runChild("gui-diagrams-baseline");
        const auto ours = runChild("gui-diagrams-project");
        if (!bare || !ours) {
            std::printf("diagrams: a child failed (%s)\n", bare ? "project" : "baseline");
            return false;
        }
        baselineMs.push_back(bare->ms);
        baselinePss.push_back(bare->pssMiB);
        projectMs.push_back(ours->ms);
        projectPss.push_back(ours->pssMiB);
        projectStall.push_back(ours->stallMs);
        baselineStall.push_back(bare->stallMs);
        projectRss.push_back(ours->rssGrowthMiB);
        baselineRss.push_back(bare->rssGrowthMiB);
    }
    const double ms = qelt::bench::median(projectMs);
    const double pss = qelt::bench::median(projectPss);
    const double stall = qelt::bench::median(projectStall);
    const double rss = qelt::bench::median(projectRss);
    std::printf("%-58s %9.2f ms    baseline %9.2f ms    ratio %5.2f   target <= %6.0f ms    %s\n",
                "diagrams: ten Mermaid diagrams reported (cold start)", ms, qelt::bench::median(baselineMs),
                ms / qelt::bench::median(baselineMs), kTargetMs, ms <= kTargetMs ? "ok" : "MISSED");
    std::printf("%-58s %9.1f MiB   baseline %9.1f MiB   ratio %5.2f   target <= %6.0f MiB   %s\n",
                "diagrams: PSS of the process tree", pss, qelt::bench::median(baselinePss),
                pss / qelt::bench::median(baselinePss), kTargetPssMiB, pss <= kTargetPssMiB ? "ok" : "MISSED");
    std::printf("%-58s %9.2f ms    baseline %9.2f ms    ratio %5.2f   target <= %6.0f ms    %s\n",
                "diagrams: longest UI stall while they draw", stall, qelt::bench::median(baselineStall),
                stall / std::max(1.0, qelt::bench::median(baselineStall)), kStallTargetMs,
                stall <= kStallTargetMs ? "ok" : "MISSED");
    std::printf("%-58s %9.1f MiB   baseline %9.1f MiB   ratio %5.2f   target <= %6.0f MiB   %s\n",
                "diagrams: the program's own RSS growth", rss, qelt::bench::median(baselineRss),
                rss / std::max(1.0, qelt::bench::median(baselineRss)), kRssGrowthTargetMiB,
                rss <= kRssGrowthTargetMiB ? "ok" : "MISSED");
    return ms <= kTargetMs && pss <= kTargetPssMiB && stall <= kStallTargetMs && rss <= kRssGrowthTargetMiB;
}

const qelt::bench::Register registered("diagrams", diagrams);

// A reply of 300 Mermaid fences in a transcript-sized scroll area: the
// longest stall of the UI thread from taking the reply in until the diagrams
// near the screen are drawn, and the program's RSS plus its helpers' PSS
// then; against bare Qt showing the same 300 sources as plain labels.
constexpr int kFences = 300;
constexpr double kFenceStallTargetMs = 100;
constexpr double kFenceMemoryTargetMiB = 300;

QString fenceReply()
{
    QString reply = QStringLiteral("Three hundred small diagrams:\n\n");
    for (int i = 0; i < kFences; ++i)
        reply += QStringLiteral("```mermaid\ngraph LR\n  A%1 --> B%1\n```\n\n").arg(i);
    return reply;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Prints "fences <stall ms> <own RSS + helpers' PSS KiB>".
std::optional<double> fences(bool project)
{
    qelt::test::ThemeFixture theme;
    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(800, 900);
    window.show();
    settle(500);
    int reported = 0;
    bool taken = false;
    QTimer::singleShot(0, [&] {
        QWidget *content = nullptr;
        if (project) {
            content = new qelt::AssistantMarkdownContent(theme.store, fenceReply(), &qelt::ThemePalette::assistantText, false);
            for (auto *view : content->findChildren<qelt::MermaidDiagramView *>())
                QObject::connect(view->webView(), &qelt::DiagramWebView::pictureChanged, view,
                                 [&reported, counted = std::make_shared<bool>(false)] {
                                     if (!std::exchange(*counted, true))
                                         ++reported;
                                 });
        } else {
            content = new QWidget;
            auto *column = new QVBoxLayout(content);
            for (int i = 0; i < kFences; ++i)
                column->addWidget(new QLabel(QStringLiteral("graph LR\n  A%1 --> B%1").arg(i)));
        }
        window.setWidget(content);
        taken = true;
    });
    const auto done = [&] {
        if (!taken)
            return false;
        const int live = qelt::DiagramLiveViews::shared().liveCount();
        return !project || (live > 0 && reported >= live);
    };
    const double stall = qelt::bench::largestStall(done, std::chrono::milliseconds(kGiveUpMs));
    if (!done())
        return std::nullopt;
    settle(1000);
    std::printf("fences %.3f %lld\n", stall, ownRssKiB() + treePssKiB(false));
    std::fflush(stdout);
    return stall;
}

const qelt::bench::RegisterChild fencesProjectChild("gui-fences-project", [](const QStringList &) { return fences(true); });
const qelt::bench::RegisterChild fencesBaselineChild("gui-fences-baseline", [](const QStringList &) { return fences(false); });

bool manyFences()
{
    std::vector<double> projectStall, baselineStall, projectMiB, baselineMiB;
    for (int round = 0; round < kRounds; ++round) {
        const auto bare = runChild("gui-fences-baseline", "fences");
        const auto ours = runChild("gui-fences-project", "fences");
        if (!bare || !ours) {
            std::printf("fences: a child failed (%s)\n", bare ? "project" : "baseline");
            return false;
        }
        baselineStall.push_back(bare->ms);
        baselineMiB.push_back(bare->pssMiB);
        projectStall.push_back(ours->ms);
        projectMiB.push_back(ours->pssMiB);
    }
    const double stall = qelt::bench::median(projectStall);
    const double grown = qelt::bench::median(projectMiB);
    std::printf("%-58s %9.2f ms    baseline %9.2f ms    ratio %5.2f   target <= %6.0f ms    %s\n",
                "fences: longest UI stall, 300 Mermaid fences", stall, qelt::bench::median(baselineStall),
                stall / std::max(1.0, qelt::bench::median(baselineStall)), kFenceStallTargetMs,
                stall <= kFenceStallTargetMs ? "ok" : "MISSED");
    std::printf("%-58s %9.1f MiB   baseline %9.1f MiB   ratio %5.2f   target <= %6.0f MiB   %s\n",
                "fences: own RSS + helpers' PSS", grown, qelt::bench::median(baselineMiB),
                grown / std::max(1.0, qelt::bench::median(baselineMiB)), kFenceMemoryTargetMiB,
                grown <= kFenceMemoryTargetMiB ? "ok" : "MISSED");
    return stall <= kFenceStallTargetMs && grown <= kFenceMemoryTargetMiB;
}

const qelt::bench::Register registeredFences("diagram-fences", manyFences);

} // namespace
