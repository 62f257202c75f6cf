#include "BenchHarness.h"

#include "services/LocalGuardrailScanner.h"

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

} // namespace
