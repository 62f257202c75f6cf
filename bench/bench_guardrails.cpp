#include "BenchHarness.h"

#include "services/LocalGuardrailScanner.h"

#include <QRegularExpression>

namespace {

// About 100,000 characters of what a long prompt carries: prose, pasted code,
// logs and tables of numbers, with one card number and one marked phrase.
QString longPrompt()
{
    const QStringList fragments{
        QStringLiteral(
            "We are migrating the social login flow of our app to the new identity provider. The previous "
            "release kept sessions for 30 days; the new one should keep them for 14 and refresh tokens "
            "silently. Please review the design below and point out anything that could break for users "
            "who signed up before 2023, in particular those with accounts merged from two providers.\n\n"),
        QStringLiteral(
            "```cpp\n"
            "std::optional<Session> SessionStore::restore(const QByteArray &blob)\n"
            "{\n"
            "    // version 3 added the refresh token; older blobs are migrated\n"
            "    if (blob.size() < 16 || blob.at(0) != 0x03)\n"
            "        return migrateLegacy(blob);\n"
            "    const auto expiry = QDateTime::fromSecsSinceEpoch(readInt64(blob, 8));\n"
            "    return expiry < QDateTime::currentDateTimeUtc() ? std::nullopt : decode(blob);\n"
            "}\n"
            "```\n\n"),
        QStringLiteral(
            "2026-11-30 08:14:02.118 INFO  auth: user 48213 refreshed token in 182 ms (region eu-west-1)\n"
            "2026-11-30 08:14:02.540 WARN  auth: retry 2/5 for tenant 7731, status 503, backoff 400 ms\n"
            "2026-11-30 08:14:03.001 ERROR auth: signature mismatch for key id 9f3a-77c1, see ticket 55-1204\n\n"),
        QStringLiteral(
            "| Month | Sign-ups | Churn | Revenue (EUR) |\n"
            "|-------|----------|-------|---------------|\n"
            "| Sep   | 12,480   | 3.1%  | 184,220.50    |\n"
            "| Oct   | 13,905   | 2.8%  | 201,774.10    |\n"
            "| Nov   | 15,132   | 2.6%  | 219,003.95    |\n\n"),
        QStringLiteral(
            "def backoff(attempt: int, base: float = 0.4, cap: float = 30.0) -> float:\n"
            "    \"\"\"Exponential backoff with full jitter; attempt counts from 1.\"\"\"\n"
            "    return random.uniform(0, min(cap, base * 2 ** attempt))\n\n"),
        QStringLiteral(
            "Another thing: the support team asked whether we can show the last four digits of the saved "
            "card on the billing page, and whether the export for finance (call +1 555 0100, ext. 42) may "
            "include invoice numbers such as INV-2026-000481. I think it can, but let me know.\n\n"),
    };
    QString text;
    for (qsizetype i = 0; text.size() < 100'000; ++i) {
        text += fragments.at(i % fragments.size());
        if (i == 40)
            text += QStringLiteral("The test card 4111 1111 1111 1111 is marked confidential in the wiki.\n\n");
    }
    return text.left(100'000);
}

const qelt::bench::Register scan("guardrails/scan-100k", [] {
    const QString prompt = longPrompt();
    qsizetype hits = 0;
    const double ms = qelt::bench::medianMs(9, [&] {
        hits += qelt::LocalGuardrailScanner::apply(prompt, true, true).hits.size();
    });
    (void)hits;
    return qelt::bench::report("guardrail scan, both switches, 100,000-character prompt", ms, 50.0);
});

// About 1 MB under one ssn stretch: "Social" at the top, the number at the
// end, and a marked phrase and a card in every paragraph in between.
QString memo()
{
    return QStringLiteral("Social security memo.\n")
        + QStringLiteral("This paragraph is confidential and internal use only; do not share it. "
                         "The refund of 4111 1111 1111 1111 went out on Monday.\n")
              .repeated(1024 * 1024 / 128)
        + QStringLiteral("Employee number 123-45-6789");
}

// About 1 MB of card numbers under one ssn stretch.
QString cards()
{
    return QStringLiteral("Social security and cards:\n")
        + QStringLiteral("4111 1111 1111 1111\n5500-0000-0000-0004\n378282246310005\n").repeated(1024 * 1024 / 56)
        + QStringLiteral("123-45-6789");
}

// The baseline: raw Qt doing the redaction, each sensitive pattern replaced
// over the text in turn (no overlap rule, no injection rules).
QString replacedByQt(QString text)
{
    static const QList<std::pair<QRegularExpression, QString>> patterns{
        {QRegularExpression(QStringLiteral(R"(\b(?:(?:4[0-9]{3}|5[1-5][0-9]{2}|6(?:011|5[0-9]{2}))(?:[-\s]?[0-9]{4}){3}|3[47][0-9]{2}(?:[-\s]?[0-9]{6})(?:[-\s]?[0-9]{5}))\b)"),
                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption),
         QStringLiteral("[CREDIT_CARD]")},
        {QRegularExpression(QStringLiteral(R"(\b(?:4[0-9]{12}(?:[0-9]{3})?|5[1-5][0-9]{14}|3[47][0-9]{13}|6(?:011|5[0-9]{2})[0-9]{12})\b)"),
                            QRegularExpression::UseUnicodePropertiesOption),
         QStringLiteral("[CREDIT_CARD]")},
        {QRegularExpression(QStringLiteral(R"((?:Social.*?\d{3}-\d{2}-\d{4}|\d{3}-\d{2}-\d{4}.*?Social))"),
                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption
                                | QRegularExpression::UseUnicodePropertiesOption),
         QStringLiteral("[SSN]")},
        {QRegularExpression(QStringLiteral(R"(\b(?:internal use only|confidential|do not share)\b)"),
                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption),
         QStringLiteral("[REDACTED]")},
    };
    for (const auto &[pattern, placeholder] : patterns)
        text.replace(pattern, placeholder);
    return text;
}

// The scan of 1 MB, both switches on, against raw Qt's redaction of the same
// text, measured in turns. Linear, it stays within a small multiple of the
// baseline, which runs 4 of the scan's 36 patterns.
bool scanBesideQt(const char *name, const QString &text)
{
    constexpr int kRounds = 5;
    constexpr double kTargetRatio = 15.0;
    std::vector<double> ours;
    std::vector<double> bare;
    qsizetype sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(qelt::bench::medianMs(1, [&] {
            sink += qelt::LocalGuardrailScanner::apply(text, true, true).text.size();
        }));
        bare.push_back(qelt::bench::medianMs(1, [&] { sink += replacedByQt(text).size(); }));
    }
    (void)sink;
    return qelt::bench::reportRatio(name, "ms", qelt::bench::median(ours), qelt::bench::median(bare), kTargetRatio);
}

const qelt::bench::Register memoScan("guardrails/scan-1mb-memo", [] {
    return scanBesideQt("guardrail scan, 1 MB memo under one ssn stretch", memo());
});

const qelt::bench::Register cardsScan("guardrails/scan-1mb-cards", [] {
    return scanBesideQt("guardrail scan, 1 MB of card numbers", cards());
});

} // namespace
