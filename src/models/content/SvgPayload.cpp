#include "models/content/MessageContentParser.h"

#include "foundation/StrictDecoding.h"
#include "foundation/Text.h"

#include <QRegularExpression>

namespace qelt::MessageContentParser {

namespace {

// Lower-casing only the first characters: no character lower-cases to
// nothing, so this answers as lower-casing the whole text would.
bool startsWithLowered(QStringView text, QLatin1StringView prefix)
{
    return text.first(std::min(text.size(), prefix.size())).toString().toLower().startsWith(prefix);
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
    return strict::utf8(bytes);
}

std::optional<QString> dataUrlPayload(QStringView target)
{
    const qsizetype comma = target.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString header = target.first(comma).toString().toLower();
    const QStringView payload = target.sliced(comma + 1);
    if (header.contains(QLatin1StringView(";base64"))) {
        const auto bytes = strict::base64SkippingOthers(payload);
        return bytes ? strict::utf8(*bytes) : std::nullopt;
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

bool isSvgLink(const QString &target)
{
    if (!hasSvgExtension(target))
        return false;
    const QUrl url(target, QUrl::StrictMode);
    return url.isValid() && hasSvgExtension(url.path());
}

std::optional<QString> svgPayload(const QString &target, const SvgLinkReader &readSvgLink)
{
    if (startsWithLowered(target, QLatin1StringView("data:image/svg+xml")))
        return dataUrlPayload(target);
    if (!readSvgLink || !isSvgLink(target))
        return std::nullopt;
    return readSvgLink(QUrl(target, QUrl::StrictMode));
}

} // namespace qelt::MessageContentParser
