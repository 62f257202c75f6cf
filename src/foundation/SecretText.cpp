#include "foundation/SecretText.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>

namespace qelt::text {

namespace {

// Shorter keys are looked for as whole words only.
constexpr qsizetype kShortestKeyAnywhere = 8;
// How many encodings deep a key is still looked for before the text is shown.
constexpr int kDecodingDepth = 2;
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

bool isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text as a key in it reads once white space, invisible characters and
// escapes are gone, with where each character came from.
struct Folded
{
    QString text;
    QList<qsizetype> from; // start in the original of each character
    QList<qsizetype> to;   // end in the original of each character
};

enum class Spaces {
    dropped, // "sk-or-v1-0123 4567" reads as one key
    kept,    // words stay apart; only line breaks and the indentation after them go
};

// "%E2%82%AC" or "\xe2\x82\xac": the characters a run of escaped UTF-8
// bytes spells, and how many source characters it takes; nothing when it is
// no such run. `prefix` introduces each byte's two hex digits.
std::pair<QString, qsizetype> bytesDecoded(QStringView text, qsizetype at, QStringView prefix)
{
    const qsizetype width = prefix.size() + 2;
    const auto byteAt = [&](qsizetype i) {
        return i + width <= text.size() && text.mid(i, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0
                   ? hexValue(text.mid(i + prefix.size(), 2))
                   : -1;
    };
    const int lead = byteAt(at);
    if (lead < 0)
        return {};
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    QByteArray bytes(1, char(lead));
    for (int k = 1; k < length; ++k) {
        const int next = byteAt(at + width * k);
        if (next < 0x80 || next > 0xBF)
            return {QString(QChar(char16_t(lead))), width}; // a lone byte reads as Latin-1
        bytes.append(char(next));
    }
    if (length == 1)
        return {QString(QChar(char16_t(lead))), width};
    const QString decoded = QString::fromUtf8(bytes);
    if (decoded.contains(QChar::ReplacementCharacter))
        return {QString(QChar(char16_t(lead))), width};
    return {decoded, width * length};
}

// "&quot;", "&#115;" or "&#x73;": the character an HTML entity spells and
// how many source characters it takes; nothing when it is none.
std::pair<char32_t, qsizetype> entityDecoded(QStringView text, qsizetype at)
{
    constexpr qsizetype kLongestEntity = 12;
    const qsizetype end = text.mid(at, kLongestEntity).indexOf(u';');
    if (end < 3)
        return {};
    const QStringView body = text.mid(at + 1, end - 1);
    if (body.startsWith(u'#')) {
        const bool hex = body.size() > 1 && (body.at(1) == u'x' || body.at(1) == u'X');
        bool ok = false;
        const uint value = body.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        if (!ok || value > 0x10FFFF)
            return {};
        return {char32_t(value), end + 1};
    }
    static const QHash<QString, char32_t> named{
        {QStringLiteral("quot"), u'"'},   {QStringLiteral("amp"), u'&'},    {QStringLiteral("lt"), u'<'},
        {QStringLiteral("gt"), u'>'},     {QStringLiteral("apos"), u'\''},  {QStringLiteral("nbsp"), 0xA0},
        {QStringLiteral("sol"), u'/'},    {QStringLiteral("bsol"), u'\\'}, {QStringLiteral("colon"), u':'},
        {QStringLiteral("semi"), u';'},   {QStringLiteral("comma"), u','},  {QStringLiteral("period"), u'.'},
        {QStringLiteral("lowbar"), u'_'}, {QStringLiteral("hyphen"), u'-'}, {QStringLiteral("dash"), u'-'},
        {QStringLiteral("minus"), u'-'},  {QStringLiteral("equals"), u'='}, {QStringLiteral("plus"), u'+'},
        {QStringLiteral("num"), u'#'},    {QStringLiteral("excl"), u'!'},   {QStringLiteral("quest"), u'?'},
        {QStringLiteral("commat"), u'@'}, {QStringLiteral("percnt"), u'%'}, {QStringLiteral("dollar"), u'$'},
        {QStringLiteral("ast"), u'*'},    {QStringLiteral("lpar"), u'('},   {QStringLiteral("rpar"), u')'},
        {QStringLiteral("lsqb"), u'['},   {QStringLiteral("rsqb"), u']'},   {QStringLiteral("lcub"), u'{'},
        {QStringLiteral("rcub"), u'}'},   {QStringLiteral("verbar"), u'|'}, {QStringLiteral("Hat"), u'^'},
        {QStringLiteral("grave"), u'`'},  {QStringLiteral("tilde"), u'~'},  {QStringLiteral("shy"), 0xAD},
        {QStringLiteral("zwsp"), 0x200B}, {QStringLiteral("NewLine"), u'\n'}, {QStringLiteral("Tab"), u'\t'},
    };
    const auto found = named.constFind(body.toString());
    if (found == named.cend())
        return {};
    return {*found, end + 1};
}

// Ends a line that goes on in the next: "\" (shell, C), "=" (quoted-printable)
// and "+" (a table cell wrapped by a database shell).
bool isContinuationMark(QChar c)
{
    return c == u'\\' || c == u'=' || c == u'+';
}

Folded fold(QStringView text, Spaces spaces)
{
    Folded folded;
    folded.text.reserve(text.size());
    folded.from.reserve(text.size());
    folded.to.reserve(text.size());
    bool lineStart = false;
    const auto put = [&](char32_t c, qsizetype start, qsizetype end) {
        if (isLineBreak(c)) {
            // A continuation mark and the break after it join the lines.
            if (!lineStart && !folded.text.isEmpty() && isContinuationMark(folded.text.back())) {
                folded.text.chop(1);
                folded.from.removeLast();
                folded.to.removeLast();
            }
            lineStart = true;
            return;
        }
        // The border a wrapped table cell goes on behind.
        if (lineStart && c == u'|')
            return;
        const auto category = QChar::category(c);
        if (category == QChar::Other_Format || (category == QChar::Other_Control && !QChar::isSpace(c)))
            return;
        if (QChar::isSpace(c)) {
            if (spaces == Spaces::dropped || lineStart)
                return;
        } else {
            lineStart = false;
        }
        for (const QChar unit : QChar::fromUcs4(c)) {
            folded.text.append(unit);
            folded.from.append(start);
            folded.to.append(end);
        }
    };
    const auto putAll = [&](const QString &decoded, qsizetype start, qsizetype end) {
        for (const char32_t c : decoded.toUcs4())
            put(c, start, end);
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'\\' && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == u'n' || next == u'r') {
                put(u'\n', i, i + 2);
                i += 2;
                continue;
            }
            if (next == u't' || next == u'b' || next == u'f') {
                put(next == u't' ? u'\t' : u'\b', i, i + 2);
                i += 2;
                continue;
            }
            if (next == u'u' && i + 6 <= text.size()) {
                const int value = hexValue(text.mid(i + 2, 4));
                if (value >= 0) {
                    // A pair of escapes spells one character beyond the first plane.
                    if (QChar::isHighSurrogate(char16_t(value)) && i + 12 <= text.size() && text.at(i + 6) == u'\\'
                        && text.at(i + 7) == u'u') {
                        const int low = hexValue(text.mid(i + 8, 4));
                        if (low >= 0 && QChar::isLowSurrogate(char16_t(low))) {
                            put(QChar::surrogateToUcs4(char16_t(value), char16_t(low)), i, i + 12);
                            i += 12;
                            continue;
                        }
                    }
                    put(char32_t(value), i, i + 6);
                    i += 6;
                    continue;
                }
            }
            if (next == u'x' || next == u'X') {
                const auto [decoded, length] = bytesDecoded(text, i, text.mid(i, 2));
                if (length > 0) {
                    putAll(decoded, i, i + length);
                    i += length;
                    continue;
                }
            }
            if (next.isPunct() || next.isSymbol()) { // "\/", "\-", "\\"
                put(next.unicode(), i, i + 2);
                i += 2;
                continue;
            }
        }
        if (c == u'%') {
            const auto [decoded, length] = bytesDecoded(text, i, u"%");
            if (length > 0) {
                putAll(decoded, i, i + length);
                i += length;
                continue;
            }
        }
        if (c == u'&') {
            const auto [decoded, length] = entityDecoded(text, i);
            if (length > 0) {
                put(decoded, i, i + length);
                i += length;
                continue;
            }
        }
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            put(QChar::surrogateToUcs4(c, text.at(i + 1)), i, i + 2);
            i += 2;
            continue;
        }
        put(c.unicode(), i, i + 1);
        ++i;
    }
    return folded;
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

struct Keys
{
    QStringList anywhere; // found wherever they stand
    QStringList asWords;  // too short: found as whole words only
};

// Spans [start, end) of `text` a key takes.
using Spans = QList<std::pair<qsizetype, qsizetype>>;

const QRegularExpression &openRouterShape()
{
    static const QRegularExpression shape(QStringLiteral("sk-or-[a-z0-9_-]{8,}"),
                                          QRegularExpression::CaseInsensitiveOption);
    return shape;
}

// A whole OpenRouter key: its length tells where it ends even with every space gone.
const QRegularExpression &openRouterKey()
{
    static const QRegularExpression key(QStringLiteral("sk-or-v1-[0-9a-f]{64}"),
                                        QRegularExpression::CaseInsensitiveOption);
    return key;
}

void findAll(const QString &text, const QString &needle, Spans &spans, bool wholeWords)
{
    if (needle.isEmpty())
        return;
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + needle.size();
        if (wholeWords
            && ((at > 0 && isWordCharacter(text.at(at - 1)) && isWordCharacter(needle.front()))
                || (end < text.size() && isWordCharacter(text.at(end)) && isWordCharacter(needle.back()))))
            continue;
        spans.append({at, end});
    }
}

