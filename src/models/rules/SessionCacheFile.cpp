#include "models/rules/SessionCacheFile.h"

#include "foundation/Json.h"
#include "foundation/TextFormat.h"
#include "models/rules/PayloadCleaning.h"

#include <QLocale>

#include <cmath>
#include <cstring>

namespace qelt::sessioncache {

namespace {

// Whether any of the eight bytes in `word` must be escaped: a control
// character, '"' or '\\'. Long plain texts are then checked a word at a time.
bool wordNeedsEscape(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const auto hasZeroByte = [](quint64 v) { return (v - ones) & ~v & highs; };
    const quint64 quotes = word ^ (ones * '"');
    const quint64 backslashes = word ^ (ones * '\\');
    const quint64 controls = (word - ones * 0x20) & ~word & highs; // a byte below 0x20
    return hasZeroByte(quotes) | hasZeroByte(backslashes) | controls;
}

// JSON string escaping as QJsonDocument writes it: UTF-8, with quotes,
// backslashes and control characters escaped.
void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    const char *bytes = utf8.constData();
    const qsizetype size = utf8.size();
    qsizetype plainFrom = 0;
    qsizetype i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, bytes + i, sizeof word);
            if (!wordNeedsEscape(word)) {
                i += 8;
                continue;
            }
        }
        const auto c = uchar(bytes[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(bytes + plainFrom, i - plainFrom);
        plainFrom = ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 0xf];
        }
    }
    out.append(bytes + plainFrom, size - plainFrom);
    out += '"';
}

// An id needs no escaping: its bytes go in as they are.
void appendUuid(QByteArray &out, const QUuid &id)
{
    out += '"';
    out += json::uuidUtf8(id);
    out += '"';
}

void appendNumber(QByteArray &out, double value)
{
    // JSON has no NaN or infinity; 0 makes a reader sum the footers again.
    out += QByteArray::number(std::isfinite(value) ? value : 0.0, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QByteArray encodeSession(const ChatSession &session, const sessions::GatewayOriginals *originals)
{
    QByteArray out;
    out.reserve(256);
    appendSession(out, session, originals);
    return out;
}

void appendSession(QByteArray &out, const ChatSession &session, const sessions::GatewayOriginals *originals,
                   qsizetype *originalsBytes)
{
    // Keys in sorted order, as in every object of the file.
    out += '{';
    // Only when there are any: older files have none, and older readers skip
    // the key. Originals equal to their message are not stored twice.
    const auto inOrder = originals ? sessions::originalsToStore(session, sessions::originalsInOrder(session, *originals))
                                   : QList<std::pair<std::optional<QUuid>, APIChatMessage>>();
    const qsizetype originalsFrom = out.size();
    if (!inOrder.isEmpty()) {
        out += "\"gatewayOriginals\":[";
        for (qsizetype i = 0; i < inOrder.size(); ++i) {
            const auto &[id, message] = inOrder.at(i);
            out += i ? ",{\"content\":" : "{\"content\":";
            appendString(out, message.content);
            if (id) {
                out += ",\"id\":";
                appendUuid(out, *id);
            }
            out += ",\"role\":";
            appendString(out, message.role);
            out += '}';
        }
        out += "],";
    }
    if (originalsBytes)
        *originalsBytes = out.size() - originalsFrom;
    out += "\"id\":";
    appendUuid(out, session.id);
    if (std::isfinite(session.judgeSpendUsd) && session.judgeSpendUsd > 0) {
        out += ",\"judgeSpendUsd\":";
        appendNumber(out, session.judgeSpendUsd);
    }
    out += ",\"messages\":[";
    for (qsizetype i = 0; i < session.messages.size(); ++i) {
        const ChatMessage &message = session.messages.at(i);
        out += i ? ",{\"content\":" : "{\"content\":";
        appendString(out, message.content);
        out += ",\"id\":";
        appendUuid(out, message.id);
        out += ",\"role\":";
        appendString(out, ChatMessage::roleString(message.role));
        out += '}';
    }
    out += "],\"title\":";
    appendString(out, session.title);
    out += ",\"totalCostUsd\":";
    appendNumber(out, session.totalCostUsd);
    out += ",\"updatedAt\":";
    appendNumber(out, session.updatedAt);
    out += '}';
}

QList<QByteArrayView> encodePieces(const std::optional<QUuid> &selected, const QList<QByteArray> &encodedSessions,
                                   QByteArray &head, const QList<QUuid> &clearsPending)
{
    head = "{";
    if (!clearsPending.isEmpty()) {
        head += "\"clearedSessionIDs\":[";
        for (qsizetype i = 0; i < clearsPending.size(); ++i) {
            if (i)
                head += ',';
            appendUuid(head, clearsPending.at(i));
        }
        head += "],";
    }
    if (selected) {
        head += "\"selectedSessionID\":";
        appendUuid(head, *selected);
        head += ',';
    }
    head += "\"sessions\":[";
    QList<QByteArrayView> pieces;
    pieces.reserve(encodedSessions.size() * 2 + 2);
    pieces.append(head);
    for (qsizetype i = 0; i < encodedSessions.size(); ++i) {
        if (i)
            pieces.append(",");
        pieces.append(encodedSessions.at(i));
    }
    pieces.append("]}");
    return pieces;
}

QByteArray encode(const std::optional<QUuid> &selected, const QList<QByteArray> &encodedSessions)
{
    QByteArray head;
    const QList<QByteArrayView> pieces = encodePieces(selected, encodedSessions, head);
    qsizetype size = 0;
    for (const QByteArrayView piece : pieces)
        size += piece.size();
    QByteArray out;
    out.reserve(size);
    for (const QByteArrayView piece : pieces)
        out.append(piece);
    return out;
}

QByteArray encode(const std::optional<QUuid> &selected, const QList<ChatSession> &sessions)
{
    QList<QByteArray> encoded;
    encoded.reserve(sessions.size());
    for (const ChatSession &session : sessions)
        encoded.append(encodeSession(session));
    return encode(selected, encoded);
}

ChatSession cleanedForCache(ChatSession session)
{
    // Not de-duplicated: a repeated exchange the user sent is paid twice.
    for (ChatMessage &message : session.messages)
        message.content = payload::storageForm(message.content);
    session.recomputeTotalCost();
    return session;
}

QString sizeLabel(qint64 bytes)
{
    if (bytes >= 1048576)
        return text::fixed(double(bytes) / 1048576.0, 1) + QStringLiteral(" MB");
    if (bytes >= 1024)
        return text::fixed(double(bytes) / 1024.0, 0) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" B");
}

SessionCacheHealth healthFor(qint64 bytes)
{
    if (bytes >= kWarnFrom)
        return SessionCacheHealth::warn;
    if (bytes >= kOkFrom)
        return SessionCacheHealth::ok;
    return SessionCacheHealth::healthy;
}

} // namespace qelt::sessioncache
