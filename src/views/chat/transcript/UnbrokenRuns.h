#pragma once

#include <QStringView>

#include <vector>

namespace qelt {

// Where a line may wrap in `text`: breaks[j] says a line may break before
// text[j], at white space or at a line-break opportunity (between two
// ideographs, after a hyphen), but not inside base64 once its stretch of
// letters, digits, "+", "/" and "=" is `kBase64Stretch` long. `before`, the
// characters just before `text` (at least `kBase64Stretch` of them where
// there are), are read with it so its first character is judged in
// context; the end of `text` is no break yet, since what follows is not known.
inline constexpr qsizetype kBase64Stretch = 32;
std::vector<bool> lineBreaks(QStringView before, QStringView text);

// Whether `text` holds a run of more than `maxRun` characters with nowhere to
// wrap (a data URL, base64): such a line is wrapped anywhere, which costs
// time in step with it. Words and scripts without spaces have breaks.
bool hasUnbrokenRun(QStringView text, qsizetype maxRun);

} // namespace qelt
