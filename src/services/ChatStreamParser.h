#pragma once

#include "foundation/Result.h"
#include "services/wire/ChatWire.h"
#include "services/wire/StreamWire.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <optional>

namespace qelt {

// Turns the bytes of a streamed chat reply (server-sent events) into calls of
// the two handlers and a closing StreamDoneEvent. Bytes are split into lines
// before they are decoded, so a character split across reads arrives whole.
class ChatStreamParser
{
public:
    using TokenHandler = std::function<void(const QString &text)>;
    using MCPStatusHandler =
        std::function<void(const QString &server, const QString &tool, const QString &phase, const std::optional<QString> &note)>;

    ChatStreamParser(const ChatRequest &request, TokenHandler onToken, MCPStatusHandler onMCPStatus);

    void feed(const QByteArray &bytes);
    // The next complete line (without its line feed), if one has arrived.
    std::optional<QByteArray> takeLine();
    // What is left after the body ended without a final line feed.
    std::optional<QByteArray> takeRemainder();

    // One line; fails only with the message of an "error" event.
    Result<void> handleLine(const QByteArray &line);
    // At the end of the body: dispatches what is pending, then gives the last
    // "done" event, one made up from what is known, or the no-response error.
    Result<StreamDoneEvent> finish();

    bool hasFinalEvent() const { return m_final.has_value(); }
    const std::optional<StreamDoneEvent> &finalEvent() const { return m_final; }

private:
    Result<void> flushEvent();
    void handleToken(const QString &payload);
    void handleMCPStatus(const QString &payload);
    void handleDone(const QString &payload);
    QString fallbackModel() const;
    QString fallbackSessionId() const;

    std::optional<QString> m_requestModel;
    std::optional<QString> m_requestSessionId;
    TokenHandler m_onToken;
    MCPStatusHandler m_onMCPStatus;

    QByteArray m_buffer;
    qsizetype m_start = 0;   // first unread byte of m_buffer
    qsizetype m_scanned = 0; // m_buffer[m_start, m_scanned) holds no line feed
    QString m_eventName = QStringLiteral("message");
    QStringList m_dataLines;
    std::optional<StreamDoneEvent> m_final;
    bool m_tokenSeen = false;
    std::optional<QString> m_lastTokenModel;
};

} // namespace qelt
