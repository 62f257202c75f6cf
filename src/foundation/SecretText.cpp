#include "foundation/SecretText.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace qelt::text {

namespace {

// Shorter keys are looked for as whole words only.
constexpr qsizetype kShortestKeyAnywhere = 8;
// How many encodings deep a key is still looked for before the text is shown.
constexpr int kDecodingDepth = 2;
// Source characters one character of a key may take in any spelling read
// here ("&#x000006D;", "%u006d" and the like); a cut keeps this many for
// each character of the longest key.
constexpr qsizetype kLongestSpelling = 16;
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

int hexDigit(char32_t u)
{
    if (u >= u'0' && u <= u'9')
        return int(u - u'0');
    if (u >= u'a' && u <= u'f')
        return int(u - u'a' + 10);
    if (u >= u'A' && u <= u'F')
        return int(u - u'A' + 10);
    return -1;
}

int hexDigit(QChar c)
{
    return hexDigit(char32_t(c.unicode()));
}

bool isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Ends a line that goes on in the next: "\" (shell, C), "=" (quoted-printable)
// and "+" (a table cell wrapped by a database shell).
bool isContinuationMark(QChar c)
{
    return c == u'\\' || c == u'=' || c == u'+';
}

// Characters that show nothing, or nothing of their own: a key read through
// them is the key. Marks go too, so an accent put on a key's letter (or a
// combining grapheme joiner between two) leaves the letters.
bool isIgnorable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Mark_SpacingCombining:
        return true;
    case QChar::Other_Control:
        return !QChar::isSpace(c);
    default:
        break;
    }
    // Default-ignorable letters and symbols: the Hangul fillers, the blank
    // Braille pattern, Khmer inherent vowels, Mongolian and other variation
    // selectors that the categories above do not cover.
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800 || c == 0x17B4 || c == 0x17B5
           || (c >= 0x180B && c <= 0x180F) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF)
           || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3);
}

// Spans [start, end) of a text a key takes.
using Spans = QList<std::pair<qsizetype, qsizetype>>;

// How the normaliser reads a text: what it decodes and what it keeps.
struct Reading
{
    bool spaces = false;          // words stay apart (else "sk-or-v1-0123 4567" reads as one key)
    bool quotedPrintable = false; // "=6D" spells "m": only so, since "key=4f2a…" is no escape
    bool tagLetters = false;      // U+E0061 spells "a" (else such characters show nothing and go)
    bool css = false;             // "\6d " spells "m" (else "\155" is octal)
};

// A text as a key in it reads once every spelling is undone: escapes and
// entities decoded, invisible characters and terminal escapes gone,
// compatibility forms folded, with where each character came from.
using Places = std::vector<std::pair<qint32, qint32>>;

// Buffers of views read before, kept for the next reading on this thread: a
// text is read into a dozen views, and allocating each afresh (and handing
// the memory back) costs more than the reading. A few megabytes at most.
class Buffers
{
public:
    static Buffers &ofThisThread()
    {
        thread_local Buffers buffers;
        return buffers;
    }

    void take(QString &text, Places &places)
    {
        if (m_kept.empty())
            return;
        auto [keptText, keptPlaces] = std::move(m_kept.back());
        m_kept.pop_back();
        m_bytes -= cost(keptText, keptPlaces);
        text = std::move(keptText);
        text.resize(0);
        places = std::move(keptPlaces);
        places.clear();
    }

    void give(QString &&text, Places &&places)
    {
        const qsizetype bytes = cost(text, places);
        if (bytes == 0 || m_bytes + bytes > kMostBytes)
            return;
        m_bytes += bytes;
        m_kept.emplace_back(std::move(text), std::move(places));
    }

private:
    static constexpr qsizetype kMostBytes = 4 * 1024 * 1024;
    static qsizetype cost(const QString &text, const Places &places)
    {
        return text.capacity() * qsizetype(sizeof(QChar)) + qsizetype(places.capacity() * sizeof(Places::value_type));
    }
    std::vector<std::pair<QString, Places>> m_kept;
    qsizetype m_bytes = 0;
};

struct Folded
{
    Folded() = default;
    Folded(Folded &&) = default;
    Folded &operator=(Folded &&) = default;
    ~Folded() { Buffers::ofThisThread().give(std::move(text), std::move(places)); }

    QString text;
    // [start, end) in the original of each character. Texts read here are
    // bounded (kLongestShownText, a log's window), so 32 bits hold them.
    Places places;

    qsizetype from(qsizetype at) const { return places[size_t(at)].first; }
    qsizetype to(qsizetype at) const { return places[size_t(at)].second; }
    // Of the bytes decoded, how many spell no text (control bytes, broken
    // UTF-8): a view that is mostly these is noise, not a further encoding.
    qsizetype bytes = 0;
    qsizetype oddBytes = 0;

    // At most one byte in `share` is odd.
    bool looksLikeText(qsizetype share = 50) const { return bytes == 0 || oddBytes * share <= bytes; }
};

// A character as its compatibility decomposition spells it ("ｍ" as "m",
// "é" as "e" and an accent), remembered: decoded noise repeats a few.
std::u32string plainForm(char32_t c)
{
    thread_local QHash<char32_t, std::u32string> known;
    const auto found = known.constFind(c);
    if (found != known.cend())
        return *found;
    const QList<uint> parts = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD).toUcs4();
    std::u32string plain(parts.cbegin(), parts.cend());
    if (known.size() < 4096)
        known.insert(c, plain);
    return plain;
}

