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

} // namespace qelt::text
