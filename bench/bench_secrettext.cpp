#include "BenchHarness.h"

#include "foundation/SecretText.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <vector>

namespace {

const QString kHeldKey = QStringLiteral("mcp_Tk3n-Zq81xw77_AbCdEfGh-19283746_QrS");

// About 1 MB of a gateway's log: request lines, an HTML error page with
// entities, a JSON body with escapes, and a hex dump, with the held key
// echoed in a few spellings.
QString gatewayOutput()
{
    QRandomGenerator random(96);
    QString text;
    for (int i = 0; text.size() < 1024 * 1024; ++i) {
        text += QStringLiteral("%1 GET /v1/models 200 %2 ms from 127.0.0.1\n").arg(i).arg(random.bounded(900));
        if (i % 7 == 0)
            text += QStringLiteral("<p>Upstream said &quot;rate limited&quot; &amp; retried in %1&#160;s</p><br>\n").arg(i % 30);
        if (i % 11 == 0)
            text += QStringLiteral("{\"detail\":\"caf\\u00e9 \\/v1\\/chat failed\",\"id\":\"%1\"}\n").arg(random.generate(), 8, 16, QChar(u'0'));
        if (i % 13 == 0) {
            QByteArray bytes(16, Qt::Uninitialized);
            for (char &byte : bytes)
                byte = char(random.bounded(256));
            text += QString::fromLatin1(bytes.toHex(' ')) + u'\n';
        }
        if (i % 997 == 0)
            text += QStringLiteral("auth with ") + QString::fromLatin1(kHeldKey.toUtf8().toHex()) + u'\n';
        if (i % 1499 == 0)
            text += QStringLiteral("key &quot;") + kHeldKey + QStringLiteral("&quot; refused\n");
    }
    return text;
}

// The baseline: raw Qt hiding the key as typed and an OpenRouter-shaped
// run, over the same text in the same pieces.
QString replacedByQt(QString text)
{
    static const QRegularExpression shape(QStringLiteral("sk-or-[a-z0-9_-]{8,}"), QRegularExpression::CaseInsensitiveOption);
    text.replace(kHeldKey, QStringLiteral("[REDACTED]"), Qt::CaseInsensitive);
    text.replace(shape, QStringLiteral("[REDACTED]"));
    return text;
}

// A child's megabyte of output written to its log in 4 KiB reads, every key
// hidden, beside raw Qt's replace of the same reads. The target is the
// megabyte in well under a second; the ratio tells what reading every
// spelling costs over a plain replace.
const qelt::bench::Register logMegabyte("secrets/log-1mb", [] {
    qelt::text::rememberSecret(kHeldKey);
    const QString output = gatewayOutput();
    constexpr int kRounds = 3;
    constexpr qsizetype kRead = 4096;
    std::vector<double> ours;
    std::vector<double> bare;
    qsizetype sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(qelt::bench::medianMs(1, [&] {
            qelt::text::SecretStream stream;
            for (qsizetype at = 0; at < output.size(); at += kRead)
                sink += stream.take(output.mid(at, kRead)).size();
            sink += stream.take(QString(), true).size();
        }));
        bare.push_back(qelt::bench::medianMs(1, [&] {
            for (qsizetype at = 0; at < output.size(); at += kRead)
                sink += replacedByQt(output.mid(at, kRead)).size();
        }));
    }
    (void)sink;
    const double ms = qelt::bench::median(ours);
    qelt::bench::reportRatio("child log, 1 MB in 4 KiB reads, keys hidden", "ms", ms, qelt::bench::median(bare), 400.0);
    return qelt::bench::report("child log, 1 MB in 4 KiB reads, keys hidden (absolute)", ms, 500.0);
});

// One shown text at the bound (64 KiB of the same output).
const qelt::bench::Register shownText("secrets/shown-64k", [] {
    qelt::text::rememberSecret(kHeldKey);
    const QString text = gatewayOutput().left(qelt::text::kLongestShownText);
    qsizetype sink = 0;
    const double ms = qelt::bench::medianMs(9, [&] { sink += qelt::text::withoutSecrets(text).size(); });
    const double bare = qelt::bench::medianMs(9, [&] { sink += replacedByQt(text).size(); });
    (void)sink;
    qelt::bench::reportRatio("shown text, 64 KiB, keys hidden", "ms", ms, bare, 400.0);
    return qelt::bench::report("shown text, 64 KiB, keys hidden (absolute)", ms, 50.0);
});

} // namespace
