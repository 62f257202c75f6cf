#include "foundation/ErrorText.h"

#include "foundation/Text.h"

#include <QDir>
#include <QRegularExpression>

namespace qelt::text {

QString boundedErrorText(const QString &words)
{
    if (words.size() <= kErrorWordsLimit)
        return words;
    // Graphemes are counted in a head a few times the limit long, never
    // across the whole of a huge body.
    const QStringView head = QStringView(words).left(kErrorWordsLimit * 8);
    const qsizetype end = graphemesForward(head, 0, kErrorWordsLimit);
    if (end >= words.size())
        return words;
    return words.left(end) + QChar(0x2026);
}

QString withPathLast(const QString &text, const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    QString words = text.trimmed();
    const qsizetype at = native.isEmpty() ? -1 : words.indexOf(native);
    if (at >= 0) {
        words.remove(at, native.size());
        // The blank the path leaves before punctuation goes with it.
        static const QRegularExpression blankBeforeMark(QStringLiteral("\\s+([:;,.)])"));
        words.replace(blankBeforeMark, QStringLiteral("\\1"));
        static const QRegularExpression emptyBrackets(QStringLiteral("\\s*\\(\\)"));
        words.remove(emptyBrackets);
        words = words.simplified();
    }
    if (!words.isEmpty() && !words.endsWith(u'.') && !words.endsWith(u'!') && !words.endsWith(u'?'))
        words += u'.';
    if (at < 0)
        return words;
    return words + QStringLiteral(" File: ") + native;
}

} // namespace qelt::text
