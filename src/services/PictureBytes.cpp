#include "services/PictureBytes.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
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
        // "FF 00" is a stuffed zero to libjpeg, which then looks further for
        // a marker: read as one here it would hide the frame libjpeg finds.
        if (marker < 0xC0 && marker != 0x01)
            return std::nullopt;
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

// Refuses an element with more than kMaxAttributes attributes in one linear
// pass, before any XML reader (whose duplicate check is quadratic) sees it;
// also a DOCTYPE with an internal subset, whose declarations it would parse.
SvgVerdict scanTags(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    auto skipPast = [&](qsizetype from, QByteArrayView end) {
        const qsizetype found = bytes.indexOf(end, from);
        return found < 0 ? size : found + end.size();
    };
    while (at < size) {
        at = bytes.indexOf('<', at);
        if (at < 0)
            break;
        const QByteArrayView rest = bytes.sliced(at);
        if (rest.startsWith("<!--")) {
            at = skipPast(at + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            at = skipPast(at + 9, "]]>");
        } else if (rest.startsWith("<?")) {
            at = skipPast(at + 2, "?>");
        } else if (rest.startsWith("<!")) {
            const qsizetype close = bytes.indexOf('>', at);
            const qsizetype end = close < 0 ? size : close + 1;
            if (bytes.sliced(at, end - at).contains('['))
                return SvgVerdict::doctypeSubset;
            at = end;
        } else {
            // A tag: one '=' outside quoted values per attribute.
            int attributes = 0;
            char quote = 0;
            for (++at; at < size; ++at) {
                const char c = bytes[at];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > kMaxAttributes)
                        return SvgVerdict::tooComplex;
                } else if (c == '>') {
                    ++at;
                    break;
                }
            }
        }
    }
    return SvgVerdict::closed;
}

// Whether markup may hold a <use> element: in any case, or with a prefix.
bool mentionsUse(QByteArrayView bytes)
{
    const QByteArray lower = bytes.toByteArray().toLower();
    return lower.contains("<use") || lower.contains(":use");
}

// Whether a browser, reading the markup as HTML, ends a comment, processing
// instruction, CDATA section or DOCTYPE at another place than an XML reader
// does: what the XML reader took for text is then elements to the browser.
// HTML ends "<!-->" at once and the others at their first '>'.
bool htmlReadsOtherwise(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    while ((at = bytes.indexOf('<', at)) >= 0) {
        const QByteArrayView rest = bytes.sliced(at);
        // The '>' that ends the construct for an XML reader.
        qsizetype xmlEnd = -1;
        if (rest.startsWith("<!--")) {
            if (rest.startsWith("<!-->") || rest.startsWith("<!--->"))
                return true;
            // HTML ends it at the same "-->" (or at "--!>", which XML refuses).
            const qsizetype end = bytes.indexOf("-->", at + 4);
            if (end < 0)
                break;
            at = end + 3;
            continue;
        }
        if (rest.startsWith("<![CDATA[")) {
            const qsizetype end = bytes.indexOf("]]>", at + 9);
            xmlEnd = end < 0 ? -1 : end + 2;
        } else if (rest.startsWith("<?")) {
            const qsizetype end = bytes.indexOf("?>", at + 2);
            xmlEnd = end < 0 ? -1 : end + 1;
        } else if (rest.startsWith("<!")) {
            // A DOCTYPE: XML goes past a '>' inside quotes.
            char quote = 0;
            for (qsizetype i = at + 2; i < size && xmlEnd < 0; ++i) {
                const char c = bytes[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    xmlEnd = i;
                }
            }
        } else {
            ++at;
            continue;
        }
        if (xmlEnd < 0)
            break; // no XML reader takes it either
        if (bytes.indexOf('>', at) != xmlEnd)
            return true;
        at = xmlEnd + 1;
    }
    return false;
}

// The copies a drawing's <use> elements expand to, each use counted with all
// the uses inside what it copies, at most past kMaxUseInstances; none when
// the references loop.
class UseCount
{
public:
    // In document order, as the reader meets them; `useTarget` is the id a
    // <use> copies, empty when it names none.
    void open(const QString &id, std::optional<QString> useTarget)
    {
        const qsizetype index = m_ends.size();
        m_ends.append(index);
        m_open.append(index);
        if (!id.isEmpty()) {
            if (m_ids.contains(id))
                m_duplicates.insert(id);
            else
                m_ids.insert(id, index);
        }
        if (useTarget) {
            m_uses.append(index);
            m_targets.append(*useTarget);
        }
    }
    void close()
    {
        if (!m_open.isEmpty())
            m_ends[m_open.takeLast()] = m_ends.size() - 1;
    }
    qsizetype uses() const { return m_uses.size(); }

