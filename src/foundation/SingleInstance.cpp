#include "foundation/SingleInstance.h"

#include "foundation/Paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "qelt.instance", QtWarningMsg)

namespace qelt {

namespace {

// One line each way: a launch asks, the running one confirms.
constexpr QByteArrayView kRequest = "activate\n";
constexpr QByteArrayView kAnswer = "ok\n";

} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent), m_folder(std::move(dataFolder))
{
}

SingleInstance::~SingleInstance()
{
    // Stop answering before the lock goes, so no launch is told "ok" by a
    // program that is ending without a lock to show for it.
    delete m_server;
    m_server = nullptr;
    // The file stays: removing it could pull it from under a launch that
    // has just opened it.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::serverName(const QString &dataFolder)
{
    const QByteArray folder = QDir::cleanPath(QDir(dataFolder).absolutePath()).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("qelt-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest));
}

SingleInstance::Lock SingleInstance::tryLock()
{
    if (m_folder.isEmpty())
        return Lock::unavailable;
    // A missing folder is made here; one that cannot be made fails the open below.
    (void)paths::ensurePrivateFolder(m_folder);
    const QByteArray path = QFile::encodeName(m_folder + QStringLiteral("/qelt.lock"));
    // Close-on-exec: a child that outlives the program (the gateway, the
    // updater's script) must not keep holding it.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Lock::unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return Lock::taken;
    }
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Lock::heldElsewhere : Lock::unavailable;
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience)
{
    const QDeadlineTimer deadline(patience);
    while (true) {
        switch (tryLock()) {
        case Lock::taken:
            return Claim::first;
        case Lock::unavailable:
            qWarning("QELT: could not lock %s/qelt.lock; running without a check for another QELT",
                     qPrintable(QDir::toNativeSeparators(m_folder)));
            return Claim::first;
        case Lock::heldElsewhere:
            break;
        }
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (askToActivate(std::min(left, std::chrono::milliseconds(2000))))
            return Claim::handedOver;
        if (deadline.hasExpired()) {
            qWarning("QELT: another QELT holds %s/qelt.lock but did not answer",
                     qPrintable(QDir::toNativeSeparators(m_folder)));
            return Claim::unanswered;
        }
        // The holder may not listen yet, or may be ending and about to let go.
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    // Running unguarded (no lock could be made), another one may listen here.
    if (m_lockFd < 0 || m_server)
        return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::serve);
    // A socket file left by a run that died; nothing listens there, as we hold the lock.
    const QString name = serverName(m_folder);
    QLocalServer::removeServer(name);
    if (m_server->listen(name))
        return true;
    qWarning("QELT: other launches cannot reach this one: %s", qPrintable(m_server->errorString()));
    return false;
}

bool SingleInstance::askToActivate(std::chrono::milliseconds within)
{
    const QDeadlineTimer deadline(within);
    QLocalSocket socket;
    socket.connectToServer(serverName(m_folder));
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
