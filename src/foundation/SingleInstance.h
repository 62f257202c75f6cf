#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace qelt {

// One running program per user and data folder. The first launch holds a lock
// on "qelt.lock" in the data folder and listens on a local socket; a later
// launch asks it, through that socket, to bring its window forward and ends.
//
// The lock is the kernel's (flock): it goes with the process however that
// ends, so a run that crashed or was killed leaves nothing stale behind, and
// taking it writes nothing to the disk.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        first,      // this launch runs the program; listen() next
        handedOver, // a running one took the request; end this launch with status 0
        unanswered, // one holds the lock but never answered; end this launch
    };

    // The data folder is made (mode 0700) when missing.
    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to the launch that holds it. Blocks at
    // most about `patience` (the launch that holds the lock may not listen
    // yet); call once, before anything is shown. When no lock can be made at
    // all (the folder cannot be written, say) the program runs unguarded.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(10));

    // With the lock held: answers later launches from now on (they keep
    // trying until then). False when no socket can be had (with a warning),
    // or when no lock is held.
    bool listen();

    // This launch holds the lock: no other one runs on this data folder.
    bool holdsLock() const { return m_lockFd >= 0; }

    // The local socket's name: per user and per data folder.
    static QString serverName(const QString &dataFolder);

signals:
    // Another launch asked this one to show, raise and activate its window.
    void activationRequested();

private:
    enum class Lock { taken, heldElsewhere, unavailable };
    Lock tryLock();
    bool askToActivate(std::chrono::milliseconds within);
    void serve();

    QString m_folder;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};

} // namespace qelt
