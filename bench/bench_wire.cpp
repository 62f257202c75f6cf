#include "BenchHarness.h"

#include "services/wire/SessionWire.h"

#include <QJsonDocument>

namespace {

// The gateway's session list: ~1 MB of summaries.
QByteArray sessionListBody()
{
    QJsonArray list;
    qsizetype size = 0;
    for (int i = 0; size < 1024 * 1024; ++i) {
        const qelt::SessionSummaryDTO summary{
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QStringLiteral("Session %1 about something a user asked, with a longer title ✓").arg(i),
            QStringLiteral("2026-12-%1T10:%2:00.123456+00:00").arg(1 + i % 28, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0')),
            i % 300,
        };
        list.append(summary.toJson());
        size += QJsonDocument(summary.toJson()).toJson(QJsonDocument::Compact).size() + 1;
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

const qelt::bench::Register sessionList("wire/session-list-1mb", [] {
    const QByteArray body = sessionListBody();
    qsizetype count = 0;
    const double ms = qelt::bench::medianMs(7, [&] {
        const auto sessions = qelt::json::decodeListAs<qelt::SessionSummaryDTO>(body);
        count = sessions.ok() ? sessions->size() : -1;
    });
    const QByteArray name = QStringLiteral("decode a %1 KB session list (%2 sessions)").arg(body.size() / 1024).arg(count).toUtf8();
    return qelt::bench::report(name.constData(), ms, 50.0);
});

} // namespace
