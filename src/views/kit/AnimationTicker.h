#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <optional>

class QWidget;

namespace qelt {

// One clock and one timer for every animated mark, so spinners on screen
// turn in step. It ticks at most 30 times a second and only while some
// attached widget is visible.
class AnimationTicker : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFrameIntervalMs = 34;

    static AnimationTicker &shared();

    // Repaints `widget` on every tick while it is visible; forgets it when
    // it is destroyed.
    void attach(QWidget *widget);

    // Seconds on a steady clock (a step of the wall clock never shows),
    // or the time set for tests.
    double now() const;
    void setNowForTesting(std::optional<double> seconds);

    bool isRunning() const { return m_timer.isActive(); }

signals:
    void tick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AnimationTicker();
    void setVisible(QWidget *widget, bool visible);

    QTimer m_timer;
    QElapsedTimer m_clock;
    QSet<QWidget *> m_visible;
    std::optional<double> m_fixedNow;
};

} // namespace qelt
