#pragma once

#include <QColor>

namespace qelt::QELTLogoPalette {

// The brand gold, created on first use and shared.
const QColor &gold();

} // namespace qelt::QELTLogoPalette
