#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace qelt {

// What reading one image URL gave: the bytes as read (none after any read
// error) and the lower-case extension of their format, used for saving.
struct LoadedImageData
{
    std::optional<QByteArray> bytes;
    QString fileExtension = QStringLiteral("png");
    bool operator==(const LoadedImageData &) const = default;
};

namespace messageimage {

// The extension named by the header of a "data:" URL (the part before the
// comma); "png" for anything it does not recognise.
QString mimeExtension(const QString &header);
// The one MIME type a save dialog offers for an extension.
QStringList contentTypes(const QString &fileExtension);
// A file name made of the alternative text's letters, digits, hyphens, full
// stops and spaces (spaces become hyphens), at most 48 characters before the
// extension; "qelt-image" when nothing is left.
QString suggestedFilename(const QString &alt, const QString &fileExtension);

bool isDataUrl(QStringView text);
// A "data:" URL's bytes and extension; only ";base64" payloads give bytes.
LoadedImageData decodeDataUrl(QStringView text);

// The lower-case extension of the URL's last path component, or "png".
QString pathExtension(const QUrl &url);

} // namespace messageimage

} // namespace qelt