void findPattern(const QString &text, const QRegularExpression &pattern, Spans &spans)
{
    for (auto match = pattern.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        spans.append({found.capturedStart(), found.capturedEnd()});
    }
}

// Where keys stand in a view of the text. Where words are kept apart, the
// short keys count as whole words only and any OpenRouter-shaped run is one;
// with the spaces dropped, the long keys count anywhere and only a whole
// OpenRouter key's length tells where it ends.
Spans keysIn(const QString &view, const Keys &keys, Spaces spaces)
{
    const bool words = spaces == Spaces::kept;
    Spans spans;
    for (const QString &key : words ? keys.asWords : keys.anywhere)
        findAll(view, key, spans, words);
    findPattern(view, words ? openRouterShape() : openRouterKey(), spans);
    return spans;
}

bool isBase64Character(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/'
           || u == u'-' || u == u'_';
}

// Runs [start, end) of base64 or base64url characters long enough to hold a key.
Spans base64Runs(const QString &text)
{
    Spans runs;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isBase64Character(text.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && isBase64Character(text.at(i)))
            ++i;
        if (i - start >= kShortestKeyAnywhere)
            runs.append({start, i});
    }
    return runs;
}

// The bytes a base64 run spells when read from `offset`: the run may start
// with a word the dropped spaces ran into it ("Basic" + "dXNl...").
QByteArray base64Decoded(QStringView run, qsizetype offset)
{
    QByteArray ascii = run.mid(offset).toLatin1();
    // An unpadded end still spells its last bytes; one lone character spells none.
    if (ascii.size() % 4 == 1)
        ascii.chop(1);
    if (ascii.size() % 4 != 0)
        ascii.append(4 - ascii.size() % 4, '=');
    ascii.replace('-', '+').replace('_', '/');
    return QByteArray::fromBase64(ascii);
}

