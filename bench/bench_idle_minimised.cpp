#include "BenchHarness.h"

#include "support/gui/AppFixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kRounds = 3;
constexpr int kRoundMs = 10000; // 30 s minimised on each side in all
constexpr int kSettleMs = 10000;
constexpr double kTargetRatio = 1.2;
const QSize kWindow(1280, 800);

// The main thread's voluntary context switches: each is a sleep in the
// event loop that something woke.
qint64 mainThreadSwitches()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

// Timer events delivered on the main thread.
struct TimerEvents : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
    qint64 count = 0;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures
{
    qint64 wakeUps = 0;
    qint64 timerEvents = 0;
};

// Shows `window`, minimises it and counts for `ms`; then hides it again.
Figures minimisedFor(QWidget &window, int ms)
{
    window.showNormal();
    runFor(500);
    window.showMinimized();
    runFor(300);
    TimerEvents timers;
    QCoreApplication::instance()->installEventFilter(&timers);
    const qint64 before = mainThreadSwitches();
    runFor(ms);
    const qint64 after = mainThreadSwitches();
    QCoreApplication::instance()->removeEventFilter(&timers);
    window.hide();
    runFor(100);
    return {after - before, timers.count};
}

// The main window minimised for 30 s against a bare QMainWindow with one
// label minimised the same way, in turns, both offscreen in this process.
bool idleMinimised()
{
    // Health checks are left out: the poll, and the deadline of the check
    // each showing of the window starts (the window is hidden and shown
    // again between the turns, which a user's restore does not do).
    qelt::test::AppFixture app([](qelt::test::AppStateHarness &harness) {
        harness.healthPollInterval = std::chrono::hours(1);
        harness.healthCheckTimeout = std::chrono::hours(1);
    });
    if (!app.show()) {
        std::printf("the main window did not show\n");
        return false;
    }
    // The start-up work settles first.
    runFor(kSettleMs);
    app.window().hide();
    QMainWindow bare;
    auto *label = new QLabel(QStringLiteral("QELT"), &bare);
    label->setAlignment(Qt::AlignCenter);
    bare.setCentralWidget(label);
    bare.resize(kWindow);

    Figures totals[2];
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (turn + round) % 2;
            const Figures figures = minimisedFor(which == 0 ? static_cast<QWidget &>(app.window()) : bare, kRoundMs);
            totals[which].wakeUps += figures.wakeUps;
            totals[which].timerEvents += figures.timerEvents;
        }
    }
    const double ours = double(totals[0].wakeUps);
    const double baseline = double(totals[1].wakeUps);
    const bool met = ours <= kTargetRatio * baseline + 1e-9;
    // A baseline that never woke leaves no ratio: then none may wake.
    char ratio[16] = "-";
    if (baseline > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", ours / baseline);
    std::printf("%-58s %9.0f      baseline %9.0f      ratio %5s   target <= %4.2f   %s\n",
                "main-thread wake-ups over 30 s minimised", ours, baseline, ratio, kTargetRatio, met ? "ok" : "MISSED");
    std::printf("%-58s %9lld      baseline %9lld\n", "  timer events", qlonglong(totals[0].timerEvents),
                qlonglong(totals[1].timerEvents));
    return met;
}

const qelt::bench::Register registered("idle-minimised", idleMinimised, qelt::bench::Register::onDemand);

} // namespace