// The one place characters are read: every decoder below hands what it
// decodes here, as characters or as bytes of UTF-8.
class Normaliser
{
public:
    explicit Normaliser(Reading reading, qsizetype size) : m_reading(reading)
    {
        Buffers::ofThisThread().take(m_out.text, m_out.places);
        m_out.text.reserve(size);
        m_out.places.reserve(size_t(size));
    }

    void put(char32_t c, qsizetype start, qsizetype end)
    {
        flushBytes();
        putChar(c, start, end);
    }

    // One byte of a UTF-8 sequence ("\xe2", "%82", "=AC", a hex pair): a
    // sequence that breaks off reads as Latin-1, byte by byte.
    void putByte(uchar byte, qsizetype start, qsizetype end)
    {
        ++m_out.bytes;
        if (m_pendingCount == 0) {
            if (byte < 0x80) {
                // NUL goes with UTF-16 ("6d00") and a dump's offsets.
                if (byte > 0 && byte < 0x20 && !QChar::isSpace(char32_t(byte)) && byte != 0x1B)
                    ++m_out.oddBytes;
                putChar(byte, start, end);
                return;
            }
            m_needed = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? (byte < 0xF0 ? 3 : 0) : byte >= 0xC2 ? 2 : 0;
            if (m_needed == 0) {
                ++m_out.oddBytes;
                putChar(byte, start, end);
                return;
            }
            m_pending[m_pendingCount++] = PendingByte{byte, start, end};
            return;
        }
        if (byte < 0x80 || byte > 0xBF) {
            flushBytes();
            putByte(byte, start, end);
            --m_out.bytes;
            return;
        }
        m_pending[m_pendingCount++] = PendingByte{byte, start, end};
        if (m_pendingCount < m_needed)
            return;
        char sequence[4] = {};
        for (int k = 0; k < m_pendingCount; ++k)
            sequence[k] = char(m_pending[k].byte);
        const QString decoded = QString::fromUtf8(sequence, m_pendingCount);
        const qsizetype first = m_pending[0].start;
        const qsizetype last = m_pending[m_pendingCount - 1].end;
        const int count = std::exchange(m_pendingCount, 0);
        if (decoded.contains(QChar::ReplacementCharacter)) {
            m_out.oddBytes += count;
            for (int k = 0; k < count; ++k)
                putChar(uchar(sequence[k]), first, last);
            return;
        }
        for (const char32_t c : decoded.toUcs4())
            putChar(c, first, last);
    }

    // Keeps what comes after from joining what came before ("6d63" here,
    // "6b65" in the next hex run).
    void barrier(qsizetype at)
    {
        flushBytes();
        if (!m_out.text.isEmpty() && m_out.text.back() != QChar(0)) {
            m_out.text.append(QChar(0));
            m_out.places.emplace_back(qint32(at), qint32(at));
        }
        m_lineStart = false;
        m_escape = Escape::none;
    }

    Folded finish()
    {
        flushBytes();
        return std::move(m_out);
    }

private:
    struct PendingByte
    {
        uchar byte;
        qsizetype start;
        qsizetype end;
    };
    enum class Escape { none, started, intermediate, csi };

    void flushBytes()
    {
        const int count = std::exchange(m_pendingCount, 0);
        for (int k = 0; k < count; ++k) {
            ++m_out.oddBytes;
            putChar(m_pending[k].byte, m_pending[k].start, m_pending[k].end);
        }
    }

    // Terminal escapes ("\x1b[31m", a colour) show nothing: they go, in
    // whatever spelling their ESC came.
    bool inTerminalEscape(char32_t c)
    {
        switch (m_escape) {
        case Escape::none:
            if (c == 0x1B) {
                m_escape = Escape::started;
                return true;
            }
            if (c == 0x9B) {
                m_escape = Escape::csi;
                return true;
            }
            return false;
        case Escape::started:
            // "ESC [" leads a control sequence, "ESC ( B" picks a character set.
            m_escape = c == u'[' ? Escape::csi : c >= 0x20 && c <= 0x2F ? Escape::intermediate : Escape::none;
            return c >= 0x20 && c <= 0x7E;
        case Escape::intermediate:
            if (c >= 0x20 && c <= 0x2F)
                return true;
            m_escape = Escape::none;
            return c >= 0x30 && c <= 0x7E;
        case Escape::csi:
            if (c >= 0x20 && c <= 0x3F) // parameters and intermediates
                return true;
            m_escape = Escape::none;
            return c >= 0x40 && c <= 0x7E; // the final byte
        }
        return false;
    }

