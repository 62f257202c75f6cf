#include "views/chat/transcript/RefreshPacer.h"

#include <QElapsedTimer>
#include <QTimer>

namespace qelt {

RefreshPacer::RefreshPacer(int intervalMs, std::function<void()> apply, QObject *parent)
    : QObject(parent), m_intervalMs(intervalMs), m_apply(std::move(apply)), m_wait(new QTimer(this))
{
    m_wait->setSingleShot(true);
    m_wait->setTimerType(Qt::PreciseTimer);
    connect(m_wait, &QTimer::timeout, this, &RefreshPacer::applyNow);
    setClock([] {
        static QElapsedTimer steady = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return steady.elapsed();
    });
}

void RefreshPacer::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void RefreshPacer::request(bool paced)
{
    if (!paced || !m_appliedOnce) {
        applyNow();
        return;
    }
    const qint64 since = m_clock() - m_lastApplied;
    if (since >= m_intervalMs) {
        applyNow();
        return;
    }
    if (!m_wait->isActive())
        m_wait->start(int(m_intervalMs - since));
}

bool RefreshPacer::isWaiting() const
{
    return m_wait->isActive();
}

void RefreshPacer::applyNow()
{
    m_wait->stop();
    m_lastApplied = m_clock();
    m_appliedOnce = true;
    ++m_applied;
    m_apply();
}

} // namespace qelt
