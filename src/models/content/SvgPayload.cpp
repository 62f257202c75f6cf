#include "models/content/MessageContentParser.h"

#include "foundation/Text.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace qelt::MessageContentParser {

namespace {

// Lower-casing only the first characters: no character lower-cases to
// nothing, so this answers as lower-casing the whole text would.
bool startsWithLowered(QStringView text, QLatin1StringView prefix)
{
    return text.first(std::min(text.size(), prefix.size())).toString().toLower().startsWith(prefix);
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

bool isBase64Alphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// Characters outside the alphabet are skipped; what is left must be whole
// groups of four with padding only at the very end.
std::optional<QByteArray> decodeBase64(QStringView payload)
{
    QByteArray kept;
    kept.reserve(payload.size());
    for (QChar c : payload) {
        if (c.unicode() < 0x80 && isBase64Alphabet(char(c.unicode())))
            kept.append(char(c.unicode()));
    }
    if (kept.size() % 4 != 0)
        return std::nullopt;
    const qsizetype firstPad = kept.indexOf('=');
    if (firstPad >= 0) {
        const qsizetype pads = kept.size() - firstPad;
        if (pads > 2 || kept.indexOf('=', firstPad) != firstPad || kept.sliced(firstPad).count('=') != pads)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(kept, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return decoded.decoded;
}

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

// Every "%XX" undone; a malformed escape or bytes that are not UTF-8 fail.
std::optional<QString> percentDecoded(QStringView payload)
{
    if (!payload.contains(u'%'))
        return payload.toString();
    QByteArray bytes;
    bytes.reserve(payload.size());
    for (qsizetype i = 0; i < payload.size(); ++i) {
        if (payload[i] != u'%') {
            qsizetype run = i;
            while (run < payload.size() && payload[run] != u'%')
                ++run;
            bytes.append(payload.sliced(i, run - i).toUtf8());
            i = run - 1;
            continue;
        }
        if (i + 2 >= payload.size())
            return std::nullopt;
        const int high = hexValue(payload[i + 1]);
        const int low = hexValue(payload[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return strictUtf8(bytes);
}

std::optional<QString> dataUrlPayload(QStringView target)
{
    const qsizetype comma = target.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString header = target.first(comma).toString().toLower();
    const QStringView payload = target.sliced(comma + 1);
    if (header.contains(QLatin1StringView(";base64"))) {
        const auto bytes = decodeBase64(payload);
        return bytes ? strictUtf8(*bytes) : std::nullopt;
    }
    return percentDecoded(payload).value_or(payload.toString());
}

// Whether the last path segment's extension is "svg", without building a URL
// of a target that may be megabytes long: the path before any query or
// fragment ends in ".svg" after a name.
bool hasSvgExtension(QStringView target)
{
    qsizetype end = target.size();
    for (QChar stop : {u'#', u'?'}) {
        const qsizetype at = target.first(end).indexOf(stop);
        if (at >= 0)
            end = at;
    }
    const QStringView path = target.first(end);
    return path.size() > 4 && path.last(4).toString().toLower() == u".svg" && path[path.size() - 5] != u'/';
}

} // namespace

QString cleanSvg(QString markup)
{
    static const QRegularExpression scripts = text::unicodeRegex(QStringLiteral("<script[\\s\\S]*?</script>"), true);
    static const QRegularExpression handlers = text::unicodeRegex(
        QStringLiteral("\\son[a-zA-Z]+\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]+)"), true);
    markup = text::regexSafe(markup);
    markup.remove(scripts);
    markup.remove(handlers);
    markup.remove(QLatin1StringView("javascript:"), Qt::CaseInsensitive);
    return markup;
}

std::optional<QString> svgPayload(const QString &target, const SvgLinkReader &readSvgLink)
{
    if (startsWithLowered(target, QLatin1StringView("data:image/svg+xml")))
        return dataUrlPayload(target);
    if (!hasSvgExtension(target) || !readSvgLink)
        return std::nullopt;
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || !hasSvgExtension(url.path()))
        return std::nullopt;
    return readSvgLink(url);
}

} // namespace qelt::MessageContentParser
