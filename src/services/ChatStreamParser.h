#pragma once

#include "foundation/Result.h"
#include "services/wire/ChatWire.h"
#include "services/wire/StreamWire.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

class QJsonDocument;

namespace qelt {

// Turns the lines of a streamed chat reply (server-sent events) into calls of
// the two handlers and a closing StreamDoneEvent. Lines stay bytes until an
// event's payload is parsed, once, as JSON.
class ChatStreamParser
{
public:
    using TokenHandler = std::function<void(const QString &text)>;
    using MCPStatusHandler =
        std::function<void(const QString &server, const QString &tool, const QString &phase, const std::optional<QString> &note)>;

    // The most one event's data lines may hold together, as much as one line.
    static constexpr qsizetype kMaxEventBytes = 16 * 1024 * 1024;

    ChatStreamParser(const ChatRequest &request, TokenHandler onToken, MCPStatusHandler onMCPStatus,
                     qsizetype maxEventBytes = kMaxEventBytes);

    // One line without its line feed; fails with the message of an "error"
    // event, or when the event's data would pass the limit.
    Result<void> handleLine(QByteArrayView line);
    // At the end of the body: dispatches what is pending, then gives the last
    // "done" event, one made up from what is known, or the no-response error.
    Result<StreamDoneEvent> finish();

    bool hasFinalEvent() const { return m_final.has_value(); }
    // Memory held for the event being read; never more than the limit.
    qsizetype eventBufferBytes() const { return m_payload.capacity(); }
    const std::optional<StreamDoneEvent> &finalEvent() const { return m_final; }

private:
    // The event names acted on; "message" and every other name are ignored.
    enum class Event { ignored, token, mcpStatus, done, error };

    Result<void> flushEvent();
    Result<void> dispatch(Event event);
    void handleToken(const QJsonDocument &document);
    void handleMCPStatus(const QJsonDocument &document);
    void handleDone(const QJsonDocument &document);
    QString fallbackModel() const;
    QString fallbackSessionId() const;

    std::optional<QString> m_requestModel;
    std::optional<QString> m_requestSessionId;
    TokenHandler m_onToken;
    MCPStatusHandler m_onMCPStatus;

    qsizetype m_maxEventBytes;
    Event m_event = Event::ignored;
    QByteArray m_payload;  // the data lines so far, joined by line feeds, valid UTF-8
    int m_dataLines = 0;
    QByteArray m_scratch;  // a field whose blanks needed the careful trim
    std::optional<StreamDoneEvent> m_final;
    bool m_tokenSeen = false;
    std::optional<QString> m_lastTokenModel;
};

} // namespace qelt
