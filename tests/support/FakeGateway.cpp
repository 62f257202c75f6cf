#include "support/FakeGateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

namespace qelt::test {

namespace {

using Request = FakeGateway::Request;
using Answer = FakeGateway::Answer;
using Headers = FakeGateway::Headers;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
    }
}

bool hasHeaderIn(const Headers &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray statusAndHeaders(int status, const Headers &headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

// QJsonDocument only holds objects and arrays, so a bare value goes through
// a one-element array.
QByteArray compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

enum class Parse { Incomplete, Complete, Malformed };

// Far above any test body; keeps size arithmetic away from overflow.
constexpr qlonglong kMaxBodySize = qlonglong(1) << 30;

// Reads one line ending in LF from data at *pos; a CR before the LF is dropped.
bool readLine(const QByteArray &data, qsizetype *pos, QByteArray *line)
{
    const qsizetype end = data.indexOf('\n', *pos);
    if (end < 0)
        return false;
    *line = data.mid(*pos, end - *pos);
    if (line->endsWith('\r'))
        line->chop(1);
    *pos = end + 1;
    return true;
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c <= ' ' || c >= 127 || c == ':')
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

struct FakeGateway::Responder::State
{
    QPointer<GatewayConnection> connection;
    bool answered = false;
};

// One accepted TCP connection: parses requests as bytes arrive, answers them
// strictly in order, and plays streamed answers from its own timer so that
// deleting it stops everything.
class GatewayConnection : public QObject
{
public:
    GatewayConnection(FakeGateway *gateway, QTcpSocket *socket, int id)
        : QObject(gateway), m_gateway(gateway), m_socket(socket), m_id(id)
    {
        m_socket->setParent(this);
        m_streamTimer.setSingleShot(true);
        connect(&m_streamTimer, &QTimer::timeout, this, &GatewayConnection::writeNextChunk);
        connect(m_socket, &QTcpSocket::readyRead, this, &GatewayConnection::readAvailable);
        connect(m_socket, &QTcpSocket::disconnected, this, &GatewayConnection::markClosed);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                markClosed();
        });
        if (m_socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &GatewayConnection::readAvailable);
    }

    ~GatewayConnection() override { shutDownQuietly(); }

    int id() const { return m_id; }
    bool isClosed() const { return m_closed; }

    // For the gateway's destructor: no signals back into a dying gateway.
    void shutDownQuietly()
    {
        m_streamTimer.stop();
        if (m_closed)
            return;
        m_closed = true;
        m_socket->disconnect(this);
        m_socket->abort();
    }

    void closeGracefully()
    {
        m_streamTimer.stop();
        m_done = true;
        if (!m_closed)
            m_socket->disconnectFromHost();
    }

    void perform(const Answer &answer)
    {
        if (m_closed)
            return;
        switch (answer.kind) {
        case Answer::Kind::Plain:
            writePlain(answer);
            break;
        case Answer::Kind::Stream:
            startStream(answer);
            break;
        case Answer::Kind::CloseWithoutAnswer:
            closeGracefully();
            break;
        case Answer::Kind::NeverAnswer:
            m_done = true;
            break;
        }
    }

private:
    void readAvailable()
    {
        if (m_closed)
            return;
        const QByteArray data = m_socket->readAll();
        m_gateway->m_receivedBytes += data.size();
        m_buffer += data;

        while (!m_closed && !m_malformed) {
            Request request;
            qsizetype consumed = 0;
            const Parse result = parseOne(&request, &consumed);
            if (result == Parse::Incomplete)
                break;
            if (result == Parse::Malformed) {
                rejectMalformed();
                break;
            }
            m_buffer.remove(0, consumed);
            m_sentContinue = false;
            request.connectionId = m_id;
            m_pending.append(request);
            m_gateway->record(request);
        }
        processQueue();
    }

    void processQueue()
    {
        if (m_inQueue)
            return;
        m_inQueue = true;
        while (!m_closed && !m_done && !m_busy && !m_pending.isEmpty()) {
            const Request request = m_pending.takeFirst();
            m_busy = true;
            m_currentIsHead = request.method == "HEAD";
            const QByteArray connection = request.header("Connection").toLower();
            m_currentWantsClose = connection.contains("close")
                                  || (request.version == "HTTP/1.0" && !connection.contains("keep-alive"));
            m_current = std::make_shared<FakeGateway::Responder::State>();
            m_current->connection = this;
            FakeGateway::Responder responder(m_current);
            m_gateway->dispatch(request, responder);
        }
        m_inQueue = false;
    }

    // Parses the request at the front of the buffer without consuming it.
    Parse parseOne(Request *request, qsizetype *consumed)
    {
        qsizetype pos = 0;
        QByteArray line;
        // Stray empty lines between requests are tolerated.
        do {
            if (!readLine(m_buffer, &pos, &line))
                return Parse::Incomplete;
        } while (line.isEmpty());

        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()
            || !parts[2].startsWith("HTTP/1."))
            return Parse::Malformed;
        request->method = parts[0];
        request->rawTarget = parts[1];
        request->version = parts[2];

        QByteArray target = request->rawTarget;
        // Absolute form, as a proxy would receive it.
        if (const qsizetype scheme = target.indexOf("://"); scheme > 0 && !target.startsWith('/')) {
            const qsizetype slash = target.indexOf('/', scheme + 3);
            target = slash < 0 ? QByteArray("/") : target.mid(slash);
        }
        if (const qsizetype question = target.indexOf('?'); question >= 0) {
            request->path = target.left(question);
            request->rawQuery = target.mid(question + 1);
            request->hasQuery = true;
        } else {
            request->path = target;
        }

        for (;;) {
            if (!readLine(m_buffer, &pos, &line))
                return Parse::Incomplete;
            if (line.isEmpty())
                break;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(line.left(colon)))
                return Parse::Malformed;
            request->headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }

        const Parse body = request->header("Transfer-Encoding").toLower().contains("chunked")
                               ? parseChunkedBody(request, &pos)
                               : parseSizedBody(request, &pos);
        if (body == Parse::Incomplete && !m_sentContinue && !m_busy
            && m_pending.isEmpty()
            && request->header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
            m_sentContinue = true;
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (body != Parse::Complete)
            return body;
        *consumed = pos;
        return Parse::Complete;
    }

    Parse parseSizedBody(Request *request, qsizetype *pos)
    {
        const QByteArray lengthText = request->header("Content-Length");
        if (lengthText.isEmpty())
            return Parse::Complete;
        bool ok = false;
        const qlonglong length = lengthText.toLongLong(&ok);
        if (!ok || length < 0 || length > kMaxBodySize)
            return Parse::Malformed;
        if (m_buffer.size() - *pos < length)
            return Parse::Incomplete;
        request->body = m_buffer.mid(*pos, length);
        *pos += length;
        return Parse::Complete;
    }

    Parse parseChunkedBody(Request *request, qsizetype *pos)
    {
        qsizetype at = *pos;
        QByteArray body;
        QByteArray line;
        for (;;) {
            if (!readLine(m_buffer, &at, &line))
                return Parse::Incomplete;
            const qsizetype extension = line.indexOf(';');
            const QByteArray sizeText = (extension < 0 ? line : line.left(extension)).trimmed();
            bool ok = false;
            const qlonglong size = sizeText.toLongLong(&ok, 16);
            if (!ok || size < 0 || size > kMaxBodySize - body.size())
                return Parse::Malformed;
            if (size == 0)
                break;
            if (m_buffer.size() - at < size + 1)
                return Parse::Incomplete;
            body += m_buffer.mid(at, size);
            at += size;
            if (!readLine(m_buffer, &at, &line))
                return Parse::Incomplete;
            if (!line.isEmpty())
                return Parse::Malformed;
        }
        // Trailer fields are read and dropped.
        do {
            if (!readLine(m_buffer, &at, &line))
                return Parse::Incomplete;
        } while (!line.isEmpty());
        request->body = body;
        *pos = at;
        return Parse::Complete;
    }

    void rejectMalformed()
    {
        qWarning("FakeGateway: malformed request on connection %d", m_id);
        m_malformed = true;
        m_buffer.clear();
        if (!m_busy && !m_done && m_pending.isEmpty()) {
            const QByteArray body = "{\"detail\":\"Bad Request\"}";
            m_socket->write(statusAndHeaders(400, {{"Content-Type", "application/json"},
                                                   {"Content-Length", QByteArray::number(body.size())},
                                                   {"Connection", "close"}})
                            + body);
        }
        closeGracefully();
    }

    void finishAnswer(bool close)
    {
        if (m_current)
            m_current->answered = true;
        m_current.reset();
        if (close) {
            closeGracefully();
            return;
        }
        m_busy = false;
        processQueue();
    }

    void writePlain(const Answer &answer)
    {
        const bool close = answer.closeAfter || m_currentWantsClose;
        const bool bodyless = answer.status == 204 || answer.status == 304
                              || (answer.status >= 100 && answer.status < 200);
        Headers headers = answer.headers;
        if (!bodyless && !hasHeaderIn(headers, "Content-Length"))
            headers.emplaceFront("Content-Length", QByteArray::number(answer.body.size()));
        headers.emplaceBack("Connection", close ? "close" : "keep-alive");
        QByteArray bytes = statusAndHeaders(answer.status, headers);
        if (!bodyless && !m_currentIsHead)
            bytes += answer.body;
        m_socket->write(bytes);
        m_socket->flush();
        finishAnswer(close);
    }

    void startStream(const Answer &answer)
    {
        Headers headers = answer.headers;
        if (!hasHeaderIn(headers, "Content-Type"))
            headers.emplaceFront("Content-Type", "text/event-stream");
        if (!hasHeaderIn(headers, "Cache-Control"))
            headers.emplaceBack("Cache-Control", "no-cache");
        headers.emplaceBack("Connection", "close");
        m_socket->write(statusAndHeaders(answer.status, headers));
        m_socket->flush();
        if (m_current)
            m_current->answered = true;
        m_current.reset();
        // The body runs until the connection ends, so nothing may follow it.
        m_done = true;
        m_chunks = answer.chunks;
        m_nextChunk = 0;
        m_keepOpenAfter = answer.keepOpenAfter;
        scheduleNextChunk();
    }

    void scheduleNextChunk()
    {
        if (m_nextChunk < m_chunks.size()) {
            m_streamTimer.start(qMax(0, m_chunks[m_nextChunk].delayMsBefore));
            return;
        }
        if (!m_keepOpenAfter)
            closeGracefully();
    }

    void writeNextChunk()
    {
        if (m_closed || m_nextChunk >= m_chunks.size())
            return;
        m_socket->write(m_chunks[m_nextChunk++].bytes);
        m_socket->flush();
        scheduleNextChunk();
    }

    void markClosed()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_streamTimer.stop();
        m_gateway->forget(this);
        // Deferred: this may run inside the socket's own signal.
        deleteLater();
    }

    FakeGateway *m_gateway;
    QTcpSocket *m_socket;
    QTimer m_streamTimer;
    const int m_id;
    QByteArray m_buffer;
    QList<Request> m_pending;
    std::shared_ptr<FakeGateway::Responder::State> m_current;
    QList<FakeGateway::Chunk> m_chunks;
    qsizetype m_nextChunk = 0;
    bool m_keepOpenAfter = false;
    bool m_busy = false;     // a request is waiting for its answer
    bool m_done = false;     // nothing more will be answered here
    bool m_closed = false;
    bool m_inQueue = false;
    bool m_malformed = false;
    bool m_sentContinue = false;
    bool m_currentIsHead = false;
    bool m_currentWantsClose = false;
};

