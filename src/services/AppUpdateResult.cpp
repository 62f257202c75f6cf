#include "services/AppUpdateResult.h"

#include "foundation/SaveFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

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

std::optional<QByteArray> readSmallFile(const QString &path)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.isSymLink() || info.size() > kMaxResultBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(kMaxResultBytes + 1);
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

} // namespace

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
