#include "foundation/Text.h"

#include <QTextBoundaryFinder>

namespace qelt::text {

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

qsizetype graphemeCount(QStringView text)
{
    // "\r\n" is one cluster; everything else ASCII is one unit per character.
    if (isAscii(text))
        return text.size() - text.count(u"\r\n");

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

qsizetype graphemesBack(QStringView text, qsizetype position, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    finder.setPosition(position);
    for (qsizetype i = 0; i < count && finder.position() > 0; ++i) {
        if (finder.toPreviousBoundary() == -1)
            return 0;
    }
    return finder.position();
}

qsizetype graphemesForward(QStringView text, qsizetype position, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    finder.setPosition(position);
    for (qsizetype i = 0; i < count && finder.position() < text.size(); ++i) {
        if (finder.toNextBoundary() == -1)
            return text.size();
    }
    return finder.position();
}

QString collapseWhitespace(QString text)
{
    static const QRegularExpression runs = unicodeRegex(QStringLiteral(R"(\s+)"));
    text.replace(runs, QStringLiteral(" "));
    return text;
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