// Runs [start, end) of hex digits long enough to spell a key.
Spans hexRuns(const QString &text)
{
    Spans runs;
    qsizetype i = 0;
    while (i < text.size()) {
        if (hexDigit(text.at(i)) < 0) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && hexDigit(text.at(i)) >= 0)
            ++i;
        if (i - start >= 2 * kShortestKeyAnywhere)
            runs.append({start, i});
    }
    return runs;
}

// The bytes a hex run spells when read from `offset`.
QByteArray hexDecoded(QStringView run, qsizetype offset)
{
    QByteArray ascii = run.mid(offset).toLatin1();
    if (ascii.size() % 2 == 1)
        ascii.chop(1);
    return QByteArray::fromHex(ascii);
}

bool isWordByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'
           || (uchar(c) & 0x80);
}

// Where keys stand in bytes decoded from some encoding: the long keys
// anywhere, the short ones as whole words ("user:key"), and OpenRouter keys by
// their shape. Spans are byte offsets.
Spans keysInBytes(const QByteArray &bytes, const QList<QByteArray> &anywhere, const QList<QByteArray> &asWords)
{
    Spans found;
    const QByteArray lowered = bytes.toLower();
    for (const QByteArray &needle : anywhere) {
        for (qsizetype at = lowered.indexOf(needle); at >= 0; at = lowered.indexOf(needle, at + 1))
            found.append({at, at + needle.size()});
    }
    for (const QByteArray &needle : asWords) {
        for (qsizetype at = lowered.indexOf(needle); at >= 0; at = lowered.indexOf(needle, at + 1)) {
            const qsizetype end = at + needle.size();
            if ((at > 0 && isWordByte(lowered.at(at - 1))) || (end < lowered.size() && isWordByte(lowered.at(end))))
                continue;
            found.append({at, end});
        }
    }
    findPattern(QString::fromLatin1(bytes), openRouterShape(), found);
    return found;
}

