#include "models/rules/GatewaySessions.h"

#include "foundation/DateCoding.h"

#include <QRegularExpression>

namespace qelt::sessions {

std::optional<QDateTime> parseInternetDateTime(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d+))?(Z|[+-]\\d{2}:\\d{2})$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Qt reads at most milliseconds; finer digits are dropped.
    QString normalized = match.captured(1);
    if (match.hasCaptured(2))
        normalized += u'.' + match.captured(2).left(3).leftJustified(3, u'0');
    const QString zone = match.captured(3).toUpper();
    normalized += zone;
    normalized[10] = u'T';
    const QDateTime parsed = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

ChatSession sessionFromGateway(const QUuid &id, const SessionDetailDTO &detail, const QDateTime &now)
{
    ChatSession session;
    session.id = id;
    session.title = detail.title;
    for (const APIChatMessage &message : detail.messages) {
        const auto role = enumFromString(ChatMessage::kRoles, message.role);
        if (!role)
            continue;
        session.messages.append(ChatMessage{QUuid::createUuid(), *role, message.content});
    }
    session.updatedAt = referenceSecondsFrom(parseInternetDateTime(detail.updatedAt).value_or(now));
    session.totalCostUsd = 0;
    session.recomputeTotalCost();
    return session;
}

} // namespace qelt::sessions
