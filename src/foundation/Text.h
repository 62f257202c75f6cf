#pragma once

#include <QRegularExpression>
#include <QString>

namespace qelt::text {

// Counts user-perceived characters (grapheme clusters), not UTF-16 units.
qsizetype graphemeCount(QStringView text);

// Moves `count` grapheme clusters back from / forward from the UTF-16 index
// `position`, stopping at the text's edges; returns the new UTF-16 index.
qsizetype graphemesBack(QStringView text, qsizetype position, qsizetype count);
qsizetype graphemesForward(QStringView text, qsizetype position, qsizetype count);

// Containment that finds the needle's least common character (punctuation
// before digits before letters and spaces) with the vectorised
// single-character search, then compares the text around it. Several of
// these scans run over every message of a long history.
bool containsLiteral(QStringView haystack, QStringView needle, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// Empty, or whitespace and line breaks only.
bool isBlank(QStringView text);

// Every run of Unicode whitespace replaced by one space.
QString collapseWhitespace(QString text);

// The text with every lone surrogate replaced by U+FFFD, same length, so
// match positions still point into the original. Qt's regex engine finds no
// match at all in invalid UTF-16, which would switch off every pattern.
QString regexSafe(const QString &text);

// A pattern compiled with Unicode-aware \s, \d, \w and \b.
QRegularExpression unicodeRegex(const QString &pattern, bool caseInsensitive = false);

} // namespace qelt::text
