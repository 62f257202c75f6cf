#include "services/AppUpdateResult.h"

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

std::optional<FailedInstall> parse(const QByteArray &bytes)
{
    // Bytes that are not UTF-8 (a log line may hold any) become U+FFFD.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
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
    QFile file(path);
    if (info.isFile() && info.size() <= kMaxResultBytes && file.open(QIODevice::ReadOnly))
        failed = parse(file.read(kMaxResultBytes + 1));
    file.close();
    // Told once: whatever it held, the file goes.
    QFile::remove(path);
    return failed;
}

} // namespace qelt::AppUpdateService