    void putChar(char32_t c, qsizetype start, qsizetype end)
    {
        if (inTerminalEscape(c))
            return;
        // A backspace strikes the character before over ("m\bm", "_\bm" in
        // a manual page): the one after it is what shows.
        if (c == 0x08) {
            if (!m_lineStart && !m_out.text.isEmpty() && m_out.text.back() != QChar(0)) {
                m_out.text.chop(1);
                m_out.places.pop_back();
            }
            return;
        }
        if (m_reading.tagLetters && c >= 0xE0020 && c <= 0xE007E)
            c -= 0xE0000;
        if (isLineBreak(c)) {
            // A continuation mark and the break after it join the lines.
            if (!m_lineStart && !m_out.text.isEmpty() && isContinuationMark(m_out.text.back())) {
                m_out.text.chop(1);
                m_out.places.pop_back();
            }
            m_lineStart = true;
            return;
        }
        // The border a wrapped table cell goes on behind.
        if (m_lineStart && c == u'|')
            return;
        if (isIgnorable(c))
            return;
        // Fullwidth letters, ligatures, circled digits, accented letters:
        // read as their plain letters, whatever marks they carry.
        if (c >= 0x80 && !(c >= 0xAC00 && c <= 0xD7A3) && QChar::decompositionTag(c) != QChar::NoDecomposition) {
            for (const char32_t part : plainForm(c)) {
                if (part != c)
                    putChar(part, start, end);
            }
            return;
        }
        if (QChar::isSpace(c)) {
            if (!m_reading.spaces || m_lineStart)
                return;
            c = u' ';
        } else {
            m_lineStart = false;
        }
        for (const QChar unit : QChar::fromUcs4(c)) {
            m_out.text.append(unit);
            m_out.places.emplace_back(qint32(start), qint32(end));
        }
    }

    Reading m_reading;
    Folded m_out;
    std::array<PendingByte, 4> m_pending{};
    int m_pendingCount = 0;
    int m_needed = 0;
    bool m_lineStart = false;
    Escape m_escape = Escape::none;
};

// A number in `base` from `at`, any number of digits: how many characters
// it takes and its value, or none past the last code point.
struct Number
{
    qsizetype length = 0;
    char32_t value = 0;
    bool valid = false;
};

Number readNumber(QStringView text, qsizetype at, int base, qsizetype most = -1)
{
    Number number;
    quint64 value = 0;
    qsizetype i = at;
    while (i < text.size() && (most < 0 || i - at < most)) {
        const int digit = hexDigit(text.at(i));
        if (digit < 0 || digit >= base)
            break;
        value = std::min<quint64>(value * base + digit, 0x110000);
        ++i;
    }
    number.length = i - at;
    number.value = char32_t(value);
    number.valid = number.length > 0 && value < 0x110000;
    return number;
}

const QHash<QString, char32_t> &namedEntities()
{
    static const QHash<QString, char32_t> named{
        {QStringLiteral("quot"), u'"'},    {QStringLiteral("QUOT"), u'"'},    {QStringLiteral("amp"), u'&'},
        {QStringLiteral("AMP"), u'&'},     {QStringLiteral("lt"), u'<'},      {QStringLiteral("LT"), u'<'},
        {QStringLiteral("gt"), u'>'},      {QStringLiteral("GT"), u'>'},      {QStringLiteral("apos"), u'\''},
        {QStringLiteral("nbsp"), 0xA0},    {QStringLiteral("sol"), u'/'},     {QStringLiteral("bsol"), u'\\'},
        {QStringLiteral("colon"), u':'},   {QStringLiteral("semi"), u';'},    {QStringLiteral("comma"), u','},
        {QStringLiteral("period"), u'.'},  {QStringLiteral("lowbar"), u'_'},  {QStringLiteral("UnderBar"), u'_'},
        {QStringLiteral("hyphen"), u'-'},  {QStringLiteral("dash"), u'-'},    {QStringLiteral("minus"), u'-'},
        {QStringLiteral("equals"), u'='},  {QStringLiteral("plus"), u'+'},    {QStringLiteral("num"), u'#'},
        {QStringLiteral("excl"), u'!'},    {QStringLiteral("quest"), u'?'},   {QStringLiteral("commat"), u'@'},
        {QStringLiteral("percnt"), u'%'},  {QStringLiteral("dollar"), u'$'},  {QStringLiteral("ast"), u'*'},
        {QStringLiteral("midast"), u'*'},  {QStringLiteral("lpar"), u'('},    {QStringLiteral("rpar"), u')'},
        {QStringLiteral("lsqb"), u'['},    {QStringLiteral("lbrack"), u'['},  {QStringLiteral("rsqb"), u']'},
        {QStringLiteral("rbrack"), u']'},  {QStringLiteral("lcub"), u'{'},    {QStringLiteral("lbrace"), u'{'},
        {QStringLiteral("rcub"), u'}'},    {QStringLiteral("rbrace"), u'}'},  {QStringLiteral("verbar"), u'|'},
        {QStringLiteral("vert"), u'|'},    {QStringLiteral("VerticalLine"), u'|'}, {QStringLiteral("Hat"), u'^'},
        {QStringLiteral("grave"), u'`'},   {QStringLiteral("DiacriticalGrave"), u'`'}, {QStringLiteral("tilde"), u'~'},
        {QStringLiteral("shy"), 0xAD},     {QStringLiteral("zwsp"), 0x200B},  {QStringLiteral("ZeroWidthSpace"), 0x200B},
        {QStringLiteral("zwnj"), 0x200C},  {QStringLiteral("zwj"), 0x200D},   {QStringLiteral("lrm"), 0x200E},
        {QStringLiteral("rlm"), 0x200F},   {QStringLiteral("NoBreak"), 0x2060}, {QStringLiteral("ensp"), 0x2002},
        {QStringLiteral("emsp"), 0x2003},  {QStringLiteral("thinsp"), 0x2009}, {QStringLiteral("NewLine"), u'\n'},
        {QStringLiteral("Tab"), u'\t'},
    };
    return named;
}

