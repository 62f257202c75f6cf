#include "foundation/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace qelt {

Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes,
                                 std::optional<QFileDevice::Permissions> permissions)
{
    return writeFileAtomically(path, QList<QByteArrayView>{QByteArrayView(bytes)}, permissions);
}

Result<void> writeFileAtomically(const QString &path, const QList<QByteArrayView> &pieces,
                                 std::optional<QFileDevice::Permissions> permissions)
{
    const auto failure = [&](const QString &why) {
        return Error::io(QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), why));
    };

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(file.errorString());
    // Set before commit so the final file never exists with wider permissions.
    if (permissions && !file.setPermissions(*permissions))
        return failure(file.errorString());
    // commit() does not notice an error in its own final flush (QTBUG-75077)
    // and would replace the old file with a truncated one; flush here first.
    bool written = true;
    for (const QByteArrayView piece : pieces) {
        if (file.write(piece.data(), piece.size()) != piece.size()) {
            written = false;
            break;
        }
    }
    if (!written || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failure(why);
    }
    if (!file.commit())
        return failure(file.errorString());
    return {};
}

std::optional<FileStamp> fileStamp(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                     quint64(info.st_ino)};
}

Result<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error::io(QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Error::io(QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return bytes;
}

} // namespace qelt
