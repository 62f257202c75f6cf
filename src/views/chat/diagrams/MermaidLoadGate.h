#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace qelt {

// Mermaid pages that start together would each read and compile the 3.5 MB
// library at the same time. The first page goes alone; the others wait until
// it has loaded and then find the library in the renderer's memory cache.
// Once one page has loaded, every page goes at once.
class MermaidLoadGate final : public QObject
{
public:
    using QObject::QObject;

    // The gate all diagram views of the process share.
    static MermaidLoadGate &shared();

    // True when `owner` may load its page now. Otherwise `retry` runs once
    // the first page has loaded, failed or gone with its owner; a later
    // request of the same owner replaces the one waiting.
    bool admit(QObject *owner, std::function<void()> retry);

    // The page `owner` loaded has finished loading, or failed to.
    void finished(const QObject *owner);

    bool isOpen() const { return m_open; }
    qsizetype waiting() const { return qsizetype(m_waiting.size()); }

private:
    struct Waiting
    {
        QPointer<QObject> owner;
        std::function<void()> retry;
    };

    void open();

    bool m_open = false;
    QPointer<QObject> m_first;
    std::vector<Waiting> m_waiting;
};

} // namespace qelt