// "&quot;", "&#115;", "&#x0000073" or "&amp" (a page shows them so without
// the ";"): the character an HTML entity spells and how many source
// characters it takes; nothing when it is none.
std::pair<char32_t, qsizetype> entityDecoded(QStringView text, qsizetype at)
{
    qsizetype i = at + 1;
    if (i < text.size() && text.at(i) == u'#') {
        ++i;
        const bool hex = i < text.size() && (text.at(i) == u'x' || text.at(i) == u'X');
        if (hex)
            ++i;
        const Number number = readNumber(text, i, hex ? 16 : 10);
        if (!number.valid)
            return {};
        i += number.length;
        if (i < text.size() && text.at(i) == u';')
            ++i;
        return {number.value, i - at};
    }
    constexpr qsizetype kLongestName = 16;
    qsizetype end = i;
    while (end < text.size() && end - i < kLongestName && text.at(end).isLetter() && text.at(end).unicode() < 0x80)
        ++end;
    const auto &named = namedEntities();
    if (end < text.size() && text.at(end) == u';') {
        const auto found = named.constFind(QString::fromRawData(text.data() + i, end - i));
        if (found != named.cend())
            return {*found, end + 1 - at};
    }
    // Without its ";" the longest name that starts the letters counts.
    for (qsizetype length = end - i; length >= 2; --length) {
        const auto found = named.constFind(QString::fromRawData(text.data() + i, length));
        if (found != named.cend())
            return {*found, i + length - at};
    }
    return {};
}

// Line breaks and word breaks a page shows nothing for: a key cut by them
// reads whole. Other inline formatting tags and comments show nothing either.
qsizetype tagLength(QStringView text, qsizetype at)
{
    // A comment shows nothing either.
    if (text.mid(at, 4) == u"<!--") {
        constexpr qsizetype kLongestComment = 256;
        const qsizetype end = text.mid(at + 4, kLongestComment).indexOf(u"-->");
        return end < 0 ? 0 : end + 7;
    }
    static const QSet<QString> inline_{
        QStringLiteral("br"),   QStringLiteral("wbr"),    QStringLiteral("b"),     QStringLiteral("i"),
        QStringLiteral("u"),    QStringLiteral("s"),      QStringLiteral("em"),    QStringLiteral("strong"),
        QStringLiteral("small"), QStringLiteral("big"),   QStringLiteral("span"),  QStringLiteral("font"),
        QStringLiteral("code"), QStringLiteral("tt"),     QStringLiteral("kbd"),   QStringLiteral("samp"),
        QStringLiteral("var"),  QStringLiteral("mark"),   QStringLiteral("sub"),   QStringLiteral("sup"),
        QStringLiteral("a"),    QStringLiteral("abbr"),
    };
    constexpr qsizetype kLongestName = 6;
    constexpr qsizetype kLongestAttributes = 200;
    qsizetype i = at + 1;
    if (i < text.size() && text.at(i) == u'/')
        ++i;
    char16_t name[kLongestName];
    qsizetype length = 0;
    while (i < text.size() && length <= kLongestName && text.at(i).unicode() < 0x80 && text.at(i).isLetter()) {
        if (length < kLongestName)
            name[length] = text.at(i).toLower().unicode();
        ++length;
        ++i;
    }
    if (length == 0 || length > kLongestName
        || !inline_.contains(QString::fromRawData(reinterpret_cast<const QChar *>(name), length)))
        return 0;
    if (i < text.size() && text.at(i).isSpace()) {
        const qsizetype limit = i + kLongestAttributes + 1;
        while (i < text.size() && i < limit && text.at(i) != u'<' && text.at(i) != u'>')
            ++i;
    } else if (i < text.size() && text.at(i) == u'/') {
        ++i;
    }
    return i < text.size() && text.at(i) == u'>' ? i + 1 - at : 0;
}