QList<QByteArray> loweredUtf8(const QStringList &keys)
{
    QList<QByteArray> needles;
    for (const QString &key : keys)
        needles.append(key.toUtf8().toLower());
    return needles;
}

// Keys inside hex runs of a view, as spans of the view: two characters a byte.
Spans keysInHex(const QString &view, const Keys &keys)
{
    const QList<QByteArray> anywhere = loweredUtf8(keys.anywhere);
    const QList<QByteArray> asWords = loweredUtf8(keys.asWords);
    Spans spans;
    for (const auto &[start, end] : hexRuns(view)) {
        const QStringView run = QStringView(view).mid(start, end - start);
        for (qsizetype offset = 0; offset < 2 && offset < run.size(); ++offset) {
            for (const auto &[first, last] : keysInBytes(hexDecoded(run, offset), anywhere, asWords))
                spans.append({start + offset + 2 * first, start + offset + 2 * last});
        }
    }
    return spans;
}

// Pieces of held keys in a view: half of a key's own characters, or 16 of
// them, found apart from the rest (a key cut over two JSON fields or two log
// lines). A common prefix ("sk-or-v1-") tells nothing of a key, and a short
// key's pieces would be ordinary words.
Spans fragmentsIn(const QString &view, const QStringList &keys)
{
    constexpr qsizetype kShortestCutKey = 16;
    static const QRegularExpression commonPrefix(QStringLiteral("^sk-or-(?:v\\d+-)?"),
                                                 QRegularExpression::CaseInsensitiveOption);
    Spans spans;
    const QString lowered = view.toLower();
    for (const QString &key : keys) {
        const QString needle = key.toLower().remove(commonPrefix);
        if (needle.size() < kShortestCutKey)
            continue;
        const qsizetype length = std::min(needle.size() / 2, qsizetype(16));
        QSet<QStringView> pieces;
        for (qsizetype at = 0; at + length <= needle.size(); ++at)
            pieces.insert(QStringView(needle).mid(at, length));
        for (qsizetype at = 0; at + length <= lowered.size(); ++at) {
            if (pieces.contains(QStringView(lowered).mid(at, length)))
                spans.append({at, at + length});
        }
    }
    return spans;
}

// Keys inside base64 runs of a view, as spans of the view: every group of
// four characters that spells a byte of a key.
Spans keysInBase64(const QString &view, const Keys &keys)
{
    const QList<QByteArray> anywhere = loweredUtf8(keys.anywhere);
    const QList<QByteArray> asWords = loweredUtf8(keys.asWords);
    Spans spans;
    for (const auto &[start, end] : base64Runs(view)) {
        const QStringView run = QStringView(view).mid(start, end - start);
        for (qsizetype offset = 0; offset < 4 && offset < run.size(); ++offset) {
            for (const auto &[first, last] : keysInBytes(base64Decoded(run, offset), anywhere, asWords)) {
                const qsizetype from = start + offset + first / 3 * 4;
                const qsizetype to = std::min(end, start + offset + (last - 1) / 3 * 4 + 4);
                spans.append({from, to});
            }
        }
    }
    return spans;
}

// Whether a key is anywhere in the text, read through up to `depth` layers of
// encoding. Short keys count at the top only: in decoded noise a short word
// turns up by chance.
bool holdsKey(const QString &text, const Keys &keys, int depth, bool top)
{
    const Keys looked{keys.anywhere, top ? keys.asWords : QStringList()};
    const QString words = fold(text, Spaces::kept).text;
    if (!keysIn(words, looked, Spaces::kept).isEmpty())
        return true;
    const QString runTogether = fold(text, Spaces::dropped).text;
    if (!keysIn(runTogether, looked, Spaces::dropped).isEmpty())
        return true;
    if (depth <= 0)
        return false;
    // Decoded once more: "%2573k-..." spells "%73k-..." first.
    if (words != text && holdsKey(words, keys, depth - 1, false))
        return true;
    for (const auto &[start, end] : base64Runs(runTogether)) {
        const QStringView run = QStringView(runTogether).mid(start, end - start);
        for (qsizetype offset = 0; offset < 4 && offset < run.size(); ++offset) {
            if (holdsKey(QString::fromUtf8(base64Decoded(run, offset)), keys, depth - 1, false))
                return true;
        }
    }
    for (const auto &[start, end] : hexRuns(runTogether)) {
        const QStringView run = QStringView(runTogether).mid(start, end - start);
        for (qsizetype offset = 0; offset < 2 && offset < run.size(); ++offset) {
            if (holdsKey(QString::fromUtf8(hexDecoded(run, offset)), keys, depth - 1, false))
                return true;
        }
    }
    return false;
}

