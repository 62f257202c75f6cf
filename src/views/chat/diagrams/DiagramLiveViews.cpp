#include "views/chat/diagrams/DiagramLiveViews.h"

#include "views/chat/diagrams/DiagramRenderer.h"
#include "views/chat/diagrams/DiagramPictureView.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace qelt {

namespace {

// Made within a screen of the visible area, let go past two: a view at the
// edge does not come and go with every small scroll.
constexpr double kNearScreens = 1.0;
constexpr double kFarScreens = 2.0;
constexpr int kMadePerTurn = 2;
constexpr char kWatchedProperty[] = "qelt.diagramLiveViewsWatched";

} // namespace

DiagramLiveViews &DiagramLiveViews::shared()
{
    static auto *views = new DiagramLiveViews;
    return *views;
}

void DiagramLiveViews::add(DiagramPictureView *view)
{
    m_views.push_back(view);
    reconsider();
}

void DiagramLiveViews::remove(DiagramPictureView *view)
{
    std::erase(m_views, view);
    reconsider();
}

void DiagramLiveViews::reconsider()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scheduled = false;
            assign();
        },
        Qt::QueuedConnection);
}

void DiagramLiveViews::holdEngineStart()
{
    m_engineAllowed = false;
}

void DiagramLiveViews::allowEngineStart()
{
    m_engineAllowed = true;
    reconsider();
}

int DiagramLiveViews::liveCount() const
{
    return int(std::count_if(m_views.begin(), m_views.end(), [](const DiagramPictureView *view) { return view->isLive(); }));
}

bool DiagramLiveViews::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        reconsider();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

double DiagramLiveViews::distance(DiagramPictureView *view)
{
    if (!view->isVisible())
        return -1;
    // The visible area: the viewport of the nearest scroll area, else the window.
    QWidget *area = view->window();
    QWidget *row = nullptr;
    for (QWidget *inside = view; inside->parentWidget(); inside = inside->parentWidget()) {
        QWidget *outer = inside->parentWidget();
        auto *scroll = qobject_cast<QAbstractScrollArea *>(outer->parentWidget());
        if (scroll && scroll->viewport() == outer) {
            area = outer;
            row = inside;
            if (!outer->property(kWatchedProperty).toBool()) {
                outer->setProperty(kWatchedProperty, true);
                outer->installEventFilter(this);
                connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &DiagramLiveViews::reconsider);
            }
            break;
        }
    }
    // Rows of a list move without their insides hearing of it.
    if (row && !row->property(kWatchedProperty).toBool()) {
        row->setProperty(kWatchedProperty, true);
        row->installEventFilter(this);
    }
    const QRect visible = area->rect();
    const QRect box(view->mapTo(area, QPoint(0, 0)), view->size());
    int gap = 0;
    if (box.bottom() < visible.top())
        gap = visible.top() - box.bottom();
    else if (box.top() > visible.bottom())
        gap = box.top() - visible.bottom();
    return double(gap) / std::max(1, visible.height());
}

void DiagramLiveViews::assign()
{
    struct Candidate
    {
        DiagramPictureView *view;
        double distance;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(m_views.size());
    for (DiagramPictureView *view : m_views)
        candidates.push_back({view, distance(view)});
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.distance < b.distance; });

    // Told before the engine hold and the bound: a view near the screen
    // makes what it shows around its drawing.
    for (const Candidate &candidate : candidates) {
        if (candidate.distance >= 0 && candidate.distance <= kNearScreens)
            candidate.view->markNear();
    }

    int live = 0;
    for (const Candidate &candidate : candidates) {
        if (candidate.view->isLive() && (candidate.distance < 0 || candidate.distance > kFarScreens))
            candidate.view->setLive(false);
        else if (candidate.view->isLive())
            ++live;
    }
    if (!m_engineAllowed)
        return;
    // A shown diagram, near or not: its helper starts and warms now, so the
    // first page asked for finds it ready.
    if (std::any_of(candidates.begin(), candidates.end(), [](const Candidate &candidate) { return candidate.distance >= 0; }))
        DiagramRenderer::shared().warm();

    // The nearest within a screen, up to the bound; the farthest others make
    // room for them.
    std::vector<DiagramPictureView *> wanted;
    for (const Candidate &candidate : candidates) {
        if (candidate.distance >= 0 && candidate.distance <= kNearScreens && int(wanted.size()) < kMaxLive)
            wanted.push_back(candidate.view);
    }
    const auto isWanted = [&wanted](DiagramPictureView *view) {
        return std::find(wanted.begin(), wanted.end(), view) != wanted.end();
    };
    const int toMake = int(std::count_if(wanted.begin(), wanted.end(), [](DiagramPictureView *view) { return !view->isLive(); }));
    for (auto it = candidates.rbegin(); it != candidates.rend() && live + toMake > kMaxLive; ++it) {
        if (it->view->isLive() && !isWanted(it->view)) {
            it->view->setLive(false);
            --live;
        }
    }
    // A few a turn, so the window keeps painting and answering.
    int made = 0;
    for (DiagramPictureView *view : wanted) {
        if (live >= kMaxLive)
            break;
        if (view->isLive())
            continue;
        if (made == kMadePerTurn) {
            reconsider();
            break;
        }
        view->setLive(true);
        ++live;
        ++made;
    }
}

} // namespace qelt
