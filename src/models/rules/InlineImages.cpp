#include "models/rules/InlineImages.h"

#include "foundation/SaveFile.h"
#include "foundation/Text.h"
#include "models/rules/PayloadCleaning.h"
#include "services/PictureBytes.h"
#include "services/PictureDecoder.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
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

// Whether the bytes' signature and header are those of the format the data
// URL names.
bool holdsStatedHeader(const QString &mimeSubtype, const QByteArray &bytes)
{
    using picturebytes::Format;
    const QString subtype = mimeSubtype.toLower();
    const Format format = picturebytes::sniff(bytes);
    const auto raster = [&](Format stated) {
        return format == stated && picturebytes::rasterDeclaredSize(bytes).has_value();
    };
    if (subtype.contains(QLatin1String("jpeg")) || subtype.contains(QLatin1String("jpg")))
        return raster(Format::jpeg);
    if (subtype.contains(QLatin1String("gif")))
        return raster(Format::gif);
    if (subtype.contains(QLatin1String("webp")))
        return raster(Format::webp);
    if (subtype.contains(QLatin1String("heic"))) {
        // An ISO media file whose major brand is one of HEIF's.
        static const QList<QByteArray> brands{"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1"};
        return bytes.size() >= 12 && bytes.mid(4, 4) == "ftyp" && brands.contains(bytes.mid(8, 4));
    }
    if (subtype.contains(QLatin1String("bmp"))) {
        // File header, then one of the known info header sizes.
        static const QList<quint32> infoSizes{12, 40, 52, 56, 108, 124};
        if (bytes.size() < 26 || !bytes.startsWith("BM"))
            return false;
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
        return infoSizes.contains(quint32(b[14]) | quint32(b[15]) << 8 | quint32(b[16]) << 16 | quint32(b[17]) << 24);
    }
    if (subtype.contains(QLatin1String("svg")))
        return format == Format::svg && picturebytes::checkSvg(bytes) == picturebytes::SvgVerdict::closed;
    if (subtype.contains(QLatin1String("png")))
        return raster(Format::png);
    return false;
}

// Whether a decoder helper reads the bytes within its limits; one that
// took a helper to a limit is remembered and not asked again.
bool decodesInAHelper(const QByteArray &bytes, const QByteArray &digest, const Limits &limits, QDeadlineTimer stopBy)
{
    if (limits.spent && limits.spent->contains(digest))
        return false;
    const PictureDecoder::Check check = PictureDecoder::checkWithinLimits(bytes, {}, stopBy);
    if (check == PictureDecoder::Check::spent && limits.spent)
        limits.spent->insert(digest);
    return check == PictureDecoder::Check::decoded;
}

QString omittedNote(int omitted, const Limits &limits)
{
    return QStringLiteral("\n\n(") + QString::number(omitted)
        + (omitted == 1 ? QStringLiteral(" more image was") : QStringLiteral(" more images were"))
        + QStringLiteral(" not saved: a reply keeps at most ") + QString::number(limits.maxImages)
        + QStringLiteral(" images and ") + QString::number(limits.maxBytes / 1'000'000) + QStringLiteral(" MB of them.)");
}

} // namespace

bool SpentPictures::contains(const QByteArray &digest) const
{
    const QMutexLocker locked(&m_lock);
    return m_digests.contains(digest);
}

void SpentPictures::insert(const QByteArray &digest)
{
    const QMutexLocker locked(&m_lock);
    m_digests.insert(digest);
}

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

QString rewriteToFiles(const QString &text, const QString &directory, const Limits &limits)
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
    QSet<QString> kept; // names linked so far
    QHash<QString, bool> readable; // by name: whether it may be saved
    const QDeadlineTimer stopBy(limits.decodeBudget);
    qint64 keptBytes = 0;
    int omitted = 0;
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    // First to last: the pictures within the limits are the reply's first.
    for (const QRegularExpressionMatch &match : matches) {
        const QByteArray bytes = decodePayload(match.capturedView(3));
        if (bytes.isEmpty() || !holdsStatedHeader(match.captured(2), bytes))
            continue;
        const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        const QString name =
            QStringLiteral("img-") + QString::fromLatin1(hash.toHex().left(32)) + u'.' + imageExtension(match.captured(2));
        const QString path = folder.filePath(name);
        auto verdict = readable.constFind(name);
        if (verdict == readable.cend()) {
            // A file of that name was read before it was written.
            const bool ok = !limits.decodeCheck || picturebytes::sniff(bytes) == picturebytes::Format::unknown
                            || QFileInfo(path).isFile() || decodesInAHelper(bytes, hash, limits, stopBy);
            verdict = readable.insert(name, ok);
        }
        if (!*verdict)
            continue;
        const QString alt = text.mid(match.capturedStart(1), match.capturedLength(1));
        QString replacement;
        if (!kept.contains(name)) {
            if (kept.size() >= limits.maxImages || keptBytes + bytes.size() > limits.maxBytes) {
                replacement = QStringLiteral("![") + alt + QStringLiteral("](") + payload::kPlaceholderWord + u')';
                ++omitted;
            }
        }
        if (replacement.isEmpty()) {
            if (!kept.contains(name)) {
                if (!QFileInfo::exists(path) && !writeFileAtomically(path, bytes))
                    continue;
                kept.insert(name);
                keptBytes += bytes.size();
            }
            // Fully encoded: a space in the path would end the Markdown link.
            replacement = QStringLiteral("![") + alt + QStringLiteral("](")
                + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + u')';
        }
        result += QStringView(text).mid(copied, match.capturedStart(0) - copied);
        result += replacement;
        copied = match.capturedEnd(0);
    }
    if (copied == 0 && omitted == 0)
        return text;
    result += QStringView(text).mid(copied);
    if (omitted > 0)
        result += omittedNote(omitted, limits);
    return result;
}

bool isGeneratedImageName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^img-[0-9a-f]{32}\.(jpg|gif|webp|heic|png)$)"));
    return pattern.match(name).hasMatch();
}

QSet<QString> linkedImageNames(const QString &text)
{
    QSet<QString> names;
    if (!text::containsLiteral(text, u"img-"))
        return names;
    static const QRegularExpression pattern(QStringLiteral(R"(img-[0-9a-f]{32}\.(?:jpg|gif|webp|heic|png))"));
    for (auto it = pattern.globalMatch(text::regexSafe(text)); it.hasNext();)
        names.insert(it.next().captured(0));
    return names;
}

void removeGeneratedImages(const QString &directory, const QSet<QString> &names)
{
    // Links are not followed: one named like ours still is not ours.
    const QDir folder(directory);
    for (const QString &name : names) {
        const QFileInfo file(folder.filePath(name));
        if (isGeneratedImageName(name) && file.isFile() && !file.isSymLink())
            QFile::remove(file.filePath());
    }
}

} // namespace qelt::inlineimages
