#include "models/rules/DigitRuns.h"

#include <QRegularExpression>

#include <algorithm>

namespace qelt::analysis {

namespace {

// "123-45-67" on its way to "123-45-6789".
bool couldBecomeSsn(QStringView run)
{
    static const QRegularExpression shape(QStringLiteral(R"(^\d{1,3}(?:-\d{0,2}(?:-\d{0,4})?)?$)"));
    return shape.match(run.toString()).hasMatch();
}

} // namespace

QString withoutDigitRuns(const QString &text)
{
    constexpr qsizetype kDigitsShown = 5;
    static const QRegularExpression digitRun(QStringLiteral(R"(\d(?:[-\s]*\d)*)"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    QString masked;
    qsizetype copied = 0;
    for (auto it = digitRun.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const QStringView run = QStringView(text).mid(match.capturedStart(), match.capturedLength());
        const auto digits = std::count_if(run.begin(), run.end(), [](QChar c) { return c.isDigit(); });
        if (digits < kDigitsShown)
            continue;
        masked += QStringView(text).mid(copied, match.capturedStart() - copied);
        masked += couldBecomeSsn(run) ? QStringLiteral("[SSN]") : QStringLiteral("[CREDIT_CARD]");
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return text;
    masked += QStringView(text).mid(copied);
    return masked;
}

} // namespace qelt::analysis