// ---------------------------------------------------------------------------

QByteArray FakeGateway::Request::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool FakeGateway::Request::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

QUrlQuery FakeGateway::Request::query() const
{
    return QUrlQuery(QString::fromUtf8(rawQuery));
}

QJsonValue FakeGateway::Request::json() const
{
    // Wrapping in an array lets bare values parse too.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return document.array().first();
}

FakeGateway::Answer FakeGateway::Answer::plain(int status, const QByteArray &body,
                                               const QByteArray &contentType,
                                               const Headers &extraHeaders)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    if (!contentType.isEmpty() && !hasHeaderIn(extraHeaders, "Content-Type"))
        answer.headers.emplaceBack("Content-Type", contentType);
    answer.headers += extraHeaders;
    return answer;
}

FakeGateway::Answer FakeGateway::Answer::json(int status, const QJsonValue &json,
                                              const Headers &extraHeaders)
{
    return plain(status, compactJson(json), "application/json", extraHeaders);
}

FakeGateway::Answer FakeGateway::Answer::redirect(int status, const QByteArray &location)
{
    return plain(status, {}, {}, {{"Location", location}});
}

FakeGateway::Answer FakeGateway::Answer::stream(int status, const QList<Chunk> &chunks,
                                                const Headers &extraHeaders, bool keepOpenAfter)
{
    Answer answer;
    answer.kind = Kind::Stream;
    answer.status = status;
    answer.headers = extraHeaders;
    answer.chunks = chunks;
    answer.keepOpenAfter = keepOpenAfter;
    return answer;
}