    // Within the bound, and no loops.
    bool bounded() const
    {
        if (m_uses.size() > kMaxUseInstances)
            return false;
        // Which of two elements of one id a reader copies is its own choice.
        for (const QString &target : m_targets) {
            if (m_duplicates.contains(target))
                return false;
        }
        enum : char { unseen, expanding, done };
        QList<char> state(m_uses.size(), unseen);
        QList<qint64> copies(m_uses.size(), 0);
        QList<qsizetype> stack;
        qint64 total = 0;
        // Each use counts at least itself and each use inside what it copies,
        // so the total is past the bound once these pairs are: stop there,
        // before a chain of nested targets is walked pair by pair.
        qint64 pairs = 0;
        for (qsizetype first = 0; first < m_uses.size(); ++first) {
            stack.append(first);
            while (!stack.isEmpty()) {
                const qsizetype use = stack.last();
                if (state[use] == done) {
                    stack.removeLast();
                    continue;
                }
                const auto [from, to] = usesInTarget(use);
                if (state[use] == unseen) {
                    state[use] = expanding;
                    pairs += to - from;
                    if (pairs > kMaxUseInstances)
                        return false;
                    for (qsizetype inner = from; inner < to; ++inner) {
                        if (state[inner] == expanding)
                            return false;
                        if (state[inner] == unseen)
                            stack.append(inner);
                    }
                    continue;
                }
                qint64 count = 1;
                for (qsizetype inner = from; inner < to && count <= kMaxUseInstances; ++inner)
                    count += copies[inner];
                copies[use] = std::min(count, kMaxUseInstances + 1);
                state[use] = done;
                stack.removeLast();
            }
            total += copies[first];
            if (total > kMaxUseInstances)
                return false;
        }
        return true;
    }

private:
    // The uses (as indices into m_uses) inside the element `use` copies.
    std::pair<qsizetype, qsizetype> usesInTarget(qsizetype use) const
    {
        const auto found = m_ids.constFind(m_targets[use]);
        if (m_targets[use].isEmpty() || found == m_ids.cend())
            return {0, 0};
        const qsizetype element = *found;
        const auto from = std::lower_bound(m_uses.cbegin(), m_uses.cend(), element);
        const auto to = std::upper_bound(from, m_uses.cend(), m_ends[element]);
        return {from - m_uses.cbegin(), to - m_uses.cbegin()};
    }

    QList<qsizetype> m_ends;  // per element, the last element inside it
    QList<qsizetype> m_open;
    QHash<QString, qsizetype> m_ids;
    QSet<QString> m_duplicates;
    QList<qsizetype> m_uses;  // elements that are <use>, in order
    QList<QString> m_targets; // their fragment, empty for none
};

QStringView localName(QStringView qualified)
{
    const qsizetype colon = qualified.lastIndexOf(u':');
    return colon < 0 ? qualified : qualified.sliced(colon + 1);
}

// The target of an href as Qt's reader takes it: what follows a '#'.
QString readerTarget(std::optional<QStringView> href)
{
    if (!href)
        return {};
    const QStringView trimmed = href->trimmed();
    return trimmed.startsWith(u'#') ? trimmed.sliced(1).toString() : QString();
}

// White space as one kind: the XML reader turns a tab or line break typed
// into a value into a space, where HTML keeps it, so ids that differ only
// there are taken for one (and then as ambiguous when a <use> names them).
QString matchKey(QString text)
{
    for (QChar &c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f')
            c = u' ';
    }
    return text;
}

// The id a browser's <use> copies for an href: tab and line breaks dropped
// anywhere, the ends trimmed, the fragment percent-decoded. None when the
// browser might read it otherwise: no fragment of this page (another address
// can name this very page), or a space inside, which the XML reader may
// have made of a tab the browser drops.
std::optional<QString> browserTarget(QStringView href)
{
    QString cleaned = href.toString();
    cleaned.remove(u'\t');
    cleaned.remove(u'\n');
    cleaned.remove(u'\r');
    cleaned = cleaned.trimmed();
    if (!cleaned.startsWith(u'#'))
        return std::nullopt;
    for (const QChar c : cleaned) {
        if (c.isSpace())
            return std::nullopt;
    }
    return matchKey(QString::fromUtf8(QByteArray::fromPercentEncoding(cleaned.sliced(1).toUtf8())));
}

