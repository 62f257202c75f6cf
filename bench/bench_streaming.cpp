#include "BenchHarness.h"
#include "TranscriptBenchData.h"

#include "models/appstate/AppState.h"
#include "support/gui/PaneFixture.h"
#include "views/ViewContext.h"
#include "views/chat/transcript/MessageBubble.h"
#include "views/chat/transcript/MessageListView.h"
#include "views/kit/Backdrop.h"
#include "views/kit/QELTLogoAvatar.h"
#include "views/sidebar/SidebarView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kTokens = 2000;
constexpr int kTickMs = 10; // 100 tokens a second
constexpr int kChunk = 250; // tokens one side takes before the other's turn
constexpr int kEarlier = 29; // the reply makes thirty
constexpr double kMaxRepaintsPerSecond = 21; // about 20
constexpr double kTargetP95Ms = 8;
const QSize kWindow(900, 700);

double percentile95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(std::ceil(0.95 * double(values.size()))) - 1)];
}

QString token(int i)
{
    QString text = QStringLiteral("word%1").arg(i);
    text += i % 60 == 59 ? QStringLiteral("\n\n") : i % 12 == 11 ? QStringLiteral("\n") : QStringLiteral(" ");
    return text;
}

// Counts events of one kind on the objects it watches.
struct Counter : QObject
{
    explicit Counter(QList<QEvent::Type> types) : types(std::move(types)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (types.contains(event->type()))
            ++count;
        return false;
    }
    QList<QEvent::Type> types;
    int count = 0;
};

// Paints of the reply itself. A paint no larger than the avatar is its
// spinner turning (the bubble is transparent, so it is painted behind it):
// counted apart, not as a repaint of the reply.
struct ReplyPaints : QObject
{
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        const auto *bubble = static_cast<qelt::MessageBubble *>(watched);
        const QWidget *avatar = bubble->avatar();
        const QRect avatarRect = avatar ? QRect(avatar->mapTo(bubble, QPoint()), avatar->size()) : QRect();
        if (static_cast<QPaintEvent *>(event)->region().subtracted(avatarRect).isEmpty())
            ++avatarOnly;
        else
            ++count;
        return false;
    }
    int count = 0;
    int avatarOnly = 0;
};

// The chat pane the transcript sits in: a background that the reply's
// spinner can paint its own square of.
struct Pane : QWidget, qelt::Backdrop
{
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), palette().window()); }
    void paintBackdrop(QPainter &painter, const QRect &rect) const override
    {
        painter.fillRect(rect, palette().window());
    }
};

// What stands left of the transcript: nothing, an empty column as wide as
// the sidebar, or the sidebar listing the streamed session and others.
enum class Side { none, emptyColumn, sidebar };
constexpr int kSidebarWidth = 260;
constexpr int kSidebarSessions = 1000;

// Sessions for the sidebar beside the streamed one: of varied length, their
// messages shared, as the state holds them after a load.
QList<qelt::ChatSession> otherSessions(int count)
{
    QList<QList<qelt::ChatMessage>> conversations;
    for (int length = 1; length <= 24; ++length)
        conversations.append(qelt::bench::benchConversation(length));
    QList<qelt::ChatSession> sessions;
    for (int i = 0; i < count; ++i) {
        qelt::ChatSession session = qelt::ChatSession::fresh();
        session.title = QStringLiteral("Earlier session %1").arg(i);
        session.messages = conversations.at(i % conversations.size());
        session.totalCostUsd = 0.0013 * (i % 17);
        sessions.append(session);
    }
    return sessions;
}

struct Project
{
    explicit Project(Side side = Side::none)
    {
        qelt::ChatSession session = qelt::ChatSession::fresh();
        session.messages = qelt::bench::benchConversation(kEarlier);
        qelt::ChatMessage reply;
        reply.role = qelt::ChatMessage::Role::assistant;
        session.messages.append(reply);
        QList<qelt::ChatSession> sessions{session};
        if (side == Side::sidebar)
            sessions += otherSessions(kSidebarSessions - 1);
        state.sessions = sessions;
        state.selectedSessionID = session.id;
        state.showIntelligencePanel = false;
        state.isSending = true;
        state.generationPhase = qelt::GenerationPhase::streaming;
        list = new qelt::MessageListView(context, QStringLiteral("qelt.message.bottom"), &window);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        if (side != Side::none) {
            QWidget *left = side == Side::sidebar ? new qelt::SidebarView(context, &window) : new QWidget(&window);
            left->setFixedWidth(kSidebarWidth);
            row->addWidget(left);
        }
        row->addWidget(list);
        window.resize(side == Side::none ? kWindow : kWindow + QSize(kSidebarWidth, 0));
        window.show();
        list->viewport()->installEventFilter(&viewportRepaints);
        QObject::connect(list, &qelt::MessageListView::updateApplied, [this] { ++applied; });
    }
    void feed(const QString &text)
    {
        state.sessions.mutate([&](QList<qelt::ChatSession> &sessions) { sessions.first().messages.last().content += text; });
    }
    // Every bubble above the reply, watched for being laid out again.
    void watchEarlier()
    {
        for (qsizetype i = 0; i < kEarlier; ++i) {
            qelt::MessageBubble *bubble = list->bubbleAt(i);
            if (bubble && !watched.contains(bubble)) {
                bubble->installEventFilter(&relayouts);
                watched.append(bubble);
            }
        }
    }

