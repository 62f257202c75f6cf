#include "foundation/Text.h"

#include <QTextBoundaryFinder>

namespace qelt::text {

namespace {

// Below U+0300 no character extends, joins or prepends a cluster, so every
// pair of such characters is a boundary except CR LF. Only the stretches
// around other characters need the full Unicode rules.
constexpr char16_t kFirstComplex = 0x0300;

bool isComplex(QChar c) { return c.unicode() >= kFirstComplex; }

qsizetype boundaryFinderCount(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isCrLf(QStringView text, qsizetype i) // text[i], text[i + 1] are CR, LF
{
    return i >= 0 && i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n';
}

qsizetype simpleCount(QStringView text, qsizetype from, qsizetype to)
{
    // Carriage returns are few: found by the fast search, not char by char.
    const QStringView counted = text.first(to);
    qsizetype count = to - from;
    for (qsizetype i = counted.indexOf(u'\r', from); i >= 0; i = counted.indexOf(u'\r', i + 1)) {
        if (isCrLf(counted, i))
            --count;
    }
    return count;
}

} // namespace

qsizetype graphemeCount(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype count = 0;
    qsizetype counted = 0; // everything before this index is counted
    qsizetype i = 0;
    while (i < n) {
        if (!isComplex(text[i])) {
            ++i;
            continue;
        }
        // A window around the complex stretch, widened by the simple character
        // on each side (either may belong to a cluster of the stretch) and
        // never splitting CR LF, so both of its edges are true boundaries.
        qsizetype start = i > 0 ? i - 1 : 0;
        if (isCrLf(text, start - 1))
            --start;
        qsizetype end = i;
        for (;;) {
            while (end < n && isComplex(text[end]))
                ++end;
            if (end < n)
                ++end;
            if (isCrLf(text, end - 1))
                ++end;
            if (end < n && isComplex(text[end]))
                continue; // the next stretch touches this window
            break;
        }
        count += simpleCount(text, counted, start) + boundaryFinderCount(text.mid(start, end - start));
        counted = i = end;
    }
    return count + simpleCount(text, counted, n);
}

namespace {

// Qt's finder can stop inside a surrogate pair for some script mixes; never
// hand out such a position.
qsizetype offSurrogateMiddle(QStringView text, qsizetype position, bool forward)
{
    if (position > 0 && position < text.size() && text[position].isLowSurrogate()
        && text[position - 1].isHighSurrogate())
        return forward ? position + 1 : position - 1;
    return position;
}

} // namespace

qsizetype graphemesBack(QStringView text, qsizetype position, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    finder.setPosition(position);
    for (qsizetype i = 0; i < count && finder.position() > 0; ++i) {
        if (finder.toPreviousBoundary() == -1)
            return 0;
    }
    return offSurrogateMiddle(text, finder.position(), false);
}

qsizetype graphemesForward(QStringView text, qsizetype position, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    finder.setPosition(position);
    for (qsizetype i = 0; i < count && finder.position() < text.size(); ++i) {
        if (finder.toNextBoundary() == -1)
            return text.size();
    }
    return offSurrogateMiddle(text, finder.position(), true);
}

bool containsLiteral(QStringView haystack, QStringView needle, Qt::CaseSensitivity cs)
{
    if (needle.isEmpty())
        return true;
    const auto commonness = [cs](QChar c) {
        if (c.isLetter())
            return cs == Qt::CaseInsensitive && c.toLower() != c.toUpper() ? 3 : 2;
        if (c.isSpace())
            return 2;
        return c.isDigit() ? 1 : 0;
    };
    qsizetype anchor = 0;
    for (qsizetype i = 1; i < needle.size(); ++i) {
        if (commonness(needle[i]) < commonness(needle[anchor]))
            anchor = i;
    }
    const QChar rare = needle[anchor];
    // ASCII punctuation and digits have no other case, and only the
    // case-sensitive search is vectorised.
    const Qt::CaseSensitivity anchorCase = rare.unicode() < 0x80 && !rare.isLetter() ? Qt::CaseSensitive : cs;
    const qsizetype last = haystack.size() - needle.size() + anchor; // the anchor's last possible place
    for (qsizetype at = haystack.indexOf(rare, anchor, anchorCase); at >= 0 && at <= last;
         at = haystack.indexOf(rare, at + 1, anchorCase)) {
        if (haystack.sliced(at - anchor, needle.size()).compare(needle, cs) == 0)
            return true;
    }
    return false;
}

bool isBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

QString collapseWhitespace(QString text)
{
    // By hand: a regex replace pays per match, and prose has a match per word.
    const qsizetype n = text.size();
    const QChar *in = text.constData();
    qsizetype i = 0;
    while (i < n && !(in[i].isSpace() && (in[i] != u' ' || (i + 1 < n && in[i + 1].isSpace()))))
        ++i;
    if (i == n)
        return text;

    QString result(n, Qt::Uninitialized);
    QChar *out = result.data();
    std::copy(in, in + i, out);
    qsizetype length = i;
    while (i < n) {
        if (in[i].isSpace()) {
            out[length++] = u' ';
            while (i < n && in[i].isSpace())
                ++i;
        } else {
            out[length++] = in[i++];
        }
    }
    result.truncate(length);
    return result;
}

QString regexSafe(const QString &text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    QString copy = text;
    for (qsizetype i = 0; i < copy.size(); ++i) {
        if (copy[i].isHighSurrogate() && i + 1 < copy.size() && copy[i + 1].isLowSurrogate())
            ++i;
        else if (copy[i].isSurrogate())
            copy[i] = QChar::ReplacementCharacter;
    }
    return copy;
}

QRegularExpression unicodeRegex(const QString &pattern, bool caseInsensitive)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(pattern, options);
    Q_ASSERT_X(re.isValid(), "unicodeRegex", qPrintable(re.errorString()));
    re.optimize();
    return re;
}

} // namespace qelt::text