// The id and href a browser's HTML reader takes from an element: only an
// unprefixed href, else xlink:href, and only an unprefixed id, names in any
// case. False when it could take another: the same name twice in two cases,
// or any other prefixed href or id (which this reader might count instead).
bool browserAttributes(const QXmlStreamAttributes &attributes, QString &id, std::optional<QStringView> &href)
{
    std::optional<QStringView> plainHref, xlinkHref, plainId;
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView name = attribute.qualifiedName();
        std::optional<QStringView> *slot = nullptr;
        if (name.compare(u"href", Qt::CaseInsensitive) == 0)
            slot = &plainHref;
        else if (name.compare(u"xlink:href", Qt::CaseInsensitive) == 0)
            slot = &xlinkHref;
        else if (name.compare(u"id", Qt::CaseInsensitive) == 0)
            slot = &plainId;
        else if (const QStringView local = localName(name);
                 local.compare(u"href", Qt::CaseInsensitive) == 0 || local.compare(u"id", Qt::CaseInsensitive) == 0)
            return false;
        if (!slot)
            continue;
        if (*slot)
            return false;
        *slot = attribute.value();
    }
    id = plainId ? matchKey(plainId->toString()) : QString();
    href = plainHref ? plainHref : xlinkHref;
    return true;
}

bool isAnimation(QStringView element)
{
    return element == u"set" || element.startsWith(u"animate");
}

class Checker
{
public:
    // `workOnly`: the bounds on work alone, for markup a browser shows.
    explicit Checker(bool workOnly)
        : m_workOnly(workOnly)
    {
    }

    SvgVerdict run(const QByteArray &bytes)
    {
        if (const SvgVerdict verdict = scanTags(bytes); verdict != SvgVerdict::closed)
            return verdict;
        // Copies the browser would make where the XML reader sees text go uncounted.
        if (m_workOnly && mentionsUse(bytes) && htmlReadsOtherwise(bytes))
            return SvgVerdict::malformed;
        QXmlStreamReader reader(bytes);
        // A browser reads markup as HTML: namespace prefixes need no declaring.
        reader.setNamespaceProcessing(!m_workOnly);
        int styleDepth = 0;
        QString styleText;
        bool rootSeen = false;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
                if (m_workOnly)
                    break;
                if (!reader.entityDeclarations().isEmpty() || !reader.notationDeclarations().isEmpty()
                    || reader.text().contains(u'['))
                    return SvgVerdict::doctypeSubset;
                break;
            case QXmlStreamReader::EntityReference:
                if (!m_workOnly)
                    return SvgVerdict::entityReference;
                break;
            case QXmlStreamReader::ProcessingInstruction:
                if (!m_workOnly && reader.processingInstructionTarget().compare(u"xml-stylesheet", Qt::CaseInsensitive) == 0)
                    return SvgVerdict::styleSheetLink;
                break;
            case QXmlStreamReader::StartElement: {
                const QStringView element = m_workOnly ? localName(reader.qualifiedName()) : reader.name();
                const QXmlStreamAttributes attributes = reader.attributes();
                if (!rootSeen) {
                    rootSeen = true;
                    if (!named(element, u"svg"))
                        return SvgVerdict::malformed;
                    if (!m_workOnly) {
                        const std::optional<qint64> pixels = drawingPixels(attributes);
                        if (!pixels)
                            return SvgVerdict::tooLarge;
                        m_pixels = *pixels;
                    }
                }
                std::optional<QStringView> href;
                QString id;
                std::optional<QString> useTarget;
                if (m_workOnly) {
                    // The copies counted must be the ones the browser makes.
                    if (!browserAttributes(attributes, id, href))
                        return SvgVerdict::tooComplex;
                    if (named(element, u"use")) {
                        useTarget = href ? browserTarget(*href) : QString();
                        if (!useTarget)
                            return SvgVerdict::tooComplex;
                    }
                } else {
                    for (const QXmlStreamAttribute &attribute : attributes) {
                        if (attribute.name() == u"href")
                            href = attribute.value();
                        else if (attribute.name() == u"id")
                            id = attribute.value().toString();
                    }
                    if (element == u"use")
                        useTarget = readerTarget(href);
                }
                m_uses.open(id, useTarget);
                if (m_uses.uses() > kMaxUseInstances)
                    return SvgVerdict::tooComplex;
                if (!m_workOnly) {
                    if (const SvgVerdict verdict = checkAttributes(element, attributes); verdict != SvgVerdict::closed)
                        return verdict;
                }
                if (styleDepth > 0 || element == u"style")
                    ++styleDepth;
                break;
            }
            case QXmlStreamReader::EndElement:
                m_uses.close();
                if (styleDepth > 0 && --styleDepth == 0 && !m_workOnly) {
                    // Joined first: CDATA sections and comments can split a word.
                    if (const SvgVerdict verdict = checkStyle(styleText, true); verdict != SvgVerdict::closed)
                        return verdict;
                    styleText.clear();
                }
                break;
            case QXmlStreamReader::Characters:
                if (styleDepth > 0 && !m_workOnly)
                    styleText += reader.text();
                break;
            default:
                break;
            }
        }
        if (reader.hasError() || !rootSeen) {
            // What a browser makes of markup that is no XML cannot be counted:
            // without any <use> there is nothing to copy.
            if (m_workOnly && !mentionsUse(bytes))
                return SvgVerdict::closed;
            return SvgVerdict::malformed;
        }
        if (!m_uses.bounded())
            return SvgVerdict::tooComplex;
        return SvgVerdict::closed;
    }

