#pragma once

#include <QString>

// Small texts the analysis, Judge, catalog and learning screens share.
namespace qelt::display {

// The last non-empty "/" piece of a model id ("openai/gpt-4o" -> "gpt-4o"),
// or the id itself when it has none ("", "/").
QString shortModelName(const QString &id);

// A fraction as a whole percentage, truncated toward zero: 0.57 -> "56"
// (0.57 * 100 is just below 57), -0.05 -> "-5". Values that are not finite or
// whose percentage does not fit in 64 bits are printed as printf would print
// the truncated value ("nan", "inf", all the digits) instead of failing.
QString wholePercent(double fraction);

// printf's "%.0f", "%.1f", "%+.0f" and "$%.4f", through text::fixed.
QString fixed0(double value);
QString fixed1(double value);
QString signedFixed0(double value);
QString dollars4(double value);

} // namespace qelt::display
