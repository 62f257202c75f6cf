#pragma once

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qelt::bench {

// One step of a list screen as the person meets it: what the step changes
// (a keystroke, a model arriving), the list's layout and a paint of the rows
// in sight. What the step queued runs afterwards, outside the measurement.
template<typename Step>
double listStepMs(const Step &step, QAbstractItemView &view, QImage &canvas)
{
    QElapsedTimer timer;
    timer.start();
    step();
    view.doItemsLayout();
    view.viewport()->render(&canvas);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    return ms;
}

inline double percentile95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(std::ceil(0.95 * double(values.size()))) - 1)];
}

} // namespace qelt::bench
