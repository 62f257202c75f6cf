#pragma once

#include "services/HelperPool.h"

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qelt {

// One diagram page to draw: its kind, source and colours, at a width in
// logical pixels and a device pixel ratio.
struct DiagramRenderRequest
{
    bool mermaid = true;
    QString source;
    bool dark = true;
    int width = 0;
    double devicePixelRatio = 1;
};

struct DiagramRenderResult
{
    // unanswered: quiet past its page time without working; it keeps its
    // height and shows neither picture nor error.
    enum class Outcome { drawn, loadFailed, tooComplex, rendererStopped, unanswered };
    Outcome outcome = Outcome::drawn;
    // What the page last reported; 0 when it reported no height.
    double height = 0;
    // Empty while the page reported no error.
    QString errorText;
    // The page at its reported height; null unless drawn.
    QImage image;
};

// Draws diagram pages in helper processes of qelt-diagram, never in this
// one, and hands back pictures of them. Each helper runs one page at a time
// under limits it sets itself (no network, ends with this process) and the
// memory bound it is given for its renderer; a page whose helper has spent
// the page time of processor time on it ends with its helper. A page stopped either way is refused for the
// rest of the run; a helper that ends under a page fails only that page,
// and the next page starts a new one. A page that stays quiet without
// working frees its helper at its page time. A second helper starts while
// the first has been on one page for a while, so a costly page never holds
// up every other, or at once when pages queue while the first is starting. Each helper leads its own process group, and a helper
// given up on (or quitting) ends with its whole group at once, its page
// folders removed. Pictures drawn are kept, bounded in bytes, so a page seen
// again is shown without drawing it again. Quitting kills the helpers
// without waiting for them.
class DiagramRenderer final : public QObject
{
public:
    using Done = std::function<void(const DiagramRenderResult &)>;

    struct Limits
    {
        int helpers = 2;
        // Processor time of the helper's processes per page.
        std::chrono::milliseconds pageTime{10000};
        qint64 rendererMemory = qint64(1) << 30;
        // How long the one helper works on a page before a second starts.
        std::chrono::milliseconds secondHelperAfter{1000};
        // The pictures kept, in bytes.
        qsizetype keptPictureBytes = qsizetype(48) << 20;
    };

    static DiagramRenderer &shared();

    // `qelt-diagram` beside this program, unless $QELT_DIAGRAM_HELPER names another.
    static QString program();

    // Tests set smaller bounds.
    void setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    // Queues the page for `owner`, in place of any page it queued before;
    // `done` runs later on this thread, and never once `owner` is gone.
    void request(QObject *owner, const DiagramRenderRequest &request, Done done);
    // `owner` wants no page now: its queued page goes and the answer to a
    // page being drawn is dropped.
    void cancel(QObject *owner);
    // A page stopped once by its budget: it stays refused.
    bool refused(bool mermaid, const QString &source) const;
    // The picture kept for this page, when one was drawn.
    std::optional<DiagramRenderResult> kept(const DiagramRenderRequest &request) const;
    void forgetPictures() { m_kept.clear(); }
    // A diagram is shown: a helper starts (and warms) now, before its page
    // is asked for.
    void warm();

    // Pages queued or being drawn, and those being drawn.
    int pending() const;
    int drawing() const;
    QList<qint64> helperProcessIds() const { return m_pool.processIds(); }
    // Helpers whose engine is up and warm.
    int readyHelpers() const { return m_pool.readyCount(); }
    quint64 helpersStarted() const { return m_pool.started(); }
    // Pages handed to a helper so far.
    quint64 pagesAsked() const { return m_pool.jobsGiven(); }
    // Kills every helper at once and empties the queue; nothing is answered.
    void stopAll();

private:
    explicit DiagramRenderer(QObject *parent = nullptr);

    struct Job : HelperPool::Job
    {
        bool wanted() const override { return !owner.isNull(); }
        QPointer<QObject> owner;
        DiagramRenderRequest page;
        Done done;
        bool dropped = false;
        // The processor time of its helper's processes when it began.
        std::chrono::milliseconds cpuAtStart{0};
    };

    bool wantsAnotherHelper() const;
    void retireExtraHelpers();
    void readFrom(HelperPool::Helper &helper);
    void retire(HelperPool::Helper &helper, DiagramRenderResult::Outcome outcome);
    // After a helper ended holding `job` (or none).
    void ended(const HelperPool::JobPtr &job, bool wasReady, DiagramRenderResult::Outcome outcome);
    void pastTime(HelperPool::Helper &helper);
    void finish(const HelperPool::JobPtr &job, const DiagramRenderResult &result);
    void refuse(const DiagramRenderRequest &request);

    Limits m_limits;
    HelperPool m_pool;
    QSet<QByteArray> m_refused;
    QCache<QByteArray, DiagramRenderResult> m_kept;
    QTimer m_recheck;
    // Helpers that ended before they were ready, one after another.
    int m_failedStarts = 0;
    // The last helper ended before it was ready: no warming until one is.
    bool m_startFailed = false;
};

} // namespace qelt
