#include "foundation/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "qelt.instance", QtWarningMsg)

namespace qelt {

namespace {

// One line each way: a launch asks, the running one confirms.
constexpr QByteArrayView kRequest = "activate\n";
constexpr QByteArrayView kAnswer = "ok\n";

// How long one attempt at the lock waits before the socket is tried.
constexpr std::chrono::milliseconds kLockAttempt{100};

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent), m_lock(dataFolder + QStringLiteral("/qelt.lock")), m_name(serverName(dataFolder))
{
    // Held for the whole run, so age never makes it stale; a lock whose owner
    // is gone (same host, process no longer running) still is.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // Stop answering before the lock goes, so no launch is told "ok" by a
    // program that is ending without a lock to show for it.
    delete m_server;
    m_server = nullptr;
}

QString SingleInstance::serverName(const QString &dataFolder)
{
    const QByteArray folder = QDir::cleanPath(QDir(dataFolder).absolutePath()).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("qelt-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest));
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience)
{
    const QDeadlineTimer deadline(patience);
    while (true) {
        // tryLock also clears a stale lock (its owner gone) and then takes it.
        if (m_lock.tryLock(kLockAttempt)) {
            if (!listen())
                qWarning("QELT: other launches cannot reach this one: %s", qPrintable(m_server->errorString()));
            return Claim::first;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            // No lock can be made here (an unwritable folder, say): run unguarded.
            qWarning("QELT: could not take %s; running without a check for another QELT",
                     qPrintable(QDir::toNativeSeparators(m_lock.fileName())));
            return Claim::first;
        }
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (askToActivate(std::min(left, std::chrono::milliseconds(2000))))
            return Claim::handedOver;
        if (deadline.hasExpired()) {
            qWarning("QELT: another QELT holds %s but did not answer",
                     qPrintable(QDir::toNativeSeparators(m_lock.fileName())));
            return Claim::unanswered;
        }
        // The holder may not listen yet, or may be ending and about to let go.
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::serve);
    // A socket file left by a run that died; nothing listens there, as we hold the lock.
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

bool SingleInstance::askToActivate(std::chrono::milliseconds within)
{
    const QDeadlineTimer deadline(within);
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(kRequest.data(), kRequest.size());
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine() == kAnswer;
}

void SingleInstance::serve()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto answer = [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == kRequest) {
                qCInfo(lcInstance, "another launch asked to show the main window");
                socket->write(kAnswer.data(), kAnswer.size());
                emit activationRequested();
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, answer);
        // The request may have been read along with the connection.
        answer();
    }
}

} // namespace qelt
