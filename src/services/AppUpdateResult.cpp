#include "services/AppUpdateResult.h"

#include "foundation/RegularFile.h"
#include "foundation/SaveFile.h"
#include "services/AppUpdateInstallFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt::AppUpdateService {

namespace {

// The script writes well under a kilobyte; anything this big is not its file.
constexpr qint64 kMaxResultBytes = 64 * 1024;

std::optional<QString> text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return std::nullopt;
    return value.toString();
}

QJsonObject readObject(const QByteArray &bytes)
{
    // Bytes that are not UTF-8 (a log line may hold any) become U+FFFD.
    return QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8()).object();
}

// Opened as a regular file only, never through a link and never waiting:
// a FIFO swapped in after a check would block the start.
std::optional<QByteArray> readSmallFile(const QString &path)
{
    auto bytes = readRegularFile(path, kMaxResultBytes, Links::refuse);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

// The installer's side of the start handshake, not an install's result.
bool isHandshake(const QJsonObject &object)
{
    const QString state = object.value(QStringLiteral("state")).toString();
    return state == u"waiting" || state == u"started";
}

std::optional<FailedInstall> parse(const QJsonObject &object)
{
    const auto version = text(object, QStringLiteral("version"));
    const auto step = text(object, QStringLiteral("step"));
    const auto reason = text(object, QStringLiteral("reason"));
    const auto log = text(object, QStringLiteral("log"));
    const auto time = text(object, QStringLiteral("time"));
    if (!version || !step || !reason || !log || !time)
        return std::nullopt;
    return FailedInstall{*version, *step, *reason, *log, *time};
}

// A folder of this user's, not a link to one.
bool isOwnFolder(const QString &path)
{
    struct stat facts{};
    return ::lstat(QFile::encodeName(path).constData(), &facts) == 0 && S_ISDIR(facts.st_mode)
        && facts.st_uid == ::geteuid();
}

// A staging folder the app handed to an installer, or one a download that
// was cut off left long ago; a download under way is never touched.
bool isLeftStaging(const QString &path)
{
    return QFileInfo::exists(path + QStringLiteral("/install.sh"))
        || QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) > 24 * 3600;
}

} // namespace

std::optional<InterruptedInstall> recoverInterruptedInstall(const QString &executablePath, const QString &resultFile)
{
    const QDir bin = QFileInfo(executablePath).absoluteDir();
    if (bin.dirName() != u"bin")
        return std::nullopt;
    InterruptedInstall found;
    found.root = QDir::cleanPath(bin.absolutePath() + QStringLiteral("/.."));
    const QString parent = QFileInfo(found.root).path();
    const QString id = QStringLiteral("[0-9A-Za-z-]+");

    // Relaunched from the tree an installer kept aside: back under the
    // install's name, when nothing has taken it.
    static const QRegularExpression aside(QStringLiteral("^(.+)\\.qelt-update-%1\\.(old|new)$").arg(id));
    if (const auto match = aside.match(QFileInfo(found.root).fileName()); match.hasMatch()) {
        const QString original = parent + u'/' + match.captured(1);
        struct stat facts{};
        if (updateLockState(original) != LockState::free || ::lstat(QFile::encodeName(original).constData(), &facts) == 0
            || errno != ENOENT
            || ::renameat2(AT_FDCWD, QFile::encodeName(found.root).constData(), AT_FDCWD,
                           QFile::encodeName(original).constData(), RENAME_NOREPLACE)
                != 0) {
            return std::nullopt;
        }
        found.movedBack = found.root;
        found.root = original;
    }
    if (updateLockState(found.root) != LockState::free)
        return std::nullopt;

    const QString name = QFileInfo(found.root).fileName();
    const QRegularExpression ownTree(QStringLiteral("^%1\\.qelt-update-%2\\.(old|new)$")
                                         .arg(QRegularExpression::escape(name), id));
    static const QRegularExpression staging(
        QStringLiteral("^QELT-update-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // An installer that stopped cleanly said so in the result file: its
    // staging folder holds the log the next note points to, so it stays.
    QString toldStaging;
    if (const auto bytes = readSmallFile(resultFile)) {
        if (const auto failed = parse(readObject(*bytes)); failed && !failed->log.isEmpty())
            toldStaging = QDir::cleanPath(QFileInfo(failed->log).absolutePath());
    }
    const QStringList entries = QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        const QString path = parent + u'/' + entry;
        if (!toldStaging.isEmpty() && QDir::cleanPath(path) == toldStaging)
            continue;
        const bool ours = ownTree.match(entry).hasMatch() || (staging.match(entry).hasMatch() && isLeftStaging(path));
        if (ours && isOwnFolder(path) && QDir(path).removeRecursively())
            found.removed << path;
    }
    // The lock is the installer's too; nobody holds it.
    const QString lock = updateLockPath(found.root);
    struct stat facts{};
    if (::lstat(QFile::encodeName(lock).constData(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == ::geteuid())
        QFile::remove(lock);

    bool handshake = false;
    if (const auto bytes = readSmallFile(resultFile)) {
        const QJsonObject object = readObject(*bytes);
        if (isHandshake(object)) {
            handshake = true;
            found.version = object.value(QStringLiteral("version")).toString();
            QFile::remove(resultFile);
        }
    }
    if (!handshake && found.removed.isEmpty() && found.movedBack.isEmpty())
        return std::nullopt;
    return found;
}

QString resultFilePath(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/update-result.json");
}

std::optional<FailedInstall> takeFailedInstall(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    std::optional<FailedInstall> failed;
    if (const auto bytes = readSmallFile(path)) {
        const QJsonObject object = readObject(*bytes);
        if (isHandshake(object))
            return std::nullopt;
        failed = parse(object);
    }
    // Told once: whatever it held, the file goes.
    QFile::remove(path);
    return failed;
}

bool reportStartToInstaller(const QString &path, const QString &version)
{
    const auto bytes = readSmallFile(path);
    if (!bytes || readObject(*bytes).value(QStringLiteral("state")).toString() != u"waiting")
        return false;
    const QJsonObject started{{QStringLiteral("state"), QStringLiteral("started")},
                              {QStringLiteral("version"), version},
                              {QStringLiteral("pid"), QCoreApplication::applicationPid()}};
    return writeFileAtomically(path, QJsonDocument(started).toJson(QJsonDocument::Compact) + '\n',
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        .ok();
}

} // namespace qelt::AppUpdateService
