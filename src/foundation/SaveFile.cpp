#include "foundation/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qelt {

Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes,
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
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failure(why);
    }
    if (!file.commit())
        return failure(file.errorString());
    return {};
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
