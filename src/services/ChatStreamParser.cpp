#include "services/ChatStreamParser.h"

#include "services/QELTAPIError.h"

#include <QJsonDocument>

#include <cmath>

namespace qelt {

namespace {

const QString kNoResponse = QStringLiteral("No response received from the model. Try sending again.");

// Only an object or an array parses; anything else reads as nothing.
std::optional<QJsonObject> jsonObject(const QString &payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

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

QByteArray trimCarriageReturns(QByteArray line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && line[start] == '\r')
        ++start;
    while (end > start && line[end - 1] == '\r')
        --end;
    return line.mid(start, end - start);
}

} // namespace

ChatStreamParser::ChatStreamParser(const ChatRequest &request, TokenHandler onToken, MCPStatusHandler onMCPStatus)
    : m_requestModel(request.model)
    , m_requestSessionId(request.sessionId)
    , m_onToken(std::move(onToken))
    , m_onMCPStatus(std::move(onMCPStatus))
{
}

void ChatStreamParser::feed(const QByteArray &bytes)
{
    // Drop consumed lines before growing, so the buffer stays as small as the
    // unread part.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QByteArray> ChatStreamParser::takeLine()
{
    const qsizetype end = m_buffer.indexOf('\n', std::max(m_start, m_scanned));
    if (end < 0) {
        m_scanned = m_buffer.size();
        return std::nullopt;
    }
    QByteArray line = m_buffer.mid(m_start, end - m_start);
    m_start = end + 1;
    m_scanned = m_start;
    return line;
}

std::optional<QByteArray> ChatStreamParser::takeRemainder()
{
    if (m_start >= m_buffer.size())
        return std::nullopt;
    QByteArray rest = m_buffer.mid(m_start);
    m_buffer.clear();
    m_start = m_scanned = 0;
    return rest;
}

Result<void> ChatStreamParser::handleLine(const QByteArray &rawLine)
{
    const QString line = QString::fromUtf8(trimCarriageReturns(rawLine));
    if (line.startsWith(u"event:")) {
        m_eventName = line.mid(6).trimmed();
        return {};
    }
    if (line.startsWith(u"data:")) {
        m_dataLines.append(line.mid(5).trimmed());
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
    const QString payload = m_dataLines.join(u'\n');
    m_dataLines.clear();
    const QString name = std::exchange(m_eventName, QStringLiteral("message"));
    if (payload.isEmpty())
        return {};

    if (name == u"token") {
        handleToken(payload);
    } else if (name == u"mcp_status") {
        handleMCPStatus(payload);
    } else if (name == u"done") {
        handleDone(payload);
    } else if (name == u"error") {
        const auto object = jsonObject(payload);
        const auto message = object ? stringMember(*object, u"error"_qs) : std::nullopt;
        return QELTAPIError::stream(message.value_or(payload));
    }
    return {};
}

void ChatStreamParser::handleToken(const QString &payload)
{
    if (const auto token = json::decodeAs<StreamTokenEvent>(payload.toUtf8())) {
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
    const auto object = jsonObject(payload);
    const auto content = object ? stringMember(*object, u"content"_qs) : std::nullopt;
    if (!content || content->isEmpty())
        return;
    m_tokenSeen = true;
    if (m_onToken)
        m_onToken(*content);
}

void ChatStreamParser::handleMCPStatus(const QString &payload)
{
    const auto object = jsonObject(payload);
    if (!object || !m_onMCPStatus)
        return;
    m_onMCPStatus(stringMember(*object, u"server"_qs).value_or(u"MCP"_qs),
                  stringMember(*object, u"tool"_qs).value_or(u"tool"_qs),
                  stringMember(*object, u"phase"_qs).value_or(u"calling"_qs),
                  stringMember(*object, u"note"_qs));
}

void ChatStreamParser::handleDone(const QString &payload)
{
    if (auto done = json::decodeAs<StreamDoneEvent>(payload.toUtf8())) {
        m_final = std::move(*done);
        return;
    }
    const auto object = jsonObject(payload);
    if (!object)
        return;
    StreamDoneEvent done;
    done.sessionId = stringMember(*object, u"session_id"_qs).value_or(fallbackSessionId());
    done.model = stringMember(*object, u"model"_qs).value_or(fallbackModel());
    done.routeCategory = stringMember(*object, u"route_category"_qs);
    done.inputTokens = integerMember(*object, u"input_tokens"_qs);
    done.outputTokens = integerMember(*object, u"output_tokens"_qs);
    done.costUsd = numberMember(*object, u"cost_usd"_qs);
    done.cached = boolMember(*object, u"cached"_qs);
    done.latencyMs = integerMember(*object, u"latency_ms"_qs);
    done.preferenceReason = stringMember(*object, u"preference_reason"_qs);
    m_final = std::move(done);
}

QString ChatStreamParser::fallbackModel() const
{
    if (m_lastTokenModel)
        return *m_lastTokenModel;
    return m_requestModel.value_or(u"unknown"_qs);
}

QString ChatStreamParser::fallbackSessionId() const
{
    return m_requestSessionId.value_or(QString());
}

} // namespace qelt