FakeGateway::Answer FakeGateway::Answer::closeWithoutAnswer()
{
    Answer answer;
    answer.kind = Kind::CloseWithoutAnswer;
    return answer;
}

FakeGateway::Answer FakeGateway::Answer::neverAnswer()
{
    Answer answer;
    answer.kind = Kind::NeverAnswer;
    return answer;
}

// ---------------------------------------------------------------------------

FakeGateway::Responder::Responder(std::shared_ptr<State> state) : m_state(std::move(state)) {}

void FakeGateway::Responder::answer(const Answer &answer)
{
    if (!m_state)
        return;
    if (m_state->answered) {
        qWarning("FakeGateway: a request was answered twice; the second answer is dropped");
        return;
    }
    m_state->answered = true;
    if (GatewayConnection *connection = m_state->connection)
        connection->perform(answer);
}

void FakeGateway::Responder::send(int status, const QByteArray &body,
                                  const QByteArray &contentType, const Headers &extraHeaders)
{
    answer(Answer::plain(status, body, contentType, extraHeaders));
}

void FakeGateway::Responder::sendJson(int status, const QJsonValue &json,
                                      const Headers &extraHeaders)
{
    answer(Answer::json(status, json, extraHeaders));
}

void FakeGateway::Responder::redirect(int status, const QByteArray &location)
{
    answer(Answer::redirect(status, location));
}

