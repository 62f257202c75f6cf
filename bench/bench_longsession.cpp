#include "BenchHarness.h"
#include "ListKeystroke.h"
#include "TranscriptBenchData.h"

#include "models/appstate/AppState.h"
#include "support/gui/PaneFixture.h"
#include "views/ViewContext.h"
#include "views/chat/transcript/MessageListView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QLocale>
#include <QScrollBar>
#include <QStandardItemModel>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kOpenRounds = 7;
constexpr double kTargetMs = 16;
const QSize kWindow(900, 700);

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// What the view asked for on its way: layouts, the posted scroll, the
// widgets it let go (the event loop deletes them at the end of its turn), a
// paint of what is in sight.
void settle(QAbstractScrollArea &view, QImage &canvas)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view.viewport()->render(&canvas);
}

struct Project
{
    explicit Project(int messages)
        : session(conversationOf(messages))
    {
        state.sessions = {session};
        state.selectedSessionID = session.id;
        state.showIntelligencePanel = false;
    }
    std::unique_ptr<qelt::MessageListView> open()
    {
        auto list = std::make_unique<qelt::MessageListView>(context, QStringLiteral("qelt.message.bottom"));
        list->resize(kWindow);
        list->show();
        return list;
    }

    qelt::test::PaneFixture pane;
    qelt::AppState &state = pane.state;
    qelt::ViewContext &context = pane.context;
    qelt::ChatSession session;

    static qelt::ChatSession conversationOf(int messages)
    {
        qelt::ChatSession fresh = qelt::ChatSession::fresh();
        fresh.messages = qelt::bench::benchConversation(messages);
        return fresh;
    }
};

// Raw Qt: the same texts (footers stripped) in a list view that wraps them.
struct Baseline
{
    explicit Baseline(int messages)
    {
        for (const qelt::ChatMessage &message : qelt::bench::benchConversation(messages))
            model.appendRow(new QStandardItem(qelt::ChatMessage::stripActualCostFooter(message.content)));
    }
    std::unique_ptr<QListView> open()
    {
        auto view = std::make_unique<QListView>();
        view->setWordWrap(true);
        view->setSpacing(8);
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setModel(&model);
        view->resize(kWindow);
        view->show();
        view->scrollToBottom();
        return view;
    }

    QStandardItemModel model;
};