// Reads the text through every character-level spelling: JSON, C, shell,
// Perl and Python escapes, octal, percent-encoding (bytes and "%u"), HTML
// entities, quoted-printable where asked, markup breaks.
Folded readText(QStringView text, Reading reading)
{
    Normaliser out(reading, text.size());
    qsizetype i = 0;
    const auto bytes = [&](qsizetype at, qsizetype length, char32_t value) {
        out.putByte(uchar(value), at, at + length);
        i = at + length;
    };
    const auto character = [&](qsizetype at, qsizetype length, char32_t value) {
        out.put(value, at, at + length);
        i = at + length;
    };
    while (i < text.size()) {
        const qsizetype at = i;
        const QChar c = text.at(i);
        const auto next = [&](qsizetype k) { return at + k < text.size() ? text.at(at + k) : QChar(); };
        if (c == u'\\' && at + 1 < text.size()) {
            const QChar n = next(1);
            if (n == u'n' || n == u'r') {
                character(at, 2, u'\n');
                continue;
            }
            if (n == u't' || n == u'f' || n == u'v') {
                character(at, 2, u'\t');
                continue;
            }
            if (n == u'b') {
                character(at, 2, 0x08);
                continue;
            }
            if (n == u'e') {
                character(at, 2, 0x1B);
                continue;
            }
            // "\u{6d}", "\x{6d}", "\o{155}", "\N{U+6D}": a code point in braces.
            if ((n == u'u' || n == u'x' || n == u'o' || n == u'N') && next(2) == u'{') {
                qsizetype from = at + 3;
                if (n == u'N' && (next(3) == u'U' || next(3) == u'u') && next(4) == u'+')
                    from += 2;
                const Number number = readNumber(text, from, n == u'o' ? 8 : 16);
                const qsizetype close = from + number.length;
                if (number.valid && close < text.size() && text.at(close) == u'}') {
                    character(at, close + 1 - at, number.value);
                    continue;
                }
            }
            // "\u006d" (a pair of them beyond the first plane) and "\U0000006d".
            if (n == u'u' || n == u'U') {
                const qsizetype digits = n == u'u' ? 4 : 8;
                const Number number = readNumber(text, at + 2, 16, digits);
                if (number.valid && number.length == digits) {
                    if (QChar::isHighSurrogate(number.value) && next(6) == u'\\' && next(7) == u'u') {
                        const Number low = readNumber(text, at + 8, 16, 4);
                        if (low.length == 4 && QChar::isLowSurrogate(low.value)) {
                            character(at, 12, QChar::surrogateToUcs4(char16_t(number.value), char16_t(low.value)));
                            continue;
                        }
                    }
                    character(at, 2 + digits, number.value);
                    continue;
                }
            }
            // CSS: up to six hex digits and the one white space that ends them.
            if (reading.css && hexDigit(n) >= 0) {
                const Number number = readNumber(text, at + 1, 16, 6);
                if (number.valid) {
                    qsizetype length = 1 + number.length;
                    if (at + length < text.size() && text.at(at + length).isSpace())
                        ++length;
                    character(at, length, number.value);
                    continue;
                }
            }
            if (n == u'x' || n == u'X') {
                const Number number = readNumber(text, at + 2, 16, 2);
                if (number.length > 0) {
                    bytes(at, 2 + number.length, number.value);
                    continue;
                }
            }
            // "\155", "\0155": octal bytes.
            if (n >= u'0' && n <= u'7') {
                const Number number = readNumber(text, at + 1, 8, n == u'0' ? 4 : 3);
                if (number.value <= 0xFF) {
                    bytes(at, 1 + number.length, number.value);
                    continue;
                }
            }
            if (n.isPunct() || n.isSymbol()) { // "\/", "\-", "\\"
                character(at, 2, n.unicode());
                continue;
            }
        }
        if (c == u'%') {
            if (next(1) == u'u' || next(1) == u'U') {
                const Number number = readNumber(text, at + 2, 16, 4);
                if (number.length == 4) {
                    character(at, 6, number.value);
                    continue;
                }
            }
            const Number number = readNumber(text, at + 1, 16, 2);
            if (number.length == 2) {
                bytes(at, 3, number.value);
                continue;
            }
        }
        if (c == u'=' && reading.quotedPrintable) {
            const Number number = readNumber(text, at + 1, 16, 2);
            if (number.length == 2) {
                bytes(at, 3, number.value);
                continue;
            }
        }
        if (c == u'&') {
            const auto [decoded, length] = entityDecoded(text, at);
            if (length > 0) {
                character(at, length, decoded);
                continue;
            }
        }
        if (c == u'<') {
            if (const qsizetype length = tagLength(text, at)) {
                const QStringView tag = text.mid(at, length);
                // A line break reads as one, so "\" or "=" before it continues the line.
                const bool lineBreak = tag.startsWith(u"<br", Qt::CaseInsensitive);
                character(at, length, lineBreak ? u'\n' : char32_t(0x200B));
                continue;
            }
        }
        if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            character(at, 2, QChar::surrogateToUcs4(c, text.at(at + 1)));
            continue;
        }
        character(at, 1, c.unicode());
    }
    return out.finish();
}

bool isHexSeparator(QChar c)
{
    return c == u' ' || c == u':' || c == u'-' || c == u',' || c == u';' || c == u'.' || c == u'_' || c == u'|'
           || c == u'/';
}

// Hex in a view: "6d63", "6d 63", "6d:63", "6d-63", "0x6d, 0x63",
// "\x6d" already read. `parity` 1 reads a long run of digits one digit on,
// for a key that starts at an odd place in a longer dump. Runs stay apart.
Folded readHex(const Folded &view, int parity)
{
    const QString &text = view.text;
    Normaliser out(Reading{}, text.size() / 2);
    const Folded &source = view; // a view read again maps straight to the original
    qsizetype i = 0;
    const auto prefixed = [&](qsizetype at) {
        return at + 2 < text.size() && text.at(at) == u'0' && (text.at(at + 1) == u'x' || text.at(at + 1) == u'X')
               && hexDigit(text.at(at + 2)) >= 0;
    };
    while (i < text.size()) {
        if (hexDigit(text.at(i)) < 0) {
            ++i;
            continue;
        }
        // One run: items of digits, each maybe "0x"-led, joined by one separator.
        qsizetype decoded = 0;
        while (true) {
            const qsizetype itemStart = i;
            if (prefixed(i))
                i += 2;
            const qsizetype digitsStart = i;
            while (i < text.size() && hexDigit(text.at(i)) >= 0 && !(i > digitsStart && prefixed(i)))
                ++i;
            const qsizetype digits = i - digitsStart;
            qsizetype k = digits > 2 && parity == 1 ? 1 : 0;
            for (; k + 1 < digits; k += 2) {
                const qsizetype first = digitsStart + k;
                const int value = hexDigit(text.at(first)) * 16 + hexDigit(text.at(first + 1));
                out.putByte(uchar(value), source.from(k == 0 ? itemStart : first), source.to(first + 1));
                ++decoded;
            }
                // One separator, and a space after it ("0x6d, 0x63").
            qsizetype gap = i < text.size() && isHexSeparator(text.at(i)) ? 1 : 0;
            if (gap == 1 && i + 1 < text.size() && text.at(i + 1) == u' ' && text.at(i) != u' ')
                gap = 2;
            if (gap == 0 && prefixed(i)) // "0x6d0x63"
                continue;
            if (gap > 0 && i + gap < text.size() && (hexDigit(text.at(i + gap)) >= 0 || prefixed(i + gap))) {
                i += gap;
                continue;
            }
            break;
        }
        if (decoded > 0)
            out.barrier(source.to(i - 1));
    }
    return out.finish();
}