void FakeGateway::Responder::stream(int status, const QList<Chunk> &chunks,
                                    const Headers &extraHeaders, bool keepOpenAfter)
{
    answer(Answer::stream(status, chunks, extraHeaders, keepOpenAfter));
}

void FakeGateway::Responder::closeWithoutAnswer()
{
    answer(Answer::closeWithoutAnswer());
}

void FakeGateway::Responder::neverAnswer()
{
    answer(Answer::neverAnswer());
}

bool FakeGateway::Responder::hasAnswered() const
{
    return m_state && m_state->answered;
}

bool FakeGateway::Responder::isConnectionOpen() const
{
    return m_state && m_state->connection && !m_state->connection->isClosed();
}

// ---------------------------------------------------------------------------

FakeGateway::FakeGateway(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeGateway::acceptConnections);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qWarning("FakeGateway: cannot listen: %s", qPrintable(m_server->errorString()));
}

FakeGateway::~FakeGateway()
{
    m_destroying = true;
    m_server->close();
    const QList<GatewayConnection *> connections = m_connections;
    m_connections.clear();
    qDeleteAll(connections);
}

bool FakeGateway::isListening() const
{
    return m_server->isListening();
}

quint16 FakeGateway::port() const
{
    return m_server->serverPort();
}

QString FakeGateway::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl FakeGateway::url(const QString &pathAndQuery) const
{
    return QUrl::fromEncoded((baseUrl() + pathAndQuery).toUtf8());
}