private:
    // HTML, and so a browser's page, takes element and attribute names in any case.
    bool named(QStringView name, QStringView expected) const
    {
        return m_workOnly ? name.compare(expected, Qt::CaseInsensitive) == 0 : name == expected;
    }

    SvgVerdict checkAttributes(QStringView element, const QXmlStreamAttributes &attributes)
    {
        const bool animatesHref = isAnimation(element) && [&] {
            for (const QXmlStreamAttribute &attribute : attributes) {
                if (attribute.name() == u"attributeName" && localName(attribute.value().trimmed()) == u"href")
                    return true;
            }
            return false;
        }();
        for (const QXmlStreamAttribute &attribute : attributes) {
            const QStringView name = attribute.name();
            const QStringView value = attribute.value();
            // A CSS escape can spell url( or @import in any presentation attribute.
            if (value.contains(u'\\'))
                return SvgVerdict::styleImport;
            if (name == u"src" || name == u"srcset")
                return SvgVerdict::externalReference;
            SvgVerdict verdict = SvgVerdict::closed;
            if (name == u"href") {
                verdict = checkHref(value, element == u"image" || element == u"feImage");
            } else if (animatesHref && (name == u"to" || name == u"from" || name == u"by" || name == u"values")) {
                // What the animation sets an href to: its target may be an <image>.
                for (const QStringView part : value.split(u';')) {
                    verdict = checkHref(part, true);
                    if (verdict != SvgVerdict::closed)
                        break;
                }
            } else {
                verdict = checkStyle(value, name == u"style");
            }
            if (verdict != SvgVerdict::closed)
                return verdict;
        }
        return SvgVerdict::closed;
    }

    // A style sheet (or style attribute) may name only #fragments; CSS
    // escapes are refused outright, since they can spell either word.
    static SvgVerdict checkStyle(QStringView text, bool styleSheet)
    {
        // CSS comments go first: between two halves they could hide a word.
        static const QRegularExpression comment(QStringLiteral("/\\*[\\s\\S]*?(\\*/|$)"));
        const QString joined = text.contains(u"/*") ? text.toString().remove(comment) : text.toString();
        if (joined.contains(u'\\'))
            return SvgVerdict::styleImport;
        if (styleSheet && joined.contains(u"@import", Qt::CaseInsensitive))
            return SvgVerdict::styleImport;
        if (joined.contains(u"image-set(", Qt::CaseInsensitive))
            return SvgVerdict::externalReference;
        static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*(['\"]?)\\s*(.)"),
                                            QRegularExpression::CaseInsensitiveOption);
        QRegularExpressionMatchIterator matches = url.globalMatch(joined);
        while (matches.hasNext()) {
            if (matches.next().capturedView(2) != u"#")
                return SvgVerdict::externalReference;
        }
        return SvgVerdict::closed;
    }

    // `picture`: the href of an element Qt's reader loads a picture for; a
    // "#name" there is a file name to it.
    SvgVerdict checkHref(QStringView value, bool picture)
    {
        if (!picture && value.trimmed().startsWith(u'#'))
            return SvgVerdict::closed;
        // Only what the reader itself takes for inline data, as it spells it.
        static const QRegularExpression raster(QStringLiteral("^data:image/(png|jpeg|gif|webp)[;,]"));
        if (!raster.match(value).hasMatch())
            return SvgVerdict::externalReference;
        // Decoded as the renderer decodes it: whatever follows the last
        // "base64,", leniently.
        if (!value.contains(u";base64,"))
            return SvgVerdict::nestedNotRaster;
        const qsizetype marker = value.lastIndexOf(u"base64,");
        const QByteArray bytes = QByteArray::fromBase64(value.sliced(marker + 7).toLatin1());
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

    const bool m_workOnly;
    UseCount m_uses;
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
    return Checker(false).run(bytes);
}

SvgVerdict checkSvgWork(const QByteArray &bytes)
{
    return Checker(true).run(bytes);
}

} // namespace qelt::picturebytes
