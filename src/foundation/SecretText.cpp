#include "foundation/SecretText.h"

#include <QMutex>
#include <QRegularExpression>

#include <algorithm>

namespace qelt::text {

namespace {

constexpr qsizetype kShortestKnownSecret = 8;
const QString kRedacted = QStringLiteral("[REDACTED]");

QMutex &secretsLock()
{
    static QMutex lock;
    return lock;
}

QStringList &rememberedSecrets()
{
    static QStringList secrets;
    return secrets;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

int hexValue(QStringView digits)
{
    int value = 0;
    for (QChar c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The text as a key in it reads once line breaks are dropped, escapes
// decoded and letters lowered, with where each character came from.
struct Folded
{
    QString text;
    QList<qsizetype> from; // start in the original of each character
    QList<qsizetype> to;   // end in the original of each character
};

Folded fold(const QString &text)
{
    Folded folded;
    folded.text.reserve(text.size());
    const auto put = [&](QChar c, qsizetype start, qsizetype end) {
        folded.text.append(c.toLower());
        folded.from.append(start);
        folded.to.append(end);
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r') {
            ++i;
            continue;
        }
        if (c == u'\\' && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == u'n' || next == u'r') { // an escaped line break
                i += 2;
                continue;
            }
            if (next == u'u' && i + 6 <= text.size()) {
                const int value = hexValue(QStringView(text).mid(i + 2, 4));
                if (value >= 0) {
                    put(QChar(char16_t(value)), i, i + 6);
                    i += 6;
                    continue;
                }
            }
            if (next.isPunct()) { // "\/", "\-", "\\"
                put(next, i, i + 2);
                i += 2;
                continue;
            }
        }
        if (c == u'%' && i + 3 <= text.size()) {
            const int value = hexValue(QStringView(text).mid(i + 1, 2));
            if (value >= 0) {
                put(QChar(char16_t(value)), i, i + 3);
                i += 3;
                continue;
            }
        }
        put(c, i, i + 1);
        ++i;
    }
    return folded;
}

// Character ranges of the original to hide, merged where they touch.
QString replaceRanges(QString text, QList<std::pair<qsizetype, qsizetype>> ranges)
{
    if (ranges.isEmpty())
        return text;
    std::sort(ranges.begin(), ranges.end());
    QList<std::pair<qsizetype, qsizetype>> merged;
    for (const auto &range : ranges) {
        if (!merged.isEmpty() && range.first <= merged.last().second)
            merged.last().second = std::max(merged.last().second, range.second);
        else
            merged.append(range);
    }
    for (auto it = merged.crbegin(); it != merged.crend(); ++it)
        text.replace(it->first, it->second - it->first, kRedacted);
    return text;
}

} // namespace

void rememberSecret(const QString &secret)
{
    const QString trimmed = secret.trimmed();
    if (trimmed.size() < kShortestKnownSecret)
        return;
    const QMutexLocker locker(&secretsLock());
    if (!rememberedSecrets().contains(trimmed))
        rememberedSecrets().append(trimmed);
}

qsizetype longestSecretFragment()
{
    // "sk-or-" and one character short of the pattern's eight.
    qsizetype longest = 6 + kShortestKnownSecret;
    const QMutexLocker locker(&secretsLock());
    for (const QString &secret : std::as_const(rememberedSecrets()))
        longest = std::max(longest, secret.size());
    return longest;
}

QString withoutSecrets(QString text, const QStringList &known)
{
    if (text.isEmpty())
        return text;
    QStringList secrets;
    {
        const QMutexLocker locker(&secretsLock());
        secrets = rememberedSecrets();
    }
    for (const QString &secret : known) {
        const QString trimmed = secret.trimmed();
        if (trimmed.size() >= kShortestKnownSecret)
            secrets.append(trimmed);
    }

    const Folded folded = fold(text);
    QList<std::pair<qsizetype, qsizetype>> ranges;
    const auto hide = [&](qsizetype start, qsizetype length) {
        ranges.append({folded.from.at(start), folded.to.at(start + length - 1)});
    };
    for (const QString &secret : std::as_const(secrets)) {
        // A key folded as the text is, so one typed with a line break matches too.
        const QString needle = fold(secret).text;
        if (needle.size() < kShortestKnownSecret)
            continue;
        for (qsizetype at = folded.text.indexOf(needle); at >= 0; at = folded.text.indexOf(needle, at + needle.size()))
            hide(at, needle.size());
    }
    static const QRegularExpression openRouterKey(QStringLiteral("sk-or-[a-z0-9_-]{8,}"));
    for (auto match = openRouterKey.globalMatch(folded.text); match.hasNext();) {
        const auto found = match.next();
        hide(found.capturedStart(), found.capturedLength());
    }
    return replaceRanges(std::move(text), std::move(ranges));
}

} // namespace qelt::text