void FakeGateway::on(const QByteArray &method, const QByteArray &path, Handler handler)
{
    for (Route &route : m_routes) {
        if (route.method == method && route.path == path) {
            route.handler = std::move(handler);
            return;
        }
    }
    m_routes.append({method, path, std::move(handler)});
}

void FakeGateway::answer(const QByteArray &method, const QByteArray &path, const Answer &answer)
{
    on(method, path, [answer](const Request &, Responder &responder) { responder.answer(answer); });
}

void FakeGateway::reply(const QByteArray &method, const QByteArray &path, int status,
                        const QByteArray &body, const QByteArray &contentType)
{
    answer(method, path, Answer::plain(status, body, contentType));
}

void FakeGateway::replyJson(const QByteArray &method, const QByteArray &path, int status,
                            const QJsonValue &json)
{
    answer(method, path, Answer::json(status, json));
}

void FakeGateway::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

const QList<FakeGateway::Request> &FakeGateway::requests() const
{
    return m_requests;
}

FakeGateway::Request FakeGateway::lastRequest() const
{
    return m_requests.isEmpty() ? Request{} : m_requests.last();
}

int FakeGateway::requestCount() const
{
    return int(m_requests.size());
}

void FakeGateway::clearRequests()
{
    m_requests.clear();
}

int FakeGateway::openConnectionCount() const
{
    return int(m_connections.size());
}

int FakeGateway::totalConnectionCount() const
{
    return m_totalConnections;
}

qint64 FakeGateway::receivedByteCount() const
{
    return m_receivedBytes;
}

void FakeGateway::closeAllConnections()
{
    // Closing may report back synchronously and shrink the list.
    const QList<GatewayConnection *> connections = m_connections;
    for (GatewayConnection *connection : connections)
        connection->closeGracefully();
}

QByteArray FakeGateway::sse(const QByteArray &event, const QByteArray &data)
{
    QByteArray out;
    if (!event.isEmpty())
        out += "event: " + event + '\n';
    for (const QByteArray &line : data.split('\n'))
        out += "data: " + line + '\n';
    out += '\n';
    return out;
}

QList<FakeGateway::Chunk> FakeGateway::splitEvery(const QByteArray &bytes, int size,
                                                  int delayMsBefore)
{
    QList<Chunk> chunks;
    const qsizetype step = qMax(1, size);
    for (qsizetype at = 0; at < bytes.size(); at += step)
        chunks.append({bytes.mid(at, step), delayMsBefore});
    return chunks;
}

QList<FakeGateway::Chunk> FakeGateway::splitAt(const QByteArray &bytes, const QList<int> &offsets,
                                               int delayMsBefore)
{
    QList<Chunk> chunks;
    qsizetype from = 0;
    for (const int offset : offsets) {
        const qsizetype to = qBound<qsizetype>(from, offset, bytes.size());
        chunks.append({bytes.mid(from, to - from), delayMsBefore});
        from = to;
    }
    chunks.append({bytes.mid(from), delayMsBefore});
    return chunks;
}

void FakeGateway::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new GatewayConnection(this, socket, m_nextConnectionId++);
        m_connections.append(connection);
        ++m_totalConnections;
        emit connectionOpened(connection->id());
    }
}

void FakeGateway::record(const Request &request)
{
    m_requests.append(request);
    emit requestReceived(int(m_requests.size()) - 1);
}

void FakeGateway::dispatch(const Request &request, Responder &responder)
{
    // A copy, so a handler may re-register its own route while it runs.
    Handler handler = m_fallback;
    for (const Route &route : std::as_const(m_routes)) {
        if (route.method == request.method && route.path == request.path) {
            handler = route.handler;
            break;
        }
    }
    if (handler)
        handler(request, responder);
    else
        responder.sendJson(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not Found")}});
}

void FakeGateway::forget(GatewayConnection *connection)
{
    if (m_destroying)
        return;
    if (m_connections.removeOne(connection))
        emit connectionClosed(connection->id());
}

} // namespace qelt::test
