#include "models/rules/GatewaySessions.h"

#include "foundation/DateCoding.h"
#include "models/rules/PayloadCleaning.h"
#include "models/rules/SessionRules.h"

#include <QRegularExpression>
#include <QSet>

#include <utility>

namespace qelt::sessions {

bool sessionGone(const Error &error)
{
    return error.kind == Error::Kind::BadStatus && error.status == 404;
}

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
    GatewayOriginals unused;
    return sessionFromGateway(id, detail, now, unused);
}

ChatSession sessionFromGateway(const QUuid &id, const SessionDetailDTO &detail, const QDateTime &now,
                               GatewayOriginals &originals)
{
    ChatSession session;
    session.id = id;
    session.title = detail.title;
    QList<APIChatMessage> leftOut;
    for (const APIChatMessage &message : detail.messages) {
        const auto role = enumFromString(ChatMessage::kRoles, message.role);
        if (!role) {
            leftOut.append(message);
            continue;
        }
        const QUuid messageId = QUuid::createUuid();
        session.messages.append(ChatMessage{messageId, *role, message.content});
        originals.messages.insert(messageId, message);
        if (!leftOut.isEmpty())
            originals.leftOutBefore.insert(messageId, std::exchange(leftOut, {}));
    }
    if (!leftOut.isEmpty())
        originals.leftOutBefore.insert(QUuid(), leftOut);
    session.updatedAt = referenceSecondsFrom(parseInternetDateTime(detail.updatedAt).value_or(now));
    session.totalCostUsd = 0;
    session.recomputeTotalCost();
    return session;
}

QList<APIChatMessage> uploadMessages(const ChatSession &session, const GatewayOriginals *originals,
                                     const std::function<APIChatMessage(const ChatMessage &)> &localForm)
{
    QList<APIChatMessage> out;
    out.reserve(session.messages.size());
    bool anyRestored = false;
    for (const ChatMessage &message : session.messages) {
        const auto original = originals ? originals->messages.constFind(message.id) : QHash<QUuid, APIChatMessage>::const_iterator();
        if (!originals || original == originals->messages.cend()) {
            out.append(localForm(message));
            continue;
        }
        anyRestored = true;
        out.append(originals->leftOutBefore.value(message.id));
        out.append(*original);
    }
    // Those after the last restored message stay after it, before what was said since.
    if (anyRestored && originals->leftOutBefore.contains(QUuid())) {
        qsizetype since = 0;
        for (qsizetype i = session.messages.size() - 1; i >= 0 && !originals->messages.contains(session.messages.at(i).id); --i)
            ++since;
        qsizetype at = out.size() - since;
        for (const APIChatMessage &message : originals->leftOutBefore.value(QUuid()))
            out.insert(at++, message);
    }
    return out;
}

QList<std::pair<std::optional<QUuid>, APIChatMessage>> originalsInOrder(const ChatSession &session,
                                                                          const GatewayOriginals &originals)
{
    QList<std::pair<std::optional<QUuid>, APIChatMessage>> out;
    for (const ChatMessage &message : session.messages) {
        const auto original = originals.messages.constFind(message.id);
        if (original == originals.messages.cend())
            continue;
        for (const APIChatMessage &leftOut : originals.leftOutBefore.value(message.id))
            out.append({std::nullopt, leftOut});
        out.append({message.id, *original});
    }
    if (!out.isEmpty()) {
        for (const APIChatMessage &leftOut : originals.leftOutBefore.value(QUuid()))
            out.append({std::nullopt, leftOut});
    }
    return out;
}

QList<std::pair<std::optional<QUuid>, APIChatMessage>> originalsToStore(
    const ChatSession &session, const QList<std::pair<std::optional<QUuid>, APIChatMessage>> &inOrder)
{
    QHash<QUuid, qsizetype> local;
    for (qsizetype i = 0; i < session.messages.size(); ++i)
        local.insert(session.messages.at(i).id, i);
    QList<bool> keep(inOrder.size(), false);
    qsizetype lastPlaced = -1;
    for (qsizetype i = 0; i < inOrder.size(); ++i) {
        const auto &[id, original] = inOrder.at(i);
        if (!id) {
            keep[i] = true;
            continue;
        }
        lastPlaced = i;
        const qsizetype at = local.value(*id, -1);
        const bool same = at >= 0 && ChatMessage::roleString(session.messages.at(at).role) == original.role
                          && session.messages.at(at).content == original.content
                          && !payload::holdsPlaceholder(original.content);
        keep[i] = !same || (i > 0 && !inOrder.at(i - 1).first);
    }
    if (lastPlaced >= 0 && lastPlaced + 1 < inOrder.size())
        keep[lastPlaced] = true;
    QList<std::pair<std::optional<QUuid>, APIChatMessage>> stored;
    for (qsizetype i = 0; i < inOrder.size(); ++i) {
        if (keep.at(i))
            stored.append(inOrder.at(i));
    }
    return stored;
}

GatewayOriginals originalsFromOrder(const ChatSession &session,
                                    const QList<std::pair<std::optional<QUuid>, APIChatMessage>> &inOrder)
{
    QSet<QUuid> present;
    for (const ChatMessage &message : session.messages)
        present.insert(message.id);
    GatewayOriginals originals;
    QList<APIChatMessage> leftOut;
    for (const auto &[id, message] : inOrder) {
        if (!id || !present.contains(*id) || originals.messages.contains(*id)) {
            leftOut.append(message);
            continue;
        }
        originals.messages.insert(*id, message);
        if (!leftOut.isEmpty())
            originals.leftOutBefore.insert(*id, std::exchange(leftOut, {}));
    }
    if (!leftOut.isEmpty() && !originals.messages.isEmpty())
        originals.leftOutBefore.insert(QUuid(), leftOut);
    return originals;
}

QHash<QUuid, GatewayOriginals> refileDroppedOriginals(const QList<ChatSession> &kept, const QList<ChatSession> &fetched,
                                                      QHash<QUuid, GatewayOriginals> originals)
{
    for (const ChatSession &copy : fetched) {
        const auto found = originals.find(copy.id);
        const qsizetype index = indexOf(kept, copy.id);
        if (found == originals.end() || index < 0)
            continue;
        QSet<QUuid> present;
        for (const ChatMessage &message : kept.at(index).messages)
            present.insert(message.id);
        QList<APIChatMessage> dropped;
        bool anyPresent = false;
        for (const ChatMessage &message : copy.messages) {
            if (present.contains(message.id)) {
                anyPresent = true;
                if (!dropped.isEmpty())
                    found->leftOutBefore[message.id] = std::exchange(dropped, {}) + found->leftOutBefore.value(message.id);
                continue;
            }
            dropped += found->leftOutBefore.take(message.id);
            if (const auto original = found->messages.constFind(message.id); original != found->messages.cend()) {
                dropped.append(*original);
                found->messages.erase(original);
            }
        }
        // A copy the merge did not take at all is no business of this.
        if (anyPresent && !dropped.isEmpty())
            found->leftOutBefore[QUuid()] = dropped + found->leftOutBefore.value(QUuid());
    }
    return originals;
}

} // namespace qelt::sessions