// `ratioTarget` 0: the 16 ms frame is the target; otherwise the baseline's
// time times it.
bool longSession(int messages, double ratioTarget)
{
    Project project(messages);
    Baseline baseline(messages);
    QImage canvas(kWindow, QImage::Format_ARGB32_Premultiplied);

    // Opening: from nothing to the end of the session painted, each side in
    // turn, the first round a warm-up.
    std::vector<double> ourOpen;
    std::vector<double> rawOpen;
    for (int round = 0; round <= kOpenRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool ours = (round + side) % 2 == 0;
            QElapsedTimer timer;
            timer.start();
            if (ours) {
                auto list = project.open();
                settle(*list, canvas);
                if (round > 0)
                    ourOpen.push_back(elapsedMs(timer));
            } else {
                auto view = baseline.open();
                settle(*view, canvas);
                if (round > 0)
                    rawOpen.push_back(elapsedMs(timer));
            }
            QCoreApplication::processEvents();
        }
    }

    // Top to bottom in page steps, a step of each side in turn.
    auto list = project.open();
    auto view = baseline.open();
    settle(*list, canvas);
    settle(*view, canvas);
    list->verticalScrollBar()->setValue(0);
    view->verticalScrollBar()->setValue(0);
    settle(*list, canvas);
    settle(*view, canvas);
    std::vector<double> ourSteps;
    std::vector<double> rawSteps;
    const auto step = [&](QAbstractScrollArea &area, std::vector<double> &times) {
        QScrollBar *bar = area.verticalScrollBar();
        if (bar->value() >= bar->maximum())
            return false;
        QElapsedTimer timer;
        timer.start();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        settle(area, canvas);
        times.push_back(elapsedMs(timer));
        return true;
    };
    for (bool more = true; more;) {
        const bool a = step(*list, ourSteps);
        const bool b = step(*view, rawSteps);
        more = a || b;
    }

    // One width step of the window edge, each side in turn, narrower and
    // wider by turns, half-way down the session.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    settle(*list, canvas);
    settle(*view, canvas);
    std::vector<double> ourResizes;
    std::vector<double> rawResizes;
    for (int round = 0; round < 12; ++round) {
        const QSize size = round % 2 ? kWindow : kWindow - QSize(40, 0);
        for (QAbstractScrollArea *area : {static_cast<QAbstractScrollArea *>(list.get()),
                                          static_cast<QAbstractScrollArea *>(view.get())}) {
            QElapsedTimer timer;
            timer.start();
            area->resize(size);
            settle(*area, canvas);
            (area == list.get() ? ourResizes : rawResizes).push_back(elapsedMs(timer));
        }
    }

    const double openMs = qelt::bench::median(ourOpen);
    const double rawOpenMs = qelt::bench::median(rawOpen);
    const double worst = *std::max_element(ourSteps.begin(), ourSteps.end());
    const double rawWorst = *std::max_element(rawSteps.begin(), rawSteps.end());
    const double resizeMs = qelt::bench::median(ourResizes);
    const double rawResizeMs = qelt::bench::median(rawResizes);
    const QString count = QLocale::c().toString(messages);
    const QString openLabel = count + QStringLiteral("-message transcript opened, window laid out (median)");
    const QString stepLabel = QStringLiteral("  page step, top to bottom: worst of %1").arg(ourSteps.size());
    const QString resizeLabel = QStringLiteral("  one 40 px width step half-way down (median)");
    if (ratioTarget > 0) {
        bool met = qelt::bench::reportRatio(qPrintable(openLabel), "ms", openMs, rawOpenMs, ratioTarget);
        met = qelt::bench::reportRatio(qPrintable(stepLabel), "ms", worst, rawWorst, ratioTarget) && met;
        met = qelt::bench::reportRatio(qPrintable(resizeLabel), "ms", resizeMs, rawResizeMs, ratioTarget) && met;
        std::printf("%-58s %9.2f ms   baseline %9.2f ms\n", "  page step p95", qelt::bench::percentile95(ourSteps),
                    qelt::bench::percentile95(rawSteps));
        return met;
    }
    const bool openMet = openMs <= kTargetMs;
    const bool stepsMet = worst <= kTargetMs;
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f   target <= %.0f ms   %s\n", qPrintable(openLabel),
                openMs, rawOpenMs, rawOpenMs > 0 ? openMs / rawOpenMs : 0.0, kTargetMs, openMet ? "ok" : "MISSED");
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f   target <= %.0f ms each   %s\n",
                qPrintable(stepLabel), worst, rawWorst, rawWorst > 0 ? worst / rawWorst : 0.0, kTargetMs,
                stepsMet ? "ok" : "MISSED");
    std::printf("%-58s %9.2f ms   baseline %9.2f ms\n", "  p95", qelt::bench::percentile95(ourSteps), qelt::bench::percentile95(rawSteps));
    std::printf("%-58s %9.2f ms   baseline %9.2f ms\n", "  median", qelt::bench::median(ourSteps),
                qelt::bench::median(rawSteps));
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f\n", qPrintable(resizeLabel), resizeMs, rawResizeMs,
                rawResizeMs > 0 ? resizeMs / rawResizeMs : 0.0);
    return openMet && stepsMet;
}

bool longSessions()
{
    const bool thousand = longSession(1000, 0);
    const bool tenThousand = longSession(10000, 1.5);
    return thousand && tenThousand;
}

const qelt::bench::Register longsession("longsession", longSessions);

} // namespace
