#include "services/MessageImageFormat.h"

#include "foundation/StrictDecoding.h"

#include "foundation/Text.h"

#include <QRegularExpression>

namespace qelt::messageimage {

namespace {

constexpr qsizetype kFilenameLength = 48;

} // namespace

QString mimeExtension(const QString &header)
{
    const QString lower = header.toLower();
    static const std::pair<QString, QString> table[] = {
        {QStringLiteral("image/jpeg"), QStringLiteral("jpg")}, {QStringLiteral("image/jpg"), QStringLiteral("jpg")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")},  {QStringLiteral("image/webp"), QStringLiteral("webp")},
        {QStringLiteral("image/heic"), QStringLiteral("heic")},
    };
    for (const auto &[needle, extension] : table) {
        if (lower.contains(needle))
            return extension;
    }
    return QStringLiteral("png");
}

QStringList contentTypes(const QString &fileExtension)
{
    const QString lower = fileExtension.toLower();
    if (lower == u"jpg" || lower == u"jpeg")
        return {QStringLiteral("image/jpeg")};
    if (lower == u"gif")
        return {QStringLiteral("image/gif")};
    if (lower == u"webp")
        return {QStringLiteral("image/webp")};
    if (lower == u"heic")
        return {QStringLiteral("image/heic")};
    if (lower == u"svg")
        return {QStringLiteral("image/svg+xml")};
    return {QStringLiteral("image/png")};
}

QString suggestedFilename(const QString &alt, const QString &fileExtension)
{
    // Word characters as ICU counts them: PCRE2's Unicode \w leaves out
    // combining marks and the zero-width joiners.
    static const QRegularExpression others =
        text::unicodeRegex(QStringLiteral("[^\\p{L}\\p{M}\\p{N}\\p{Pc}\\x{200C}\\x{200D}\\-. ]+"));
    static const QRegularExpression spaces = text::unicodeRegex(QStringLiteral("\\s+"));
    QString name = alt.trimmed();
    name.remove(others);
    name.replace(spaces, QStringLiteral("-"));
    if (name.isEmpty())
        name = QStringLiteral("qelt-image");
    else
        name.truncate(text::graphemesForward(name, 0, kFilenameLength));
    return name + u'.' + fileExtension;
}

bool isDataUrl(QStringView text)
{
    return text.startsWith(u"data:");
}

LoadedImageData decodeDataUrl(QStringView text)
{
    const qsizetype comma = text.indexOf(u',');
    if (!isDataUrl(text) || comma < 0)
        return {};
    const QString header = text.left(comma).toString().toLower();
    if (!header.contains(u";base64"))
        return {};
    std::optional<QByteArray> bytes = strict::base64SkippingOthers(text.mid(comma + 1));
    if (!bytes)
        return {};
    return {std::move(bytes), mimeExtension(header)};
}

QString pathExtension(const QUrl &url)
{
    const QString name = url.fileName(QUrl::FullyDecoded);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot names a hidden file, not an extension.
    if (dot <= 0 || dot == name.size() - 1)
        return QStringLiteral("png");
    return name.mid(dot + 1).toLower();
}

} // namespace qelt::messageimage