    qelt::test::PaneFixture pane;
    qelt::AppState &state = pane.state;
    qelt::ViewContext &context = pane.context;
    Pane window;
    qelt::MessageListView *list = nullptr;
    ReplyPaints repaints;
    Counter viewportRepaints{{QEvent::Paint}};
    Counter relayouts{{QEvent::Resize, QEvent::LayoutRequest}};
    QList<QPointer<qelt::MessageBubble>> watched;
    int applied = 0;
};

// Raw Qt: the same earlier texts as labels in a scroll area, and a label
// that takes every token as it comes, the area kept at its end.
struct Baseline
{
    Baseline()
    {
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setSpacing(16);
        for (const qelt::ChatMessage &message : qelt::bench::benchConversation(kEarlier)) {
            auto *label = new QLabel(qelt::ChatMessage::stripActualCostFooter(message.content));
            label->setWordWrap(true);
            layout->addWidget(label);
        }
        growing = new QLabel;
        growing->setWordWrap(true);
        layout->addWidget(growing);
        layout->addStretch(1);
        area.setWidgetResizable(true);
        area.setWidget(column);
        area.resize(kWindow);
        area.show();
        growing->installEventFilter(&repaints);
    }
    void feed(const QString &text)
    {
        shown += text;
        growing->setText(shown);
        QTimer::singleShot(0, &area, [this] { area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum()); });
    }

    QScrollArea area;
    QLabel *growing = nullptr;
    QString shown;
    Counter repaints{{QEvent::Paint}};
};

// Main-thread time spent from one tick to the next: the loop is turned by
// hand and only while it has work is the time counted.
struct Ticker
{
    void waitUntil(qint64 deadlineMs)
    {
        while (clock.elapsed() < deadlineMs) {
            QElapsedTimer busy;
            busy.start();
            QCoreApplication::processEvents();
            busyNs += busy.nsecsElapsed();
            QThread::usleep(200);
        }
    }
    double takeMs()
    {
        const double ms = double(busyNs) / 1e6;
        busyNs = 0;
        return ms;
    }
    QElapsedTimer clock;
    qint64 busyNs = 0;
};

