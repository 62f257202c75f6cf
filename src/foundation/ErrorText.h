#pragma once

#include <QString>

namespace qelt::text {

// At most this many characters of someone else's words go into an error
// text: the footer, alerts and the exchange log show it whole.
constexpr qsizetype kErrorWordsLimit = 300;

// `words` (a gateway's message, a field of its answer) fit for an error
// text: longer ones keep their first kErrorWordsLimit characters (whole
// graphemes) and end in "…".
QString boundedErrorText(const QString &words);

// `text` that names the file at `path` made to read what happened first:
// the path taken out of the sentence and put at the end ("Could not save
// /a/b: disk full" becomes "Could not save: disk full. File: /a/b"). A text
// without the path is returned as it is, ended with a full stop.
QString withPathLast(const QString &text, const QString &path);

} // namespace qelt::text