// A list of byte values in decimal, as a program prints a byte array:
// "[109, 99, 112]", "109 99 112". Four values at least, so a date or a
// version number is no such list.
Folded readDecimalBytes(const Folded &view)
{
    constexpr int kShortestList = 4;
    const QString &text = view.text;
    Normaliser out(Reading{}, text.size() / 3);
    const Folded &source = view;
    const auto isDigit = [&](qsizetype at) { return at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9'; };
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isDigit(i) || (i > 0 && text.at(i - 1).isLetterOrNumber())) {
            ++i;
            continue;
        }
        std::vector<std::pair<uchar, std::pair<qsizetype, qsizetype>>> values;
        while (true) {
            const qsizetype start = i;
            int value = 0;
            while (isDigit(i) && i - start < 4)
                value = value * 10 + (text.at(i++).unicode() - u'0');
            if (i - start > 3 || isDigit(i) || value > 255 || (i < text.size() && text.at(i).isLetter()))
                break;
            values.push_back({uchar(value), {source.from(start), source.to(i - 1)}});
            qsizetype gap = i < text.size() && (text.at(i) == u',' || text.at(i) == u' ' || text.at(i) == u';') ? 1 : 0;
            if (gap == 1 && i + 1 < text.size() && text.at(i + 1) == u' ' && text.at(i) != u' ')
                gap = 2;
            if (gap == 0 || !isDigit(i + gap))
                break;
            i += gap;
        }
        while (isDigit(i))
            ++i;
        if (values.size() < kShortestList)
            continue;
        for (const auto &[value, place] : values)
            out.putByte(value, place.first, place.second);
        out.barrier(values.back().second.second);
    }
    return out.finish();
}

bool isBase64Character(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/'
           || u == u'-' || u == u'_';
}

int base64Value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return u - u'A';
    if (u >= u'a' && u <= u'z')
        return u - u'a' + 26;
    if (u >= u'0' && u <= u'9')
        return u - u'0' + 52;
    return u == u'+' || u == u'-' ? 62 : 63;
}

// Base64 or base64url runs of a view, read from `offset` (0 to 3) into each:
// a run may start with a word its dropped spaces ran into it ("Basic" +
// "dXNl..."). An unpadded end still spells its last bytes.
Folded readBase64(const Folded &view, int offset)
{
    const QString &text = view.text;
    Normaliser out(Reading{}, text.size());
    const Folded &source = view; // a view read again maps straight to the original
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isBase64Character(text.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && isBase64Character(text.at(i)))
            ++i;
        if (i - start < kShortestKeyAnywhere + offset)
            continue;
        for (qsizetype group = start + offset; group + 1 < i; group += 4) {
            const qsizetype end = std::min(group + 4, i);
            quint32 bits = 0;
            for (qsizetype k = group; k < group + 4; ++k)
                bits = bits << 6 | quint32(k < end ? base64Value(text.at(k)) : 0);
            const qsizetype count = end - group - 1; // 2 characters spell 1 byte, 3 spell 2, 4 spell 3
            // A byte is hidden with its group up to the last character
            // that carries its bits, and never past it.
            for (qsizetype b = 0; b < count; ++b)
                out.putByte(uchar(bits >> (16 - 8 * b)), source.from(group), source.to(group + b + 1));
        }
        out.barrier(source.to(i - 1));
    }
    return out.finish();
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

// Pieces of held keys, lower case, by their length.
using Pieces = QList<std::pair<qsizetype, QSet<QString>>>;

struct Keys
{
    QStringList anywhere; // found wherever they stand
    QStringList asWords;  // too short: found as whole words only
    Pieces pieces;        // of the keys anywhere: see piecesOf()
};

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

// The views a key is looked for in, every one from the same normaliser.
struct Views
{
    Folded words;              // spaces kept: short keys as whole words, OpenRouter-shaped runs
    std::vector<Folded> runTogether; // spaces gone: held keys anywhere, whole OpenRouter keys
    std::vector<Folded> decoded;     // hex and base64 read out of the words: every key
};

