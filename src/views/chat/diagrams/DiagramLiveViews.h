#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

namespace qelt {

class DiagramPictureView;

// Which diagram views want their page drawn: those within about a screen of
// the visible part of their scroll area (or window), nearest first and at
// most kMaxLive, which bounds the drawings pending with the diagram helpers;
// a view released far away lets its picture go, keeps its height and is
// drawn again when it comes back. Every view within a screen is told so
// once (DiagramPictureView::cameNear), live or not. None is drawn while the engine start is
// held (until the first window has been drawn), so no helper competes with
// the first frame.
class DiagramLiveViews final : public QObject
{
public:
    static constexpr int kMaxLive = 20;

    // The one set every diagram view of the process belongs to.
    static DiagramLiveViews &shared();

    void add(DiagramPictureView *view);
    void remove(DiagramPictureView *view);
    // A view moved, showed, hid or its area scrolled: look again on the next
    // event-loop turn.
    void reconsider();

    void holdEngineStart();
    void allowEngineStart();
    bool engineStartAllowed() const { return m_engineAllowed; }

    // The views wanting their page drawn now.
    int liveCount() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;

    // How far `view` lies from the visible area, in units of that area's
    // height: 0 inside it; negative when it cannot be seen at all (hidden).
    double distance(DiagramPictureView *view);
    void assign();

    std::vector<DiagramPictureView *> m_views;
    std::vector<QPointer<QObject>> m_watched;
    bool m_engineAllowed = true;
    bool m_scheduled = false;
};

} // namespace qelt
