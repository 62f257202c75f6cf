#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace qelt {

// One running program per user and data folder. The first launch holds a lock
// file in the data folder and listens on a local socket; a later launch asks
// it, through that socket, to bring its window forward and then ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        first,      // this launch runs the program (activationRequested() may follow)
        handedOver, // a running one took the request; end this launch with status 0
        unanswered, // one holds the lock but never answered; end this launch
    };

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening, or hands over to the launch that
    // holds it. A lock left by a run that died is taken over. Blocks at most
    // about `patience` (a launch that holds the lock may still be starting to
    // listen); call once, before anything is shown.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(10));

    // The local socket's name: per user and per data folder.
    static QString serverName(const QString &dataFolder);

signals:
    // Another launch asked this one to show, raise and activate its window.
    void activationRequested();

private:
    bool listen();
    bool askToActivate(std::chrono::milliseconds within);
    void serve();

    QLockFile m_lock;
    QString m_name;
    QLocalServer *m_server = nullptr;
};

} // namespace qelt
