#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpServer;

namespace qelt::test {

class GatewayConnection;

// An HTTP/1.1 server on 127.0.0.1 that plays a remote peer (the LLM gateway,
// a key exchange, a release feed) inside a test. Everything runs on the
// calling thread's event loop, so a QNetworkAccessManager in the same thread
// can talk to it; wait with QSignalSpy or QTRY_* while it works.
class FakeGateway : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // One request as it arrived on the wire.
    struct Request
    {
        QByteArray method;
        QByteArray path;     // without the query, still percent-encoded as received
        QByteArray rawQuery; // after '?', exactly as received; empty if none
        bool hasQuery = false;
        Headers headers;     // in arrival order, names as sent
        QByteArray body;     // decoded if it came chunked
        QByteArray rawTarget;
        QByteArray version;   // "HTTP/1.1"
        int connectionId = 0; // equal ids: same TCP connection

        // Case-insensitive; the first match, or empty if missing.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        QUrlQuery query() const;
        // The body parsed as JSON; Undefined if it is not valid JSON.
        QJsonValue json() const;
    };

    // One slice of a streamed answer, written raw after a pause.
    struct Chunk
    {
        QByteArray bytes;
        int delayMsBefore = 0;
    };

    // What to do with one request. Build it with the static helpers or fill
    // it in directly.
    struct Answer
    {
        enum class Kind {
            Plain,              // status line, headers, Content-Length, body
            Stream,             // status line, headers, then chunks, no length
            CloseWithoutAnswer, // close the connection, send nothing
            NeverAnswer,        // keep the connection open, send nothing
        };
        Kind kind = Kind::Plain;
        int status = 200;
        Headers headers; // added to the defaults; Content-Type or Content-Length here wins
        QByteArray body;
        QList<Chunk> chunks;
        bool closeAfter = false;    // Plain: close once written
        bool keepOpenAfter = false; // Stream: stay open after the last chunk

        static Answer plain(int status, const QByteArray &body,
                            const QByteArray &contentType = "application/json",
                            const Headers &extraHeaders = {});
        static Answer json(int status, const QJsonValue &json,
                           const Headers &extraHeaders = {});
        static Answer redirect(int status, const QByteArray &location);
        // Default Content-Type text/event-stream; the connection closes after
        // the last chunk unless keepOpenAfter.
        static Answer stream(int status, const QList<Chunk> &chunks,
                             const Headers &extraHeaders = {}, bool keepOpenAfter = false);
        static Answer closeWithoutAnswer();
        static Answer neverAnswer();
    };

    // A handle for answering one request. It may be copied and kept to answer
    // later; until it answers, later requests on the same connection wait.
    // A handler that returns without answering leaves the request waiting.
    class Responder
    {
    public:
        Responder() = default; // empty: answers go nowhere until assigned
        void answer(const Answer &answer);
        void send(int status, const QByteArray &body = {},
                  const QByteArray &contentType = "application/json",
                  const Headers &extraHeaders = {});
        void sendJson(int status, const QJsonValue &json, const Headers &extraHeaders = {});
        void redirect(int status, const QByteArray &location);
        void stream(int status, const QList<Chunk> &chunks, const Headers &extraHeaders = {},
                    bool keepOpenAfter = false);
        // QNetworkAccessManager may resend the request before it reports the
        // error, so the gateway can record it more than once.
        void closeWithoutAnswer();
        void neverAnswer();

        bool hasAnswered() const;
        // False once the client or the gateway closed the connection.
        bool isConnectionOpen() const;

    private:
        friend class GatewayConnection;
        struct State;
        explicit Responder(std::shared_ptr<State> state);
        std::shared_ptr<State> m_state;
    };

    using Handler = std::function<void(const Request &, Responder &)>;

    explicit FakeGateway(QObject *parent = nullptr);
    ~FakeGateway() override;
    FakeGateway(const FakeGateway &) = delete;
    FakeGateway &operator=(const FakeGateway &) = delete;

    bool isListening() const;
    quint16 port() const;
    QString baseUrl() const;                      // "http://127.0.0.1:<port>"
    QUrl url(const QString &pathAndQuery) const;  // keeps percent-encoding as given

    // Routes match method and path (without query) exactly; registering the
    // same route again replaces the handler.
    void on(const QByteArray &method, const QByteArray &path, Handler handler);
    void answer(const QByteArray &method, const QByteArray &path, const Answer &answer);
    void reply(const QByteArray &method, const QByteArray &path, int status,
               const QByteArray &body, const QByteArray &contentType = "application/json");
    void replyJson(const QByteArray &method, const QByteArray &path, int status,
                   const QJsonValue &json);
    // Unmatched requests; by default 404 {"detail":"Not Found"}.
    void setFallback(Handler handler);

    const QList<Request> &requests() const;
    Request lastRequest() const; // empty Request if none
    int requestCount() const;
    void clearRequests();

    int openConnectionCount() const;
    int totalConnectionCount() const; // accepted since construction
    qint64 receivedByteCount() const; // raw bytes read from all clients
    void closeAllConnections();

    // "event: <event>\ndata: <data>\n\n"; each line of data gets its own
    // "data:" line, and an empty event leaves out the "event:" line.
    static QByteArray sse(const QByteArray &event, const QByteArray &data);
    // Splits bytes into chunks of at most size bytes, each after delayMsBefore.
    static QList<Chunk> splitEvery(const QByteArray &bytes, int size, int delayMsBefore = 0);
    // Splits bytes at the given offsets (ascending), each after delayMsBefore.
    static QList<Chunk> splitAt(const QByteArray &bytes, const QList<int> &offsets,
                                int delayMsBefore = 0);

signals:
    // Emitted once a request is complete and recorded, before it is answered.
    void requestReceived(int index);
    void connectionOpened(int connectionId);
    void connectionClosed(int connectionId);

private:
    friend class GatewayConnection;
    void acceptConnections();
    void record(const Request &request);
    void dispatch(const Request &request, Responder &responder);
    void forget(GatewayConnection *connection);

    struct Route
    {
        QByteArray method;
        QByteArray path;
        Handler handler;
    };

    QTcpServer *m_server = nullptr;
    QList<Route> m_routes;
    Handler m_fallback;
    QList<Request> m_requests;
    QList<GatewayConnection *> m_connections;
    int m_nextConnectionId = 1;
    int m_totalConnections = 0;
    qint64 m_receivedBytes = 0;
    bool m_destroying = false;
};

} // namespace qelt::test
