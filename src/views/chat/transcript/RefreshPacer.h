#pragma once

#include <QObject>

#include <functional>

class QTimer;

namespace qelt {

// Applies changes at once, or, while paced, at most once per interval: a
// request within the interval waits for its end and joins any that follow.
class RefreshPacer final : public QObject
{
    Q_OBJECT

public:
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    RefreshPacer(int intervalMs, std::function<void()> apply, QObject *parent = nullptr);

    void setClock(Clock clock);
    void setIntervalMs(int intervalMs) { m_intervalMs = intervalMs; }
    int intervalMs() const { return m_intervalMs; }

    // `paced` false applies now (and drops any wait).
    void request(bool paced);
    bool isWaiting() const;
    int appliedCount() const { return m_applied; }

private:
    void applyNow();

    int m_intervalMs;
    std::function<void()> m_apply;
    Clock m_clock;
    QTimer *m_wait;
    qint64 m_lastApplied = 0;
    bool m_appliedOnce = false;
    int m_applied = 0;
};

} // namespace qelt
