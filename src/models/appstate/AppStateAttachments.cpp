// Files attached to the next send.
#include "models/appstate/AppState.h"

#include "models/rules/InlineImages.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

namespace qelt {

namespace {

constexpr qint64 kMaxAttachmentBytes = 8'000'000;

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
    enum class Outcome { read, unreadable, tooLarge } outcome;
    QByteArray bytes;
};

ReadAttachment readAttachment(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {ReadAttachment::Outcome::unreadable, {}};
    // Refused from its size alone: a huge file must not be loaded first.
    if (QFileInfo(path).size() > kMaxAttachmentBytes)
        return {ReadAttachment::Outcome::tooLarge, {}};
    QByteArray bytes = file.read(kMaxAttachmentBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {ReadAttachment::Outcome::unreadable, {}};
    // It may have grown since its size was taken.
    if (bytes.size() > kMaxAttachmentBytes)
        return {ReadAttachment::Outcome::tooLarge, {}};
    return {ReadAttachment::Outcome::read, std::move(bytes)};
}

} // namespace

QCoro::Task<> AppState::attachFiles()
{
    const auto self = lifetime();
    const QStringList paths =
        co_await filePicker().chooseFiles(QStringLiteral("Attach images or files"), attachableTypes());
    if (!self || paths.isEmpty())
        co_return;

    QList<PendingAttachment> picked;
    for (const QString &path : paths) {
        const QString filename = QFileInfo(path).fileName();
        auto read = readAttachment(path);
        switch (read.outcome) {
        case ReadAttachment::Outcome::unreadable:
            break;
        case ReadAttachment::Outcome::tooLarge:
            lastError = QStringLiteral("Skipped ") + filename + QStringLiteral(" (over 8MB)");
            break;
        case ReadAttachment::Outcome::read:
            picked.append(PendingAttachment{QUuid::createUuid(), filename, mimeTypeForFileName(filename),
                                            std::move(read.bytes)});
            break;
        }
    }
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

QString AppState::rewriteInlineImagesToFiles(const QString &text, const QString &directory)
{
    return inlineimages::rewriteToFiles(text, directory);
}

} // namespace qelt
