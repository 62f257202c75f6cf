#pragma once

#include <QColor>

#include <initializer_list>

namespace qelt::focuscontrast {

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b);

// A ring's colour that stands out from every colour beside it by 3:1 even at
// its anti-aliased edges: `preferred` when it stands out clearly from all of
// them, else black or white, whichever stands out more from the closest.
QColor colourBeside(const QColor &preferred, std::initializer_list<QColor> beside);

} // namespace qelt::focuscontrast
