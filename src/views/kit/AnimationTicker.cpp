#include "views/kit/AnimationTicker.h"

#include <QEvent>
#include <QWidget>

namespace qelt {

AnimationTicker &AnimationTicker::shared()
{
    static AnimationTicker *ticker = new AnimationTicker; // lives as long as the process
    return *ticker;
}

AnimationTicker::AnimationTicker()
{
    m_clock.start();
    // A precise timer never fires early, so the rate stays at or below 30.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kFrameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        emit tick();
        for (QWidget *widget : std::as_const(m_visible))
            widget->update();
    });
}

void AnimationTicker::attach(QWidget *widget)
{
    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, [this, widget] { setVisible(widget, false); });
    setVisible(widget, widget->isVisible());
}

double AnimationTicker::now() const
{
    if (m_fixedNow)
        return *m_fixedNow;
    return double(m_clock.nsecsElapsed()) / 1e9;
}

void AnimationTicker::setNowForTesting(std::optional<double> seconds)
{
    m_fixedNow = seconds;
}

bool AnimationTicker::eventFilter(QObject *watched, QEvent *event)
{
    // Show and Hide also arrive when an ancestor is shown or hidden.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        setVisible(static_cast<QWidget *>(watched), event->type() == QEvent::Show);
    return false;
}

void AnimationTicker::setVisible(QWidget *widget, bool visible)
{
    if (visible)
        m_visible.insert(widget);
    else
        m_visible.remove(widget);
    if (m_visible.isEmpty())
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

} // namespace qelt
