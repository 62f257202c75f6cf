#pragma once

#include "views/ViewContext.h"
#include "views/shell/FlourishTimeline.h"
#include "views/shell/MotionPreference.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace qelt {

// The wordmark's sense of time: a monotonic clock and one pending wake-up.
// Owned by the wordmark, so no wake-up outlives it.
class WordmarkClock
{
public:
    virtual ~WordmarkClock() = default;
    virtual qint64 nowMs() const = 0;
    // Calls `wake` once, `ms` from now, replacing any pending wake-up.
    virtual void wakeAfter(int ms, std::function<void()> wake) = 0;
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;
};

class QtWordmarkClock final : public WordmarkClock
{
public:
    QtWordmarkClock();
    qint64 nowMs() const override { return m_elapsed.elapsed(); }
    void wakeAfter(int ms, std::function<void()> wake) override;
    void cancel() override { m_timer.stop(); }
    bool isPending() const override { return m_timer.isActive(); }

private:
    QElapsedTimer m_elapsed;
    QTimer m_timer;
    std::function<void()> m_wake;
};

// "QELT" in the toolbar's leading slot, a button that opens or closes the
// About panel. About once a minute it changes its look through one of six
// short flourishes; between them nothing runs but one pending wake-up.
class QELTTitleWordmarkView final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kFirstFlourishMs = 2500;
    static constexpr int kCycleMs = 60000;
    static constexpr int kFrameMs = 34;        // at most 30 frames a second
    static constexpr int kSparkleFrames = 24;  // sparkle positions per second
    static constexpr int kSparkleFrameMs = 42; // so at most 24 frames while they show
    static constexpr int kMinimumWidth = 52;
    static constexpr int kMinimumHeight = 18;

    struct Seams
    {
        std::unique_ptr<WordmarkClock> clock;
        std::unique_ptr<RandomSource> random;
        MotionPreference *motion = nullptr; // owned when it has no parent
    };

    explicit QELTTitleWordmarkView(const ViewContext &context, QWidget *parent = nullptr);
    QELTTitleWordmarkView(const ViewContext &context, Seams seams, QWidget *parent = nullptr);
    ~QELTTitleWordmarkView() override;

    const WordmarkState &wordmarkState() const { return m_state; }
    bool isFlourishing() const { return m_flourish.has_value(); }
    // A wake-up is pending: the next frame, or the wait for the next flourish.
    bool isTicking() const { return m_clock->isPending(); }
    // The colour of letter `index` now.
    QColor foreground(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void playRandomFlourish();
    void frame();
    void endFlourish();
    void waitForNext(int ms);
    void paintSparkles(QPainter &painter, const QPointF &centre);

    ViewContext m_context;
    std::unique_ptr<WordmarkClock> m_clock;
    std::unique_ptr<RandomSource> m_random;
    MotionPreference *m_motion;
    WordmarkState m_state;
    std::optional<FlourishTimeline> m_flourish;
    qint64 m_flourishStart = 0;
    qint64 m_nextFlourishAt = 0;
    std::optional<qint64> m_pausedWaitMs; // what was left of the wait when the window was minimised
    bool m_keyboardFocus = false; // the ring shows only for focus reached by keys
};

} // namespace qelt
