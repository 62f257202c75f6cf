#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace qelt::bench {

// Runs the event loop until `done` (at most `limit`) beside a 5-ms timer;
// the longest gap between two of its ticks, less the 5 ms.
inline double largestStall(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double worst = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, double(now - last) / 1e6 - 5);
        last = now;
        if (done() || clock.elapsed() > limit.count())
            loop.quit();
    });
    ticker.start(5);
    loop.exec();
    return std::max(0.0, worst);
}

} // namespace qelt::bench
