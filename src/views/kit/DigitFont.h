#pragma once

#include <QFont>

namespace qelt {

// `font` when its digits share one advance, else the system's fixed font at
// the same pixel size, so a changing figure does not jitter.
QFont tabularDigitFont(const QFont &font);

} // namespace qelt