// Spans of a view as ranges of the original.
void mapBack(const Folded &folded, const Spans &spans, Spans &ranges)
{
    for (const auto &[start, end] : spans) {
        if (end > start)
            ranges.append({folded.from.at(start), folded.to.at(end - 1)});
    }
}

// Character ranges of the original to hide, merged where they touch.
QString replaceRanges(QString text, Spans ranges)
{
    if (ranges.isEmpty())
        return text;
    std::sort(ranges.begin(), ranges.end());
    Spans merged;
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

QString heldKeyText()
{
    return QStringLiteral("The gateway's message held a key, so it is not shown.");
}

void rememberSecret(const QString &secret)
{
    const QString trimmed = secret.trimmed();
    if (trimmed.isEmpty())
        return;
    const QMutexLocker locker(&secretsLock());
    if (!rememberedSecrets().contains(trimmed))
        rememberedSecrets().append(trimmed);
}

bool couldBeSecret(const QString &value)
{
    static const QRegularExpression ordinary(
        QStringLiteral(R"(^(?:[+-]?\d+(?:\.\d+)?|[a-z]+|https?://[^@\s]*)$)"));
    static const QStringList flags{QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("yes"),
                                   QStringLiteral("no"),   QStringLiteral("on"),    QStringLiteral("off"),
                                   QStringLiteral("none"), QStringLiteral("null")};
    const QString trimmed = value.trimmed();
    return trimmed.size() >= 4 && !flags.contains(trimmed.toLower()) && !ordinary.match(trimmed).hasMatch();
}

qsizetype longestSecretFragment()
{
    // "sk-or-" and one character short of the pattern's eight.
    qsizetype longest = 6 + kShortestKeyAnywhere;
    const QMutexLocker locker(&secretsLock());
    for (const QString &secret : std::as_const(rememberedSecrets()))
        longest = std::max(longest, secret.size());
    return longest;
}

QString withoutSecrets(QString text, const QStringList &known)
{
    if (text.isEmpty() || text == heldKeyText())
        return text;
    QStringList secrets;
    {
        const QMutexLocker locker(&secretsLock());
        secrets = rememberedSecrets();
    }
    secrets += known;
    Keys keys;
    for (const QString &secret : std::as_const(secrets)) {
        // A key folded as the text is, so one typed with a line break matches too.
        const QString needle = fold(secret.trimmed(), Spaces::dropped).text;
        if (needle.isEmpty())
            continue;
        QStringList &list = needle.size() >= kShortestKeyAnywhere ? keys.anywhere : keys.asWords;
        if (!list.contains(needle, Qt::CaseInsensitive))
            list.append(needle);
    }

    Spans ranges;
    const Folded words = fold(text, Spaces::kept);
    mapBack(words, keysIn(words.text, keys, Spaces::kept), ranges);
    const Folded runTogether = fold(text, Spaces::dropped);
    mapBack(runTogether, keysIn(runTogether.text, keys, Spaces::dropped), ranges);
    mapBack(runTogether, keysInBase64(runTogether.text, keys), ranges);
    mapBack(runTogether, keysInHex(runTogether.text, keys), ranges);
    QString shown = replaceRanges(std::move(text), std::move(ranges));
    // What is left is read again through further layers of encoding: a key
    // still in it cannot be cut out, and nothing of the message is shown.
    // So is a piece of a held key left standing alone (one half of it in
    // each of two fields, say).
    if (holdsKey(shown, keys, kDecodingDepth, true) || !fragmentsIn(fold(shown, Spaces::kept).text, keys.anywhere).isEmpty()
        || !fragmentsIn(fold(shown, Spaces::dropped).text, keys.anywhere).isEmpty())
        return heldKeyText();
    return shown;
}

} // namespace qelt::text
