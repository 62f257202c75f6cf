#include "services/PictureBytes.h"

#include <QList>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

namespace qelt::picturebytes {

namespace {

quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

quint32 bigEndian16(const QByteArray &bytes, qsizetype at)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return (quint32(b[0]) << 8) | quint32(b[1]);
}

quint32 littleEndian(const QByteArray &bytes, qsizetype at, int count)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData() + at);
    quint32 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | quint32(b[i]);
    return value;
}

std::optional<QSize> sizeOf(quint64 width, quint64 height)
{
    if (width == 0 || height == 0 || width > quint64(INT_MAX) || height > quint64(INT_MAX))
        return std::nullopt;
    return QSize(int(width), int(height));
}

std::optional<QSize> jpegSize(const QByteArray &bytes)
{
    qsizetype at = 2;
    while (at + 4 <= bytes.size()) {
        if (uchar(bytes[at]) != 0xFF)
            return std::nullopt;
        const uchar marker = uchar(bytes[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const qsizetype length = bigEndian16(bytes, at + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > bytes.size())
                return std::nullopt;
            return sizeOf(bigEndian16(bytes, at + 7), bigEndian16(bytes, at + 5));
        }
        if (length < 2 || marker == 0xDA || marker == 0xD9)
            return std::nullopt; // image data before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<QSize> webpSize(const QByteArray &bytes)
{
    if (bytes.size() < 30)
        return std::nullopt;
    const QByteArray chunk = bytes.mid(12, 4);
    if (chunk == "VP8 ") {
        if (uchar(bytes[23]) != 0x9D || uchar(bytes[24]) != 0x01 || uchar(bytes[25]) != 0x2A)
            return std::nullopt;
        return sizeOf(littleEndian(bytes, 26, 2) & 0x3FFF, littleEndian(bytes, 28, 2) & 0x3FFF);
    }
    if (chunk == "VP8L") {
        if (uchar(bytes[20]) != 0x2F)
            return std::nullopt;
        const quint32 bits = littleEndian(bytes, 21, 4);
        return sizeOf((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X")
        return sizeOf(littleEndian(bytes, 24, 3) + 1, littleEndian(bytes, 27, 3) + 1);
    return std::nullopt;
}

// Whether Qt's SVG reader would take these bytes for a drawing: it sniffs
// the start of any picture, nested ones included.
bool looksLikeMarkup(const QByteArray &bytes)
{
    const QByteArray head = bytes.left(4096).toLower();
    return head.contains("<svg") || head.contains("<?xml") || head.contains("<!doctype") || head.contains("<!--");
}

// A length in user units as Qt reads the drawing's own size; none for
// percentages and units it cannot place without a viewport.
std::optional<double> userUnits(QStringView text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\\s*(px|pt|pc|mm|cm|in)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    static const std::pair<const char16_t *, double> factors[] = {
        {u"pt", 1.25}, {u"pc", 15.0}, {u"mm", 3.543307}, {u"cm", 35.43307}, {u"in", 90.0}};
    for (const auto &[name, factor] : factors) {
        if (unit == QStringView(name))
            return value * factor;
    }
    return value;
}

// The pixels the drawing itself renders to, as the decoder bounds it.
std::optional<qint64> drawingPixels(const QXmlStreamAttributes &root)
{
    double width = 100, height = 100;
    const QList<QStringView> box = root.value(QStringLiteral("viewBox")).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (box.size() == 4) {
        width = box[2].toDouble();
        height = box[3].toDouble();
    }
    if (const std::optional<double> w = userUnits(root.value(QStringLiteral("width"))))
        width = *w;
    if (const std::optional<double> h = userUnits(root.value(QStringLiteral("height"))))
        height = *h;
    if (!(width > 0) || !(height > 0) || width > 1e9 || height > 1e9)
        return qint64(0); // nothing drawn; the decoder gives no image
    const std::optional<QSize> size = decodedSize(QSize(std::max(1, qRound(width)), std::max(1, qRound(height))));
    if (!size)
        return std::nullopt;
    return qint64(size->width()) * size->height();
}

class Checker
{
public:
    SvgVerdict run(const QByteArray &bytes)
    {
        QXmlStreamReader reader(bytes);
        QList<bool> inStyle;
        bool rootSeen = false;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
                if (!reader.entityDeclarations().isEmpty() || !reader.notationDeclarations().isEmpty()
                    || reader.text().contains(u'['))
                    return SvgVerdict::doctypeSubset;
                break;
            case QXmlStreamReader::EntityReference:
                return SvgVerdict::entityReference;
            case QXmlStreamReader::ProcessingInstruction:
                if (reader.processingInstructionTarget().compare(u"xml-stylesheet", Qt::CaseInsensitive) == 0)
                    return SvgVerdict::styleSheetLink;
                break;
            case QXmlStreamReader::StartElement: {
                if (!rootSeen) {
                    rootSeen = true;
                    if (reader.name() != u"svg")
                        return SvgVerdict::malformed;
                    const std::optional<qint64> pixels = drawingPixels(reader.attributes());
                    if (!pixels)
                        return SvgVerdict::tooLarge;
                    m_pixels = *pixels;
                }
                for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                    const bool style = attribute.name() == u"style";
                    SvgVerdict verdict = attribute.name() == u"href" ? checkHref(attribute.value())
                                                                     : checkStyle(attribute.value(), style);
                    if (verdict != SvgVerdict::closed)
                        return verdict;
                }
                inStyle.append(reader.name() == u"style");
                break;
            }
            case QXmlStreamReader::EndElement:
                if (!inStyle.isEmpty())
                    inStyle.removeLast();
                break;
            case QXmlStreamReader::Characters:
                if (!inStyle.isEmpty() && inStyle.last()) {
                    if (const SvgVerdict verdict = checkStyle(reader.text(), true); verdict != SvgVerdict::closed)
                        return verdict;
                }
                break;
            default:
                break;
            }
        }
        if (reader.hasError() || !rootSeen)
            return SvgVerdict::malformed;
        return SvgVerdict::closed;
    }

private:
    // A style sheet (or style attribute) may name only #fragments; CSS
    // escapes are refused outright, since they can spell either word.
    static SvgVerdict checkStyle(QStringView text, bool styleSheet)
    {
        if (styleSheet && text.contains(u'\\'))
            return SvgVerdict::styleImport;
        if (styleSheet && text.contains(u"@import", Qt::CaseInsensitive))
            return SvgVerdict::styleImport;
        static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*(['\"]?)\\s*(.)"),
                                            QRegularExpression::CaseInsensitiveOption);
        QRegularExpressionMatchIterator matches = url.globalMatch(text);
        while (matches.hasNext()) {
            if (matches.next().capturedView(2) != u"#")
                return SvgVerdict::externalReference;
        }
        return SvgVerdict::closed;
    }

    SvgVerdict checkHref(QStringView value)
    {
        const QStringView href = value.trimmed();
        if (href.startsWith(u'#'))
            return SvgVerdict::closed;
        static const QRegularExpression raster(QStringLiteral("^data:image/(png|jpeg|jpg|gif|webp)[;,]"),
                                               QRegularExpression::CaseInsensitiveOption);
        if (!raster.match(href).hasMatch())
            return SvgVerdict::externalReference;
        // Decoded as the renderer decodes it: whatever follows the last
        // "base64,", leniently.
        const qsizetype marker = href.lastIndexOf(u"base64,");
        if (marker < 0)
            return SvgVerdict::nestedNotRaster;
        const QByteArray bytes = QByteArray::fromBase64(href.sliced(marker + 7).toLatin1());
        const Format format = sniff(bytes);
        if (format == Format::unknown || format == Format::svg || looksLikeMarkup(bytes))
            return SvgVerdict::nestedNotRaster;
        const std::optional<QSize> size = rasterDeclaredSize(bytes);
        if (!size)
            return SvgVerdict::nestedNotRaster;
        // Nested pictures decode at their full declared size.
        m_pixels += qint64(size->width()) * size->height();
        if (m_pixels > kMaxDeclaredPixels)
            return SvgVerdict::tooLarge;
        return SvgVerdict::closed;
    }

    qint64 m_pixels = 0;
};

} // namespace

Format sniff(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return Format::png;
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return Format::jpeg;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return Format::gif;
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return Format::webp;
    // Markup: text (no NUL) that opens with a tag after an optional BOM and
    // white space. Whether it is an SVG drawing is checkSvg's to say.
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    text = text.trimmed();
    if (text.startsWith('<') && !bytes.left(4096).contains('\0'))
        return Format::svg;
    return Format::unknown;
}

QString extension(Format format)
{
    switch (format) {
    case Format::png:
        return QStringLiteral("png");
    case Format::jpeg:
        return QStringLiteral("jpg");
    case Format::gif:
        return QStringLiteral("gif");
    case Format::webp:
        return QStringLiteral("webp");
    case Format::svg:
        return QStringLiteral("svg");
    case Format::unknown:
        break;
    }
    return {};
}

std::optional<QSize> rasterDeclaredSize(const QByteArray &bytes)
{
    switch (sniff(bytes)) {
    case Format::png:
        if (bytes.size() < 24 || bytes.mid(12, 4) != "IHDR")
            return std::nullopt;
        return sizeOf(bigEndian32(bytes, 16), bigEndian32(bytes, 20));
    case Format::gif:
        if (bytes.size() < 10)
            return std::nullopt;
        return sizeOf(littleEndian(bytes, 6, 2), littleEndian(bytes, 8, 2));
    case Format::jpeg:
        return jpegSize(bytes);
    case Format::webp:
        return webpSize(bytes);
    case Format::svg:
    case Format::unknown:
        break;
    }
    return std::nullopt;
}

std::optional<QSize> decodedSize(QSize declared)
{
    if (qint64(declared.width()) * declared.height() > kMaxDeclaredPixels)
        return std::nullopt;
    if (std::max(declared.width(), declared.height()) <= kMaxDecodedSide)
        return declared;
    const QSize scaled = declared.scaled(kMaxDecodedSide, kMaxDecodedSide, Qt::KeepAspectRatio);
    return QSize(std::max(scaled.width(), 1), std::max(scaled.height(), 1));
}

SvgVerdict checkSvg(const QByteArray &bytes)
{
    if (sniff(bytes) != Format::svg)
        return SvgVerdict::malformed;
    return Checker().run(bytes);
}

} // namespace qelt::picturebytes
