#include "views/chat/diagrams/DiagramBudget.h"

#include "foundation/ProcessMemory.h"

#include <QCryptographicHash>

#include <algorithm>

namespace qelt {

namespace {

QByteArray pageDigest(DiagramWebView::Kind kind, const QString &source)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(kind == DiagramWebView::Kind::mermaid ? QByteArrayView("mermaid\n") : QByteArrayView("svg\n"));
    hash.addData(source.toUtf8());
    return hash.result();
}

} // namespace

DiagramBudget &DiagramBudget::shared()
{
    static DiagramBudget *budget = [] {
        auto *made = new DiagramBudget;
        made->m_clock.start();
        made->m_poll.setInterval(kPollInterval);
        connect(&made->m_poll, &QTimer::timeout, made, &DiagramBudget::check);
        return made;
    }();
    return *budget;
}

std::vector<DiagramBudget::Page>::iterator DiagramBudget::find(DiagramWebView *view)
{
    return std::find_if(m_pages.begin(), m_pages.end(), [view](const Page &page) { return page.view == view; });
}

void DiagramBudget::started(DiagramWebView *view)
{
    gone(view);
    m_pages.push_back({view, false});
    if (!m_poll.isActive())
        m_poll.start();
}

void DiagramBudget::drawn(DiagramWebView *view)
{
    const auto page = find(view);
    if (page == m_pages.end() || page->drawn)
        return;
    page->drawn = true;
    // Its memory once more now it has drawn; not from inside its report.
    QMetaObject::invokeMethod(this, &DiagramBudget::check, Qt::QueuedConnection);
}

void DiagramBudget::gone(DiagramWebView *view)
{
    const auto page = find(view);
    if (page != m_pages.end())
        m_pages.erase(page);
}

bool DiagramBudget::refused(DiagramWebView::Kind kind, const QString &source) const
{
    return !m_refused.isEmpty() && m_refused.contains(pageDigest(kind, source));
}

void DiagramBudget::check()
{
    std::erase_if(m_pages, [](const Page &page) { return !page.view; });
    const qint64 now = m_clock.elapsed();
    const auto oldest = std::find_if(m_pages.begin(), m_pages.end(), [](const Page &page) { return !page.drawn; });
    if (oldest == m_pages.end()) {
        // Watched while some page is at work: an idle window is not woken.
        m_poll.stop();
    } else {
        // The clock runs only once a renderer shows the page: a slow start
        // of the engine is no fault of the page.
        if (m_oldest != oldest->view || oldest->view->rendererPid() <= 0) {
            m_oldest = oldest->view;
            m_oldestSinceMs = now;
        }
        if (now - m_oldestSinceMs > m_pageTime.count()) {
            stop(oldest->view);
            return;
        }
    }
    // Every page shares one renderer as a rule; each is read once.
    QSet<qint64> read;
    for (const Page &page : m_pages) {
        const qint64 pid = page.view->rendererPid();
        if (pid <= 0 || read.contains(pid))
            continue;
        read.insert(pid);
        const std::optional<qint64> resident = residentBytes(pid);
        if (!resident || *resident <= m_rendererMemory)
            continue;
        // The page still drawing longest is at work; when every page has
        // drawn, the one that started last.
        DiagramWebView *culprit = nullptr;
        for (const Page &other : m_pages) {
            if (other.view->rendererPid() != pid)
                continue;
            if (!other.drawn) {
                culprit = other.view;
                break;
            }
            culprit = other.view;
        }
        stop(culprit);
        return;
    }
}

void DiagramBudget::stop(DiagramWebView *culprit)
{
    m_refused.insert(pageDigest(culprit->pageKind(), culprit->pageSource()));
    const qint64 pid = culprit->rendererPid();
    // The pages on the same renderer go with it and start again.
    if (pid > 0) {
        for (const Page &page : m_pages) {
            const qint64 other = page.view->rendererPid();
            if (page.view != culprit && (other == pid || other <= 0))
                page.view->expectRendererStop();
        }
    }
    gone(culprit);
    culprit->stopTooComplex();
}

} // namespace qelt
