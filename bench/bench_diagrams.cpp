// Ten Mermaid diagrams in one window: the time until every page is drawn, the
// longest stall of the UI thread meanwhile, what the program's own resident
// memory grew by (the pages are drawn in helper processes) and the memory of
// the whole process tree, against a bare QWebEngineView loading a trivial
// page in its own process, each in a fresh offscreen process, interleaved.
#include "BenchHarness.h"

#include "support/BusyCores.h"
#include "support/PictureRows.h"
#include "support/ThemeFixture.h"
#include "foundation/ProcessMemory.h"
#include "views/chat/diagrams/DiagramRenderer.h"
#include "views/chat/diagrams/DiagramPictureView.h"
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
#include <QScrollBar>
#include <QWebEngineView>

#include <memory>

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
        QObject::connect(view->webView(), &qelt::DiagramPictureView::pictureChanged, view,
                         [&reported, counted = std::make_shared<bool>(false)] {
                             if (!*counted)
                                 ++reported;
                             *counted = true;
                         });
        QObject::connect(view->webView(), &qelt::DiagramPictureView::errorTextChanged, view,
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

// A child's figures, from its line that starts with `tag`; a line of three
// fields whose second is a count (not KiB) is read back as pssMiB * 1024.
std::optional<Figures> runChild(const char *name, const QByteArray &tag = QByteArrayLiteral("figures"))
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::fromLatin1(name)});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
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
                QObject::connect(view->webView(), &qelt::DiagramPictureView::pictureChanged, view,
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

// One chat with one Mermaid diagram opened while the helper is already warm
// (as once the app has shown a chat with a diagram): the time from showing
// it to its picture; against a warm bare QWebEngineView loading a trivial
// page. Then the same chat closed and opened again: nothing drawn anew.
constexpr double kWarmTargetMs = 1000;

bool waitFor(const std::function<bool()> &done, int giveUpMs = kGiveUpMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < giveUpMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Prints "warm <ms> <pages asked on reopening>".
std::optional<double> warmChat(bool project)
{
    qelt::test::ThemeFixture theme;
    if (!project) {
        QWebEngineView view;
        bool loaded = false;
        QObject::connect(&view, &QWebEngineView::loadFinished, [&loaded](bool ok) { loaded = ok; });
        view.resize(800, 600);
        view.show();
        view.setHtml(QStringLiteral("<html><body><p>warm</p></body></html>"));
        if (!waitFor([&] { return loaded; }))
            return std::nullopt;
        loaded = false;
        QElapsedTimer timer;
        timer.start();
        view.setHtml(QStringLiteral("<html><body><p>hello</p></body></html>"));
        if (!waitFor([&] { return loaded; }))
            return std::nullopt;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        std::printf("warm %.3f 0\n", ms);
        std::fflush(stdout);
        return ms;
    }
    qelt::DiagramRenderer &renderer = qelt::DiagramRenderer::shared();
    renderer.warm();
    if (!waitFor([&] { return renderer.readyHelpers() > 0; }))
        return std::nullopt;
    const auto open = [&](double &ms) {
        auto window = std::make_unique<QScrollArea>();
        auto *view = new qelt::MermaidDiagramView(theme.store, flowchart(7));
        window->setWidget(view);
        window->setWidgetResizable(true);
        window->resize(800, 900);
        QElapsedTimer timer;
        timer.start();
        window->show();
        const bool drawn = waitFor([&] { return !view->webView()->picture().isNull(); });
        ms = double(timer.nsecsElapsed()) / 1e6;
        return drawn;
    };
    double ms = 0, again = 0;
    if (!open(ms))
        return std::nullopt;
    const quint64 asked = renderer.pagesAsked();
    if (!open(again))
        return std::nullopt;
    std::printf("warm %.3f %llu\n", ms, static_cast<unsigned long long>(renderer.pagesAsked() - asked));
    std::fflush(stdout);
    return ms;
}

const qelt::bench::RegisterChild warmProjectChild("gui-warm-project", [](const QStringList &) { return warmChat(true); });
const qelt::bench::RegisterChild warmBaselineChild("gui-warm-baseline", [](const QStringList &) { return warmChat(false); });

bool warmChatBench()
{
    std::vector<double> projectMs, baselineMs, reasked;
    for (int round = 0; round < kRounds; ++round) {
        const auto bare = runChild("gui-warm-baseline", "warm");
        const auto ours = runChild("gui-warm-project", "warm");
        if (!bare || !ours) {
            std::printf("warm chat: a child failed (%s)\n", bare ? "project" : "baseline");
            return false;
        }
        baselineMs.push_back(bare->ms);
        projectMs.push_back(ours->ms);
        reasked.push_back(ours->pssMiB * 1024.0);
    }
    const double ms = qelt::bench::median(projectMs);
    const double again = *std::max_element(reasked.begin(), reasked.end());
    std::printf("%-58s %9.2f ms    baseline %9.2f ms    ratio %5.2f   target <= %6.0f ms    %s\n",
                "warm helper: one diagram chat opened, drawn", ms, qelt::bench::median(baselineMs),
                ms / qelt::bench::median(baselineMs), kWarmTargetMs, ms <= kWarmTargetMs ? "ok" : "MISSED");
    std::printf("%-58s %9.0f        baseline %9.0f        target == 0           %s\n",
                "warm helper: pages drawn again when reopened", again, 0.0, again == 0 ? "ok" : "MISSED");
    return ms <= kWarmTargetMs && again == 0;
}

const qelt::bench::Register registeredWarm("diagram-warm-chat", warmChatBench);

// Forty diagrams in a transcript-sized window: drawn near the top, scrolled
// to the end and drawn there, then scrolled back: how many pages are asked
// for again, and the time until the top ones show their pictures; against
// the same forty sources as labels scrolled back.
constexpr int kScrollDiagrams = 40;

// Prints "scroll <ms back> <pages asked on the way back>".
std::optional<double> scrollBack(bool project)
{
    qelt::test::ThemeFixture theme;
    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(800, 900);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    std::vector<qelt::MermaidDiagramView *> views;
    for (int i = 0; i < kScrollDiagrams; ++i) {
        if (project) {
            views.push_back(new qelt::MermaidDiagramView(theme.store, flowchart(i)));
            column->addWidget(views.back());
        } else {
            column->addWidget(new QLabel(flowchart(i)));
        }
    }
    window.setWidget(content);
    window.show();
    const auto shownDrawn = [&] {
        if (!project)
            return true;
        for (auto *view : views) {
            if (!view->visibleRegion().isEmpty() && view->webView()->picture().isNull())
                return false;
        }
        return true;
    };
    // Every page asked for near the screen drawn before it scrolls away: the
    // way back counts only pages drawn once already.
    const auto allDrawn = [&] { return shownDrawn() && (!project || qelt::DiagramRenderer::shared().pending() == 0); };
    settle(200);
    if (!waitFor(allDrawn))
        return std::nullopt;
    window.verticalScrollBar()->setValue(window.verticalScrollBar()->maximum());
    settle(200);
    if (!waitFor(allDrawn))
        return std::nullopt;
    const quint64 asked = qelt::DiagramRenderer::shared().pagesAsked();
    QElapsedTimer timer;
    timer.start();
    window.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    if (!waitFor(shownDrawn))
        return std::nullopt;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    settle(500);
    std::printf("scroll %.3f %llu\n", ms,
                static_cast<unsigned long long>(qelt::DiagramRenderer::shared().pagesAsked() - asked));
    std::fflush(stdout);
    return ms;
}

const qelt::bench::RegisterChild scrollProjectChild("gui-scroll-project", [](const QStringList &) { return scrollBack(true); });
const qelt::bench::RegisterChild scrollBaselineChild("gui-scroll-baseline", [](const QStringList &) { return scrollBack(false); });

bool scrollBackBench()
{
    std::vector<double> projectMs, baselineMs, reasked;
    for (int round = 0; round < kRounds; ++round) {
        const auto bare = runChild("gui-scroll-baseline", "scroll");
        const auto ours = runChild("gui-scroll-project", "scroll");
        if (!bare || !ours) {
            std::printf("scroll back: a child failed (%s)\n", bare ? "project" : "baseline");
            return false;
        }
        baselineMs.push_back(bare->ms);
        projectMs.push_back(ours->ms);
        reasked.push_back(ours->pssMiB * 1024.0);
    }
    const double again = *std::max_element(reasked.begin(), reasked.end());
    std::printf("%-58s %9.2f ms    baseline %9.2f ms    ratio %5.2f\n", "scroll back: drawn diagrams shown again",
                qelt::bench::median(projectMs), qelt::bench::median(baselineMs),
                qelt::bench::median(projectMs) / std::max(0.01, qelt::bench::median(baselineMs)));
    std::printf("%-58s %9.0f        baseline %9.0f        target == 0           %s\n",
                "scroll back: pages drawn again", again, 0.0, again == 0 ? "ok" : "MISSED");
    return again == 0;
}

const qelt::bench::Register registeredScroll("diagram-scroll-back", scrollBackBench);

// A hundred flowcharts drawn while four processes keep cores busy: how many
// pictures are cut (their drawing ends well above their reported height);
// against a bare QWebEngineView drawing a trivial page and grabbed as many
// times under the same load.
constexpr int kBusyFlowcharts = 100;

QString tallFlowchart(int i)
{
    return QStringLiteral("flowchart TD\n  A%1[Start %1] --> B%1[Read]\n  B%1 --> C%1{Check}\n"
                          "  C%1 -->|yes| D%1[Write]\n  C%1 -->|no| B%1\n  D%1 --> E%1[End %1]")
        .arg(i);
}

// Prints "busy <ms> <cut pictures>".
std::optional<double> busyFlowcharts(bool project)
{
    qelt::test::BusyCores busy(4);
    QElapsedTimer timer;
    if (!project) {
        QWebEngineView view;
        bool loaded = false;
        QObject::connect(&view, &QWebEngineView::loadFinished, [&loaded](bool ok) { loaded = ok; });
        view.resize(500, 300);
        view.show();
        timer.start();
        for (int i = 0; i < kBusyFlowcharts; ++i) {
            loaded = false;
            view.setHtml(QStringLiteral("<html><body><p>%1</p></body></html>").arg(i));
            if (!waitFor([&] { return loaded; }))
                return std::nullopt;
            if (view.grab().isNull())
                return std::nullopt;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        std::printf("busy %.3f 0\n", ms);
        std::fflush(stdout);
        return ms;
    }
    qelt::DiagramRenderer &renderer = qelt::DiagramRenderer::shared();
    QObject owner;
    int answered = 0, cut = 0, failed = 0;
    timer.start();
    std::vector<std::unique_ptr<QObject>> owners;
    for (int i = 0; i < kBusyFlowcharts; ++i) {
        owners.push_back(std::make_unique<QObject>());
        renderer.request(owners.back().get(), {true, tallFlowchart(i), true, 500, 1},
                         [&](const qelt::DiagramRenderResult &result) {
                             ++answered;
                             if (result.image.isNull()) {
                                 ++failed;
                                 return;
                             }
                             if (qelt::test::lastDrawnRow(result.image, QColor(0x1a, 0x1a, 0x1a)) < result.height - 40)
                                 ++cut;
                         });
    }
    if (!waitFor([&] { return answered == kBusyFlowcharts; }, 10 * kGiveUpMs))
        return std::nullopt;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("busy %.3f %d\n", ms, cut + failed);
    std::fflush(stdout);
    return ms;
}

const qelt::bench::RegisterChild busyProjectChild("gui-busy-project", [](const QStringList &) { return busyFlowcharts(true); });
const qelt::bench::RegisterChild busyBaselineChild("gui-busy-baseline", [](const QStringList &) { return busyFlowcharts(false); });

bool busyFlowchartsBench()
{
    const auto bare = runChild("gui-busy-baseline", "busy");
    const auto ours = runChild("gui-busy-project", "busy");
    if (!bare || !ours) {
        std::printf("busy flowcharts: a child failed (%s)\n", bare ? "project" : "baseline");
        return false;
    }
    const double cut = ours->pssMiB * 1024.0;
    std::printf("%-58s %9.2f ms    baseline %9.2f ms    ratio %5.2f\n", "busy cores: 100 flowcharts drawn", ours->ms,
                bare->ms, ours->ms / std::max(0.01, bare->ms));
    std::printf("%-58s %9.0f        baseline %9.0f        target == 0           %s\n",
                "busy cores: cut or missing pictures of 100", cut, 0.0, cut == 0 ? "ok" : "MISSED");
    return cut == 0;
}

const qelt::bench::Register registeredBusy("diagram-busy-cores", busyFlowchartsBench, qelt::bench::Register::onDemand);

} // namespace
