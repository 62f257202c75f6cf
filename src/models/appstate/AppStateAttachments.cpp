// Files attached to the next send.
#include "models/appstate/AppState.h"

#include "foundation/InBackground.h"
#include "foundation/SaveFile.h"
#include "models/rules/InlineImages.h"
#include "models/rules/SessionRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt {

namespace {

constexpr qint64 kMaxAttachmentBytes = 8'000'000;
// All pending attachments together: they are held in memory until the send.
constexpr qint64 kMaxPendingBytes = 32'000'000;

const QString &octetStream()
{
    static const QString type = QStringLiteral("application/octet-stream");
    return type;
}

// JPEG, PNG, GIF, WebP, PDF, plain text, UTF-8 plain text, JSON.
QStringList attachableTypes()
{
    return {QStringLiteral("image/jpeg"),
            QStringLiteral("image/png"),
            QStringLiteral("image/gif"),
            QStringLiteral("image/webp"),
            QStringLiteral("application/pdf"),
            QStringLiteral("text/plain"),
            QStringLiteral("text/plain;charset=utf-8"),
            QStringLiteral("application/json")};
}

// From the suffix alone: Qt's full-name globs would make README text/x-readme.
QString mimeTypeForFileName(const QString &filename)
{
    const QString suffix = QFileInfo(filename).suffix();
    if (suffix.isEmpty())
        return octetStream();
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : octetStream();
}

struct ReadAttachment
{
    enum class Outcome { read, unreadable, notRegular, tooLarge, overTotal } outcome;
    QByteArray bytes;
};

// `room`: the bytes the pending attachments may still grow by; a file that
// would pass it is refused from its size, unread.
ReadAttachment readAttachment(const QString &path, qint64 room)
{
    // Non-blocking, and the type checked on what was opened: a FIFO would
    // hold the open until something writes to it, a device never ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {ReadAttachment::Outcome::unreadable, {}};
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {ReadAttachment::Outcome::unreadable, {}};
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return {ReadAttachment::Outcome::unreadable, {}};
    if (!S_ISREG(info.st_mode))
        return {ReadAttachment::Outcome::notRegular, {}};
    // Refused from its size alone: a huge file must not be loaded first.
    if (info.st_size > kMaxAttachmentBytes)
        return {ReadAttachment::Outcome::tooLarge, {}};
    if (info.st_size > room)
        return {ReadAttachment::Outcome::overTotal, {}};
    QByteArray bytes = file.read(kMaxAttachmentBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {ReadAttachment::Outcome::unreadable, {}};
    // It may have grown since its size was taken.
    if (bytes.size() > kMaxAttachmentBytes)
        return {ReadAttachment::Outcome::tooLarge, {}};
    return {ReadAttachment::Outcome::read, std::move(bytes)};
}

struct PickedFile
{
    QString filename;
    ReadAttachment read;
};

qint64 totalBytes(const QList<PendingAttachment> &attachments)
{
    qint64 total = 0;
    for (const PendingAttachment &attachment : attachments)
        total += attachment.data.size();
    return total;
}

// "Skipped a.png (over 8MB)", or "Skipped a.png, b.png (over 8MB)".
QString skippedClause(const QStringList &names, const QString &reason)
{
    return names.isEmpty() ? QString() : QStringLiteral("Skipped ") + names.join(QStringLiteral(", ")) + reason;
}

} // namespace

QCoro::Task<> AppState::attachFiles()
{
    const auto self = lifetime();
    const QStringList paths =
        co_await filePicker().chooseFiles(QStringLiteral("Attach images or files"), attachableTypes());
    if (!self || paths.isEmpty())
        co_return;

    // A slow disk or a large file must not hold the window; no more than
    // the total cap is read, however many files were chosen.
    const qint64 pendingBefore = totalBytes(pendingAttachments());
    const auto reading = inBackground([paths, pendingBefore] {
        QList<PickedFile> read;
        qint64 room = kMaxPendingBytes - pendingBefore;
        for (const QString &path : paths) {
            PickedFile picked{QFileInfo(path).fileName(), readAttachment(path, room)};
            room -= picked.read.bytes.size();
            read.append(std::move(picked));
        }
        return read;
    });
    const QList<PickedFile> files = co_await reading;
    if (!self)
        co_return;

    qint64 total = totalBytes(pendingAttachments());
    QList<PendingAttachment> picked;
    QStringList unreadable;
    QStringList notRegular;
    QStringList tooLarge;
    QStringList overTotal;
    for (const PickedFile &file : files) {
        switch (file.read.outcome) {
        case ReadAttachment::Outcome::unreadable:
            unreadable.append(file.filename);
            break;
        case ReadAttachment::Outcome::notRegular:
            notRegular.append(file.filename);
            break;
        case ReadAttachment::Outcome::tooLarge:
            tooLarge.append(file.filename);
            break;
        case ReadAttachment::Outcome::overTotal:
            overTotal.append(file.filename);
            break;
        case ReadAttachment::Outcome::read:
            if (total + file.read.bytes.size() > kMaxPendingBytes) {
                overTotal.append(file.filename);
                break;
            }
            total += file.read.bytes.size();
            picked.append(PendingAttachment{QUuid::createUuid(), file.filename, mimeTypeForFileName(file.filename),
                                            file.read.bytes});
            break;
        }
    }
    QStringList clauses;
    for (const QString &clause : {skippedClause(tooLarge, QStringLiteral(" (over 8MB)")),
                                  skippedClause(notRegular, QStringLiteral(" (not a regular file)")),
                                  skippedClause(unreadable, QStringLiteral(" (could not be read)")),
                                  skippedClause(overTotal, QStringLiteral(" (attachments over 32MB in total)"))}) {
        if (!clause.isEmpty())
            clauses.append(clause);
    }
    if (!clauses.isEmpty())
        lastError = clauses.join(QStringLiteral("; "));
    if (!picked.isEmpty())
        pendingAttachments.mutate([&](QList<PendingAttachment> &list) { list.append(picked); });
}

void AppState::removeAttachment(QUuid id)
{
    const bool listed = std::any_of(pendingAttachments().cbegin(), pendingAttachments().cend(),
                                    [&](const PendingAttachment &attachment) { return attachment.id == id; });
    if (listed)
        pendingAttachments.mutate([&](QList<PendingAttachment> &list) {
            list.removeIf([&](const PendingAttachment &attachment) { return attachment.id == id; });
        });
}

QSet<QString> AppState::generatedImagesLinkedBy(QUuid id) const
{
    QSet<QString> linked;
    if (const qsizetype index = sessions::indexOf(sessions(), id); index >= 0) {
        for (const ChatMessage &message : sessions().at(index).messages)
            linked.unite(inlineimages::linkedImageNames(message.content));
    }
    if (const auto originals = m_gatewayOriginals.constFind(id); originals != m_gatewayOriginals.cend()) {
        for (const APIChatMessage &message : originals->messages)
            linked.unite(inlineimages::linkedImageNames(message.content));
        for (const QList<APIChatMessage> &run : originals->leftOutBefore) {
            for (const APIChatMessage &message : run)
                linked.unite(inlineimages::linkedImageNames(message.content));
        }
    }
    return linked;
}

QCoro::Task<> AppState::sweepGeneratedImages(QSet<QString> candidates)
{
    const auto self = lifetime();
    const auto turn = co_await m_generatedImagesQueue->turn();
    if (!self || candidates.isEmpty())
        co_return;
    // Names are content hashes, so one picture may serve several sessions:
    // only what none of them links goes.
    QSet<QString> linked;
    for (const ChatSession &session : sessions())
        linked.unite(generatedImagesLinkedBy(session.id));
    const QString directory = generatedImagesDir();
    // A history file kept aside unread (or left in place because it could
    // not be copied) may be restored: the pictures it links stay too.
    const QString cache = localSessionsURL();
    const bool cacheUnread = m_cacheFileProtected;
    const auto sweeping = inBackground([directory, candidates, linked, cache, cacheUnread]() mutable {
        const QFileInfo original(cache);
        QStringList kept;
        for (const QString &name :
             original.dir().entryList({original.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files))
            kept.append(original.dir().filePath(name));
        if (cacheUnread)
            kept.append(cache);
        for (const QString &path : kept) {
            if (const auto bytes = readWholeFile(path))
                linked.unite(inlineimages::linkedImageNames(QString::fromUtf8(bytes.value())));
        }
        inlineimages::removeGeneratedImages(directory, candidates - linked);
        return true;
    });
    co_await sweeping;
}

QString AppState::rewriteInlineImagesToFiles(const QString &text, const QString &directory)
{
    return inlineimages::rewriteToFiles(text, directory);
}

} // namespace qelt
