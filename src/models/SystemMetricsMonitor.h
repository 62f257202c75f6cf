#pragma once

#include <QObject>

namespace qelt {

// The machine-metrics sampler the main window runs while it is shown. It
// keeps only whether it runs until the metrics strip arrives.
class SystemMetricsMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts sampling every `intervalSeconds`, replacing a running timer.
    void start(double intervalSeconds) { m_running = intervalSeconds > 0; }
    void stop() { m_running = false; }
    bool isRunning() const { return m_running; }

private:
    bool m_running = false;
};

} // namespace qelt