Views viewsOf(QStringView text)
{
    Views views;
    views.words = readText(text, Reading{true, false});
    views.runTogether.push_back(readText(text, Reading{false, false}));
    if (text.contains(u'='))
        views.runTogether.push_back(readText(text, Reading{false, true}));
    // Letters spelt in tag characters (U+E0061 for "a"), which show nothing.
    if (text.contains(QChar(0xDB40)))
        views.runTogether.push_back(readText(text, Reading{false, false, true}));
    static const QRegularExpression cssEscape(QStringLiteral(R"(\\[0-9a-fA-F])"));
    if (text.contains(cssEscape))
        views.runTogether.push_back(readText(text, Reading{false, false, false, true}));
    // Hex and base64 are read where words stay apart: a dump's line breaks
    // and indentation are gone there, and ordinary words do not run
    // together into one long base64 run.
    for (int parity = 0; parity < 2; ++parity) {
        Folded hex = readHex(views.words, parity);
        if (!hex.text.isEmpty())
            views.decoded.push_back(std::move(hex));
    }
    if (Folded bytes = readDecimalBytes(views.words); !bytes.text.isEmpty())
        views.decoded.push_back(std::move(bytes));
    for (int offset = 0; offset < 4; ++offset) {
        Folded base64 = readBase64(views.words, offset);
        if (!base64.text.isEmpty())
            views.decoded.push_back(std::move(base64));
    }
    return views;
}

// Where keys stand in each view, as ranges of the original. Short keys count
// as whole words at the top only: in decoded noise a short word turns up by chance.
struct Found
{
    Spans ranges;
    bool any = false;
};

void mapBack(const Folded &view, const Spans &spans, Found &found)
{
    for (const auto &[start, end] : spans) {
        if (end > start) {
            found.ranges.append({view.from(start), view.to(end - 1)});
            found.any = true;
        }
    }
}

Found keysIn(const Views &views, const Keys &keys, bool top)
{
    Found found;
    Spans spans;
    if (top) {
        for (const QString &key : keys.asWords)
            findAll(views.words.text, key, spans, true);
    }
    findPattern(views.words.text, openRouterShape(), spans);
    mapBack(views.words, spans, found);
    for (const Folded &view : views.runTogether) {
        spans.clear();
        for (const QString &key : keys.anywhere)
            findAll(view.text, key, spans, false);
        findPattern(view.text, openRouterKey(), spans);
        mapBack(view, spans, found);
    }
    for (const Folded &view : views.decoded) {
        spans.clear();
        for (const QString &key : keys.anywhere)
            findAll(view.text, key, spans, false);
        // "user:key" in Basic credentials.
        if (top) {
            for (const QString &key : keys.asWords)
                findAll(view.text, key, spans, true);
        }
        findPattern(view.text, openRouterShape(), spans);
        mapBack(view, spans, found);
    }
    return found;
}

// Pieces of held keys that tell of a key standing apart from the rest (cut
// over two JSON fields or two log lines): half of a key's own characters, or
// 16 of them. A common prefix ("sk-or-v1-") tells nothing of a key, and a
// short key's pieces would be ordinary words.
Pieces piecesOf(const QStringList &keys)
{
    constexpr qsizetype kShortestCutKey = 16;
    constexpr qsizetype kLongestPiece = 16;
    static const QRegularExpression commonPrefix(QStringLiteral("^sk-or-(?:v\\d+-)?"),
                                                 QRegularExpression::CaseInsensitiveOption);
    Pieces pieces;
    for (const QString &key : keys) {
        const QString needle = key.toLower().remove(commonPrefix);
        if (needle.size() < kShortestCutKey)
            continue;
        const qsizetype length = std::min(needle.size() / 2, kLongestPiece);
        auto group = std::find_if(pieces.begin(), pieces.end(), [&](const auto &entry) { return entry.first == length; });
        if (group == pieces.end()) {
            pieces.append(std::pair<qsizetype, QSet<QString>>(length, {}));
            group = std::prev(pieces.end());
        }
        for (qsizetype at = 0; at + length <= needle.size(); ++at)
            group->second.insert(needle.mid(at, length));
    }
    return pieces;
}

bool holdsFragment(const QString &view, const Pieces &pieces)
{
    if (pieces.isEmpty())
        return false;
    const QString lowered = view.toLower();
    for (const auto &[length, set] : pieces) {
        for (qsizetype at = 0; at + length <= lowered.size(); ++at) {
            if (set.contains(QString::fromRawData(lowered.constData() + at, length)))
                return true;
        }
    }
    return false;
}

// Whether a key, or a piece of a held one, is still readable in the text,
// read through up to `depth` further layers of encoding ("%2573k-..." spells
// "%73k-..." first).
bool holdsKey(const Views &views, const QString &text, const Keys &keys, int depth, bool top)
{
    if (keysIn(views, keys, top).any)
        return true;
    if (top) {
        if (holdsFragment(views.words.text, keys.pieces))
            return true;
        for (const Folded &view : views.runTogether) {
            if (holdsFragment(view.text, keys.pieces))
                return true;
        }
        // A dump cut into lines ("hexdump -C"), a key's halves in two fields.
        for (const Folded &view : views.decoded) {
            if (view.looksLikeText(4) && holdsFragment(view.text, keys.pieces))
                return true;
        }
    }
    if (depth <= 0)
        return false;
    const auto deeper = [&](const Folded &view) {
        if (view.text == text || !view.looksLikeText())
            return false;
        QString again = view.text;
        again.replace(QChar(0), u'\n');
        return holdsKey(viewsOf(again), again, keys, depth - 1, false);
    };
    if (deeper(views.words))
        return true;
    for (size_t k = 1; k < views.runTogether.size(); ++k) {
        if (deeper(views.runTogether.at(k)))
            return true;
    }
    return std::any_of(views.decoded.cbegin(), views.decoded.cend(), deeper);
}

