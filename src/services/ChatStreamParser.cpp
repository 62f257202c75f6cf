#include "services/ChatStreamParser.h"

#include "services/QELTAPIError.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

const QString kNoResponse = QStringLiteral("No response received from the model. Try sending again.");
static_assert(ChatStreamParser::kMaxEventBytes == 16 * 1024 * 1024, "the text below names the limit");
const QString kOverlongEvent = QStringLiteral("The gateway sent an event longer than 16 MiB; the reply was stopped.");

std::optional<QString> stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<qint64> integerMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    if (std::trunc(number) != number || std::abs(number) >= 9.2233720368547758e18)
        return std::nullopt;
    return qint64(number);
}

std::optional<double> numberMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

std::optional<bool> boolMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

QByteArrayView trimCarriageReturns(QByteArrayView line)
{
    while (line.startsWith('\r'))
        line = line.sliced(1);
    while (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool isAsciiBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// UTF-8 decoded as in the middle of a line: a leading byte-order mark stays
// a character, where QString::fromUtf8 would drop it.
QString decodeInLine(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// A field's value with blanks cut from both ends exactly as QString::trimmed
// cuts them, as valid UTF-8. ASCII edges are cut in place; a non-ASCII edge
// (maybe a Unicode space) or invalid UTF-8 goes the long way through QString.
QByteArrayView trimBlanks(QByteArrayView field, QByteArray &scratch)
{
    qsizetype start = 0;
    qsizetype end = field.size();
    while (start < end && isAsciiBlank(field[start]))
        ++start;
    while (end > start && isAsciiBlank(field[end - 1]))
        --end;
    const QByteArrayView inner = field.sliced(start, end - start);
    const bool asciiEdges = inner.isEmpty() || (uchar(inner.front()) < 0x80 && uchar(inner.back()) < 0x80);
    if (asciiEdges && inner.isValidUtf8())
        return inner;
    scratch = decodeInLine(field).trimmed().toUtf8();
    return scratch;
}

} // namespace

ChatStreamParser::ChatStreamParser(const ChatRequest &request, TokenHandler onToken, MCPStatusHandler onMCPStatus,
                                   qsizetype maxEventBytes)
    : m_requestModel(request.model)
    , m_requestSessionId(request.sessionId)
    , m_onToken(std::move(onToken))
    , m_onMCPStatus(std::move(onMCPStatus))
    , m_maxEventBytes(maxEventBytes)
{
}

Result<void> ChatStreamParser::handleLine(QByteArrayView rawLine)
{
    QByteArrayView line = trimCarriageReturns(rawLine);
    // A line is read as text, and text may open with a byte-order mark.
    if (line.startsWith("\xEF\xBB\xBF"))
        line = line.sliced(3);
    if (line.startsWith("event:")) {
        const QByteArrayView name = trimBlanks(line.sliced(6), m_scratch);
        if (name == "token")
            m_event = Event::token;
        else if (name == "mcp_status")
            m_event = Event::mcpStatus;
        else if (name == "done")
            m_event = Event::done;
        else if (name == "error")
            m_event = Event::error;
        else
            m_event = Event::ignored;
        return {};
    }
    if (line.startsWith("data:")) {
        const QByteArrayView value = trimBlanks(line.sliced(5), m_scratch);
        const qsizetype joined = m_payload.size() + (m_dataLines > 0 ? 1 : 0) + value.size();
        // Data lines without a blank line between them would grow one event without end.
        if (joined > m_maxEventBytes) {
            m_payload = QByteArray();
            m_dataLines = 0;
            m_event = Event::ignored;
            return QELTAPIError::refused(kOverlongEvent);
        }
        // Grown by hand: the array's own doubling would pass the limit.
        if (joined > m_payload.capacity())
            m_payload.reserve(std::min(m_maxEventBytes, std::max(joined, 2 * m_payload.size())));
        if (m_dataLines++ > 0)
            m_payload.append('\n');
        m_payload.append(value);
        return {};
    }
    if (line.isEmpty())
        return flushEvent();
    return {}; // comments, ids, retry fields
}

Result<StreamDoneEvent> ChatStreamParser::finish()
{
    if (auto flushed = flushEvent(); !flushed)
        return flushed.error();
    if (m_final)
        return *m_final;
    if (m_tokenSeen) {
        StreamDoneEvent summary;
        summary.sessionId = fallbackSessionId();
        summary.model = fallbackModel();
        summary.cached = false;
        return summary;
    }
    return QELTAPIError::stream(kNoResponse);
}

Result<void> ChatStreamParser::flushEvent()
{
    auto dispatched = dispatch(std::exchange(m_event, Event::ignored));
    // Emptied, not freed: the next event's data goes into the same buffer.
    m_payload.resize(0);
    m_dataLines = 0;
    return dispatched;
}

Result<void> ChatStreamParser::dispatch(Event event)
{
    if (m_payload.isEmpty() || event == Event::ignored)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(m_payload);
    switch (event) {
    case Event::token:
        handleToken(document);
        break;
    case Event::mcpStatus:
        handleMCPStatus(document);
        break;
    case Event::done:
        handleDone(document);
        break;
    case Event::error: {
        const auto message = document.isObject() ? stringMember(document.object(), QStringLiteral("error")) : std::nullopt;
        return QELTAPIError::stream(message.value_or(decodeInLine(m_payload)));
    }
    case Event::ignored:
        break;
    }
    return {};
}

void ChatStreamParser::handleToken(const QJsonDocument &document)
{
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    if (const auto token = StreamTokenEvent::fromObject(object)) {
        if (token->content.isEmpty())
            return;
        m_tokenSeen = true;
        if (token->model)
            m_lastTokenModel = token->model;
        if (m_onToken)
            m_onToken(token->content);
        return;
    }
    // Read what can be read of a token that does not fit the record.
    const auto content = stringMember(object, QStringLiteral("content"));
    if (!content || content->isEmpty())
        return;
    m_tokenSeen = true;
    if (m_onToken)
        m_onToken(*content);
}

void ChatStreamParser::handleMCPStatus(const QJsonDocument &document)
{
    if (!document.isObject() || !m_onMCPStatus)
        return;
    const QJsonObject object = document.object();
    m_onMCPStatus(stringMember(object, QStringLiteral("server")).value_or(QStringLiteral("MCP")),
                  stringMember(object, QStringLiteral("tool")).value_or(QStringLiteral("tool")),
                  stringMember(object, QStringLiteral("phase")).value_or(QStringLiteral("calling")),
                  stringMember(object, QStringLiteral("note")));
}

void ChatStreamParser::handleDone(const QJsonDocument &document)
{
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    if (auto done = json::decodeAs<StreamDoneEvent>(QJsonValue(object))) {
        m_final = std::move(*done);
        return;
    }
    StreamDoneEvent done;
    done.sessionId = stringMember(object, QStringLiteral("session_id")).value_or(fallbackSessionId());
    done.model = stringMember(object, QStringLiteral("model")).value_or(fallbackModel());
    done.routeCategory = stringMember(object, QStringLiteral("route_category"));
    done.inputTokens = integerMember(object, QStringLiteral("input_tokens"));
    done.outputTokens = integerMember(object, QStringLiteral("output_tokens"));
    done.costUsd = numberMember(object, QStringLiteral("cost_usd"));
    done.cached = boolMember(object, QStringLiteral("cached"));
    done.latencyMs = integerMember(object, QStringLiteral("latency_ms"));
    done.preferenceReason = stringMember(object, QStringLiteral("preference_reason"));
    m_final = std::move(done);
}

QString ChatStreamParser::fallbackModel() const
{
    if (m_lastTokenModel)
        return *m_lastTokenModel;
    return m_requestModel.value_or(QStringLiteral("unknown"));
}

QString ChatStreamParser::fallbackSessionId() const
{
    return m_requestSessionId.value_or(QString());
}

} // namespace qelt
