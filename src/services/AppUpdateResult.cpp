#include "services/AppUpdateResult.h"
#include "services/AppUpdateToldInstall.h"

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

// A staging folder the app handed to an installer.
bool wasHandedOver(const QString &path)
{
    return QFileInfo::exists(path + QStringLiteral("/install.sh"));
}

// One a download that was cut off left long ago; a download under way is never touched.
bool isStaleDownload(const QString &path)
{
    return QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) > 24 * 3600;
}

const QRegularExpression &stagingName()
{
    static const QRegularExpression name(
        QStringLiteral("^QELT-update-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return name;
}

// Where the staging folder of a told failure is named once its result file is gone.
QString toldFilePath(const QString &resultFile)
{
    return QFileInfo(resultFile).path() + QStringLiteral("/update-told.json");
}

// The staging folder that holds `log`.
QString folderOf(const QString &log)
{
    return log.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(log).absolutePath());
}

// The log of the failed install whose note was told, while no later install replaced it.
QString toldLog(const QString &resultFile)
{
    const auto bytes = readSmallFile(toldFilePath(resultFile));
    return bytes ? readObject(*bytes).value(QStringLiteral("log")).toString() : QString();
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
    // An installer that stopped cleanly said so in the result file: its
    // staging folder holds the log the next note points to, so it stays;
    // so does the one of a note already told, until a later install.
    QStringList spared{folderOf(toldLog(resultFile))};
    if (const auto bytes = readSmallFile(resultFile)) {
        if (const auto failed = parse(readObject(*bytes)))
            spared << folderOf(failed->log);
    }
    spared.removeAll(QString());
    // Only what an installer left when it was cut short says it was stopped.
    bool interrupted = !found.movedBack.isEmpty();
    const QStringList entries = QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        const QString path = parent + u'/' + entry;
        if (spared.contains(QDir::cleanPath(path)) || !isOwnFolder(path))
            continue;
        const bool installerTree = ownTree.match(entry).hasMatch();
        const bool staging = stagingName().match(entry).hasMatch();
        const bool handedOver = staging && wasHandedOver(path);
        if (installerTree || handedOver) {
            if (QDir(path).removeRecursively())
                found.removed << path;
            interrupted = true;
        } else if (staging && isStaleDownload(path)) {
            // Nobody's installer: gone without a word.
            QDir(path).removeRecursively();
        }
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
    if (!handshake && !interrupted)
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
    // Its log stays, named apart, until a later install replaces it.
    if (failed) {
        const QJsonObject told{{QStringLiteral("log"), failed->log}};
        (void)writeFileAtomically(toldFilePath(path), QJsonDocument(told).toJson(QJsonDocument::Compact) + '\n',
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Told once: whatever it held, the file goes.
    QFile::remove(path);
    return failed;
}

void replaceToldInstall(const QString &resultFile)
{
    if (resultFile.isEmpty())
        return;
    const QString folder = folderOf(toldLog(resultFile));
    if (!folder.isEmpty() && stagingName().match(QFileInfo(folder).fileName()).hasMatch() && isOwnFolder(folder))
        QDir(folder).removeRecursively();
    const QString told = toldFilePath(resultFile);
    struct stat facts{};
    if (::lstat(QFile::encodeName(told).constData(), &facts) == 0 && S_ISREG(facts.st_mode))
        QFile::remove(told);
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
