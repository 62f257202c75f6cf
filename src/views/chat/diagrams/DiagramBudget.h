#pragma once

#include "views/chat/diagrams/DiagramWebView.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

namespace qelt {

// What a diagram page may take of the renderer its pages share: a page that
// has not reported its drawing within the page time, or a renderer past the
// memory bound, is stopped. Its view says the drawing is too complex and the
// page is never loaded again in this process; the renderer goes with it and
// every other page on it is drawn again in a new one. Renderers are read
// while a page is drawing and once as each page has drawn.
class DiagramBudget final : public QObject
{
public:
    static constexpr std::chrono::milliseconds kPageTime{10000};
    static constexpr qint64 kRendererMemory = qint64(1) << 30;
    static constexpr std::chrono::milliseconds kPollInterval{250};

    static DiagramBudget &shared();

    // Tests set smaller bounds.
    void setPageTime(std::chrono::milliseconds time) { m_pageTime = time; }
    void setRendererMemory(qint64 bytes) { m_rendererMemory = bytes; }

    // `view` started loading a page in its browser.
    void started(DiagramWebView *view);
    // Its page reported its drawing (or a failure).
    void drawn(DiagramWebView *view);
    // Its browser went.
    void gone(DiagramWebView *view);
    // A page stopped once: it stays refused.
    bool refused(DiagramWebView::Kind kind, const QString &source) const;

private:
    using QObject::QObject;

    struct Page
    {
        QPointer<DiagramWebView> view;
        bool drawn = false;
    };

    void check();
    void stop(DiagramWebView *culprit);
    std::vector<Page>::iterator find(DiagramWebView *view);

    std::chrono::milliseconds m_pageTime = kPageTime;
    qint64 m_rendererMemory = kRendererMemory;
    // In the order they started.
    std::vector<Page> m_pages;
    // The oldest page still drawing, and since when it has been: a page's
    // time runs only while none started before it is still at work in the
    // renderer they share.
    QPointer<DiagramWebView> m_oldest;
    qint64 m_oldestSinceMs = 0;
    QSet<QByteArray> m_refused;
    QElapsedTimer m_clock;
    QTimer m_poll;
};

} // namespace qelt
