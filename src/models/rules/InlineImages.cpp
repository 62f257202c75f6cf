#include "models/rules/InlineImages.h"

#include "foundation/SaveFile.h"
#include "foundation/Text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QUrl>

namespace qelt::inlineimages {

namespace {

const QRegularExpression &markdownImage()
{
    static const QRegularExpression pattern = text::unicodeRegex(
        QStringLiteral(R"(!\[([^\]]*)\]\(data:image\/([a-zA-Z0-9.+-]+);base64,([A-Za-z0-9+/=\s]+)\))"), true);
    return pattern;
}

bool isLatin1Space(uchar c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xa0;
}

// The payload without white space, as Latin-1 bytes.
QByteArray compactPayload(QStringView payload)
{
    QByteArray bytes = payload.toLatin1();
    // '?' is outside the pattern's alphabet, so it stands for a character
    // beyond Latin-1 (a Unicode space, or a letter such as U+212A that
    // caseless matching let in): only the slow pass sorts those out.
    if (bytes.contains('?')) {
        bytes.clear();
        for (const QChar c : payload) {
            if (!c.isSpace())
                bytes.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
        }
        return bytes;
    }
    char *out = bytes.data();
    for (const char *in = out, *end = out + bytes.size(); in != end; ++in) {
        if (!isLatin1Space(uchar(*in)))
            *out++ = *in;
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

// The decoded bytes, or nothing when the payload is not valid base64.
QByteArray decodePayload(QStringView payload)
{
    auto decoded =
        QByteArray::fromBase64Encoding(compactPayload(payload), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return std::move(decoded.decoded);
}

} // namespace

QString imageExtension(const QString &mimeSubtype)
{
    const QString subtype = mimeSubtype.toLower();
    if (subtype.contains(QLatin1String("jpeg")) || subtype.contains(QLatin1String("jpg")))
        return QStringLiteral("jpg");
    if (subtype.contains(QLatin1String("gif")))
        return QStringLiteral("gif");
    if (subtype.contains(QLatin1String("webp")))
        return QStringLiteral("webp");
    if (subtype.contains(QLatin1String("heic")))
        return QStringLiteral("heic");
    return QStringLiteral("png");
}

QString rewriteToFiles(const QString &text, const QString &directory)
{
    // Most replies hold no image: one plain scan, no regex.
    if (!text::containsLiteral(text, u"data:image/"))
        return text;

    // Same length as `text`, so match positions index the original too.
    const QString subject = text::regexSafe(text);
    QList<QRegularExpressionMatch> matches;
    for (auto it = markdownImage().globalMatch(subject); it.hasNext();)
        matches.append(it.next());
    if (matches.isEmpty())
        return text;

    const QDir folder(directory);
    QString result = text;
    // Last to first: replacing a match leaves the earlier positions valid.
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        const QByteArray bytes = decodePayload(match->capturedView(3));
        if (bytes.isEmpty())
            continue;
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
        const QString path =
            folder.filePath(QStringLiteral("img-") + digest + u'.' + imageExtension(match->captured(2)));
        if (!QFileInfo::exists(path) && !writeFileAtomically(path, bytes))
            continue;
        const QString alt = text.mid(match->capturedStart(1), match->capturedLength(1));
        // Fully encoded: a space in the path would end the Markdown link.
        const QString link = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        result.replace(match->capturedStart(0), match->capturedLength(0),
                       QStringLiteral("![") + alt + QStringLiteral("](") + link + u')');
    }
    return result;
}

} // namespace qelt::inlineimages