// Character ranges of the original to hide, merged where they touch.
Spans merged(Spans ranges)
{
    std::sort(ranges.begin(), ranges.end());
    Spans out;
    for (const auto &range : ranges) {
        if (!out.isEmpty() && range.first <= out.last().second)
            out.last().second = std::max(out.last().second, range.second);
        else
            out.append(range);
    }
    return out;
}

QString replaceRanges(QStringView text, const Spans &ranges)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (const auto &[start, end] : ranges) {
        out += text.mid(copied, start - copied);
        out += kRedacted;
        copied = end;
    }
    out += text.mid(copied);
    return out;
}

Keys keysToFind(const QStringList &known)
{
    QStringList secrets;
    {
        const QMutexLocker locker(&secretsLock());
        secrets = rememberedSecrets();
    }
    secrets += known;
    Keys keys;
    for (const QString &secret : std::as_const(secrets)) {
        // A key read as the text is, so one typed with a line break or an
        // accent matches too.
        const QString needle = readText(secret.trimmed(), Reading{}).text;
        if (needle.isEmpty())
            continue;
        QStringList &list = needle.size() >= kShortestKeyAnywhere ? keys.anywhere : keys.asWords;
        if (!list.contains(needle, Qt::CaseInsensitive))
            list.append(needle);
    }
    keys.pieces = piecesOf(keys.anywhere);
    return keys;
}

qsizetype longestKey(const QStringList &known)
{
    // "sk-or-" and one character short of the pattern's eight.
    qsizetype longest = 6 + kShortestKeyAnywhere;
    const QMutexLocker locker(&secretsLock());
    for (const QString &secret : std::as_const(rememberedSecrets()))
        longest = std::max(longest, secret.size());
    for (const QString &secret : known)
        longest = std::max(longest, secret.size());
    return longest;
}

// The text with every key found cut out, or heldKeyText() when a key (or a
// piece of a held one) is still readable after that; `ranges` gets what was cut.
QString redacted(QStringView text, const Keys &keys, Spans *cut = nullptr)
{
    const Views views = viewsOf(text);
    const Found found = keysIn(views, keys, true);
    if (!found.any) {
        if (holdsKey(views, text.toString(), keys, kDecodingDepth, true))
            return heldKeyText();
        return text.toString();
    }
    const Spans ranges = merged(found.ranges);
    if (cut)
        *cut = ranges;
    QString shown = replaceRanges(text, ranges);
    if (holdsKey(viewsOf(shown), shown, keys, kDecodingDepth, true))
        return heldKeyText();
    return shown;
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
    return longestKey({});
}

qsizetype longestSecretSpelling()
{
    return longestSecretFragment() * kLongestSpelling;
}

QString withoutSecrets(QString text, const QStringList &known)
{
    if (text.isEmpty() || text == heldKeyText())
        return text;
    const Keys keys = keysToFind(known);
    if (text.size() <= kLongestShownText)
        return redacted(text, keys);
    // Past the bound only the head is read and shown; a key its end runs
    // through goes with the end.
    const qsizetype margin = longestKey(known) * kLongestSpelling;
    QString shown = redacted(QStringView(text).left(kLongestShownText), keys);
    if (shown == heldKeyText())
        return shown;
    shown.chop(std::min(shown.size(), margin));
    return shown + QChar(0x2026);
}

QString SecretStream::take(const QString &more, bool all)
{
    m_pending += more;
    QString out;
    const Keys keys = keysToFind({});
    // A key found whole is never cut: a window is read with the spelling of
    // the longest key to spare past where it ends.
    const qsizetype margin = longestKey({}) * kLongestSpelling;
    const qsizetype window = std::max(kLongestShownText, 4 * margin);
    qsizetype done = 0;
    while (done < m_pending.size()) {
        const QStringView rest = QStringView(m_pending).mid(done);
        qsizetype end = all ? rest.size() : rest.size() - margin;
        if (end <= 0)
            break;
        end = std::min(end, window - margin);
        // Whole lines while they come: the last one waits for its end.
        if (!all && rest.size() <= window) {
            const qsizetype lineEnd = rest.lastIndexOf(u'\n', end - 1) + 1;
            if (lineEnd <= 0)
                break;
            end = lineEnd;
        }
        if (end < rest.size() && rest.at(end).isLowSurrogate())
            --end; // never between the halves of one character
        const QStringView read = rest.left(std::min(rest.size(), end + margin));
        Spans cut;
        const QString whole = redacted(read, keys, &cut);
        if (whole == heldKeyText() && read.size() > end) {
            // Maybe only in what was read ahead: decided once it is the head.
            const QString head = redacted(read.left(end), keys, &cut);
            out += head == heldKeyText() ? head + u'\n' : head;
        } else if (whole == heldKeyText()) {
            out += whole + u'\n';
        } else {
            // A key read ahead that the end runs through moves the end past it.
            for (const auto &[start, stop] : cut) {
                if (start < end && stop > end)
                    end = stop;
            }
            Spans kept;
            for (const auto &range : cut) {
                if (range.first < end)
                    kept.append(range);
            }
            out += replaceRanges(read.left(end), kept);
        }
        done += end;
    }
    m_pending.remove(0, done);
    return out;
}

} // namespace qelt::text