bool streaming()
{
    Project project;
    Baseline baseline;
    Ticker ticker;
    ticker.clock.start();
    ticker.waitUntil(500);
    project.watchEarlier();
    project.list->bubbleAt(kEarlier)->installEventFilter(&project.repaints);
    ticker.takeMs();

    std::vector<double> ours;
    std::vector<double> raw;
    qint64 deadline = ticker.clock.elapsed();
    double projectSeconds = 0;
    double baselineSeconds = 0;
    int ourRepaints = 0;
    int rawRepaints = 0;
    int ourApplied = 0;
    int ourViewportRepaints = 0;
    int ourAvatarRepaints = 0;
    for (int chunk = 0; chunk < 2 * kTokens / kChunk; ++chunk) {
        const bool ours_ = chunk % 2 == 0;
        const int first = (chunk / 2) * kChunk;
        const int repaintsBefore = ours_ ? project.repaints.count : baseline.repaints.count;
        const int appliedBefore = project.applied;
        const int viewportBefore = project.viewportRepaints.count;
        const int avatarBefore = project.repaints.avatarOnly;
        const qint64 started = ticker.clock.elapsed();
        for (int i = first; i < first + kChunk; ++i) {
            const int appliedAtTick = project.applied;
            if (ours_)
                project.feed(token(i));
            else
                baseline.feed(token(i));
            deadline += kTickMs;
            ticker.waitUntil(deadline);
            const double ms = ticker.takeMs();
            if (!ours_)
                raw.push_back(ms);
            else if (project.applied != appliedAtTick)
                ours.push_back(ms);
            if (ours_)
                project.watchEarlier();
        }
        const double seconds = double(ticker.clock.elapsed() - started) / 1000.0;
        if (ours_) {
            projectSeconds += seconds;
            ourRepaints += project.repaints.count - repaintsBefore;
            ourApplied += project.applied - appliedBefore;
            ourViewportRepaints += project.viewportRepaints.count - viewportBefore;
            ourAvatarRepaints += project.repaints.avatarOnly - avatarBefore;
        } else {
            baselineSeconds += seconds;
            rawRepaints += baseline.repaints.count - repaintsBefore;
        }
    }

    const double ourRate = ourRepaints / projectSeconds;
    const double rawRate = rawRepaints / baselineSeconds;
    const double oursP95 = percentile95(ours);
    const double rawP95 = percentile95(raw);
    const bool rateMet = ourRate <= kMaxRepaintsPerSecond;
    const bool timeMet = oursP95 <= kTargetP95Ms;
    const bool onlyLast = project.relayouts.count == 0;
    std::printf("%-58s %9.1f /s   baseline %9.1f /s   ratio %5.2f   target <= ~20 /s   %s\n",
                "streamed reply, 2,000 tokens at 100/s: reply repaints", ourRate, rawRate,
                rawRate > 0 ? ourRate / rawRate : 0.0, rateMet ? "ok" : "MISSED");
    std::printf("%-58s %9.1f /s\n", "  updates taken in", ourApplied / projectSeconds);
    std::printf("%-58s %9.1f /s\n", "  paints of the transcript's viewport", ourViewportRepaints / projectSeconds);
    std::printf("%-58s %9.1f /s   (not counted above)\n", "  paints of the reply's avatar alone (spinner)",
                ourAvatarRepaints / projectSeconds);
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f   target <= %.0f ms at p95   %s\n",
                "  main-thread time per applied update", oursP95, rawP95, rawP95 > 0 ? oursP95 / rawP95 : 0.0,
                kTargetP95Ms, timeMet ? "ok" : "MISSED");
    std::printf("%-58s %9.2f ms   baseline %9.2f ms\n", "  median", qelt::bench::median(ours),
                qelt::bench::median(raw));
    std::printf("%-58s %9d      of %lld bubbles above the reply   target 0   %s\n",
                "  earlier bubbles laid out again", project.relayouts.count, qlonglong(project.watched.size()),
                onlyLast ? "ok" : "MISSED");
    return rateMet && timeMet && onlyLast;
}

// The same stream into two windows in turn, one with the sidebar listing
// 1,000 sessions left of the transcript and one with an empty column there:
// the main thread's time per applied update of the transcript, all work
// between two applied updates counted (the sidebar follows on its own pace).
bool streamingWithSidebar()
{
    Project withSidebar(Side::sidebar);
    Project without(Side::emptyColumn);
    Ticker ticker;
    ticker.clock.start();
    ticker.waitUntil(500);
    ticker.takeMs();

    Project *sides[2] = {&withSidebar, &without};
    std::vector<double> perUpdate[2];
    double busyMs[2] = {0, 0};
    int applied[2] = {0, 0};
    double sinceApplied[2] = {0, 0};
    qint64 deadline = ticker.clock.elapsed();
    for (int chunk = 0; chunk < 2 * kTokens / kChunk; ++chunk) {
        // Alternate the side, and every other pair which goes first.
        const int which = (chunk + (chunk / 2) % 2) % 2;
        Project &project = *sides[which];
        const int first = (chunk / 2) * kChunk;
        for (int i = first; i < first + kChunk; ++i) {
            const int appliedBefore = project.applied;
            project.feed(token(i));
            deadline += kTickMs;
            ticker.waitUntil(deadline);
            const double ms = ticker.takeMs();
            busyMs[which] += ms;
            sinceApplied[which] += ms;
            if (project.applied != appliedBefore) {
                perUpdate[which].push_back(sinceApplied[which]);
                sinceApplied[which] = 0;
                ++applied[which];
            }
        }
    }
    // The median: the machine's other work lands in the mean and the tail.
    const bool met = qelt::bench::reportRatio("streamed reply beside a 1,000-session sidebar: per update", "ms",
                                              qelt::bench::median(perUpdate[0]), qelt::bench::median(perUpdate[1]),
                                              1.15);
    const double mean[2] = {busyMs[0] / std::max(1, applied[0]), busyMs[1] / std::max(1, applied[1])};
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f\n", "  mean", mean[0], mean[1],
                mean[0] / std::max(1e-9, mean[1]));
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f\n", "  p95", percentile95(perUpdate[0]),
                percentile95(perUpdate[1]), percentile95(perUpdate[0]) / std::max(1e-9, percentile95(perUpdate[1])));
    std::printf("%-58s %9d      baseline %9d\n", "  updates applied", applied[0], applied[1]);
    return met;
}

const qelt::bench::Register registered("streaming", streaming, qelt::bench::Register::onDemand);
const qelt::bench::Register registeredSidebar("streaming-sidebar", streamingWithSidebar,
                                              qelt::bench::Register::onDemand);

} // namespace
