#pragma once

#include <QList>
#include <QString>

// LaTeX-like math in a reply rewritten as readable Unicode text, and the
// inline Markdown of one line as plain runs. Pure functions.
namespace qelt::AssistantReadableText {

// What a rewrite read, for checking that it grows with the text only.
struct MathWork
{
    qsizetype simplified = 0; // characters handed to simplifyLatex
};

// Every math span (\[…\], \(…\), $$…$$, $…$) rewritten with simplifyLatex,
// then every "^digit" anywhere made a superscript digit. Each span is read
// once: the search goes on after a rewritten span.
QString demathify(QString text, MathWork *work = nullptr);

// The inside of one math span: fractions, roots, symbols, digit powers and
// indices, commands without their backslash, braces and whitespace.
QString simplifyLatex(QString text);

// A piece of a line with the same look.
struct TextRun
{
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    QString link; // target as written, empty when not a link

    bool operator==(const TextRun &) const = default;
};

// The inline Markdown of one line: emphasis, strong, code, strikethrough and
// links. Block markers and the whitespace at both ends stay as written; a
// line that cannot be parsed comes back as one plain run.
QList<TextRun> attributedLine(const QString &line);

} // namespace qelt::AssistantReadableText
