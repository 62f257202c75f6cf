#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace qelt {

// A file chosen for the next send; held in memory only.
struct PendingAttachment
{
    QUuid id = QUuid::createUuid();
    QString filename;
    QString mimeType;
    QByteArray data;

    bool operator==(const PendingAttachment &) const = default;

    // "%.0f KB" below 1,048,576 bytes, else "%.1f MB".
    QString displaySize() const;
};

} // namespace qelt
