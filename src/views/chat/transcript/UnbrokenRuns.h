#pragma once

#include <QStringView>

namespace qelt {

// Whether `text` holds a run of more than `maxRun` characters without white
// space: such a line is wrapped anywhere, which costs time in step with it.
bool hasUnbrokenRun(QStringView text, qsizetype maxRun);

} // namespace qelt
