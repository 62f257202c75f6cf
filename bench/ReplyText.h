#pragma once

#include <QString>

namespace qelt::bench {

// About `size` characters of a finished reply as models write them: prose
// with bold, code and links, lists, headings and some math.
inline QString replyProse(qsizetype size, int seed = 0)
{
    static const QString paragraphs[] = {
        QStringLiteral("## Step %1: measure first\n\nThe **cache hit rate** dropped after the deploy; compare "
                       "`p95_latency` before and after, and read [the runbook](https://example.com/runbook) "
                       "before touching the *eviction policy*.\n\n"),
        QStringLiteral("- keep the old index until the new one is warm\n- retry with backoff: $t_n = 2^n \\cdot t_0$\n"
                       "- cap the queue at $\\frac{3}{4}$ of the pool, about \\(N \\approx 10^3\\) jobs\n\n"),
        QStringLiteral("The expected cost is \\[ C = \\sum_{i=1}^{n} p_i \\times c_i \\leq \\frac{B}{2} \\] so the "
                       "budget holds while ~~every~~ most requests stay under x^2 ms.\n\n"),
        QStringLiteral("1. Drain the node.\n2. Run `kubectl cordon node-%1` and wait.\n3. Check the dashboard, "
                       "then **restart** the service.\n\n"),
    };
    QString text;
    for (int i = seed; text.size() < size; ++i)
        text += QString(paragraphs[i % 4]).replace(QLatin1StringView("%1"), QString::number(i));
    return text.left(size);
}

} // namespace qelt::bench
