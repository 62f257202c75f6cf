#pragma once

#include <QString>

namespace qelt::analysis {

// The draft as the analysis preview may carry it while the sensitive-data
// guardrail is on. The preview is sent while the user is still typing: a
// number the send would hide may still be half typed, or joined to digits
// before it that the send tells apart. So every run of five or more digits
// (white space and dashes between them allowed) is hidden, whatever stands
// around it: "[SSN]" for one shaped as a social-security number, else
// "[CREDIT_CARD]". The first few digits tell nothing.
QString withoutDigitRuns(const QString &text);

} // namespace qelt::analysis
