#pragma once

#include <QStringList>

namespace qelt {

// `text` cut inside every run of more than `maxRun` characters that holds no
// white space, so that no piece carries such a run: wrapping a run with no
// break in it at word boundaries costs time that grows with the square of its
// length. Pieces join back to `text`; a character is never cut in two.
QStringList splitUnbrokenRuns(const QString &text, qsizetype maxRun);

// Whether `text` holds a run of more than `maxRun` characters without white
// space: such a line is wrapped anywhere, which costs time in step with it.
bool hasUnbrokenRun(QStringView text, qsizetype maxRun);

} // namespace qelt
