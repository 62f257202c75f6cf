// Plays a gateway or an MCP server as a real child process in tests.
//
// It appends one JSON line {"pid", "argv", "cwd", "env"} to the file named by
// QELT_STANDIN_RECORD, then exits with QELT_STANDIN_EXIT when that is set.
// Otherwise it serves HTTP on 127.0.0.1 and answers each path with the status
// from QELT_STANDIN_ROUTES ("/health=200,/v1/store/stats=404"; others 404)
// and the body "{}", appending "METHOD PATH" to the file named by
// QELT_STANDIN_REQUESTS. QELT_STANDIN_BODIES ("/health=/tmp/health.json,…")
// gives a path the contents of a file as its body instead (status 200 unless
// the routes say otherwise), and QELT_STANDIN_CHAT_STREAM names a file of
// server-sent events that POST /v1/chat/stream streams, one event (a block
// ending in a blank line) every 40 ms, so a client can play a whole chat. Its
// port is the argument after "--port", else the "port" of the file after
// "--config", else QELT_PORT. With QELT_STANDIN_SHARE_PORT it listens with
// SO_REUSEPORT, so it can take a port the test holds reserved
// (tests/support/ReservedPort.h). It exits with 2 when it cannot listen, and
// dies with the process that started it.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <csignal>
#include <unistd.h>

namespace {

void appendTo(const QString &path, const QByteArray &line)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line + '\n');
}

QByteArray recordOf(int argc, char **argv)
{
    QJsonArray arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QJsonObject environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    const QJsonObject record{
        {QStringLiteral("pid"), qint64(getpid())},
        {QStringLiteral("argv"), arguments},
        {QStringLiteral("cwd"), QDir::currentPath()},
        {QStringLiteral("env"), environment},
    };
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

quint16 portFrom(const QStringList &arguments)
{
    const qsizetype portAt = arguments.indexOf(QStringLiteral("--port"));
    if (portAt >= 0 && portAt + 1 < arguments.size())
        return quint16(arguments[portAt + 1].toUInt());
    const qsizetype configAt = arguments.indexOf(QStringLiteral("--config"));
    if (configAt >= 0 && configAt + 1 < arguments.size()) {
        QFile config(arguments[configAt + 1]);
        if (config.open(QIODevice::ReadOnly))
            return quint16(QJsonDocument::fromJson(config.readAll()).object().value(QStringLiteral("port")).toInt());
        return 0;
    }
    return quint16(qEnvironmentVariableIntValue("QELT_PORT"));
}

// "key=value,key=value" as a table.
QHash<QByteArray, QByteArray> tableFrom(const QByteArray &text)
{
    QHash<QByteArray, QByteArray> table;
    for (const QByteArray &entry : text.split(',')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            table.insert(entry.left(equals).trimmed(), entry.mid(equals + 1).trimmed());
    }
    return table;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("stand-in: cannot read %s", qPrintable(path));
    return file.readAll();
}

// What each request is answered with.
struct Script
{
    QHash<QByteArray, int> statuses;
    QHash<QByteArray, QByteArray> bodies;
    QList<QByteArray> chatEvents; // each with its closing blank line

    static Script fromEnvironment()
    {
        Script script;
        const auto routes = tableFrom(qgetenv("QELT_STANDIN_ROUTES"));
        for (auto it = routes.begin(); it != routes.end(); ++it)
            script.statuses.insert(it.key(), it.value().toInt());
        const auto bodies = tableFrom(qgetenv("QELT_STANDIN_BODIES"));
        for (auto it = bodies.begin(); it != bodies.end(); ++it)
            script.bodies.insert(it.key(), contentsOf(QString::fromLocal8Bit(it.value())));
        if (const QString stream = qEnvironmentVariable("QELT_STANDIN_CHAT_STREAM"); !stream.isEmpty()) {
            const QByteArray events = contentsOf(stream).replace("\r\n", "\n");
            qsizetype start = 0;
            while (start < events.size()) {
                qsizetype end = events.indexOf("\n\n", start);
                end = end < 0 ? events.size() : end + 2;
                if (!events.mid(start, end - start).trimmed().isEmpty())
                    script.chatEvents.append(events.mid(start, end - start));
                start = end;
            }
        }
        return script;
    }
};

// Listens on 127.0.0.1:port, beside the test's reservation when `share`.
bool listenOn(QTcpServer &server, quint16 port, bool share)
{
    if (port == 0)
        return false;
    if (!share)
        return server.listen(QHostAddress::LocalHost, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0
        || !server.setSocketDescriptor(fd)) {
        ::close(fd);
        return false;
    }
    return true;
}

// Writes the chat events one at a time, then ends the answer.
void streamChat(QTcpSocket *socket, const QList<QByteArray> &events)
{
    socket->write("HTTP/1.1 200 Stand-in\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                  "Connection: close\r\n\r\n");
    auto *timer = new QTimer(socket);
    timer->setInterval(40);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, events, next = qsizetype(0)]() mutable {
        if (next == events.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(events[next++]);
    });
    timer->start();
}

void serve(QTcpSocket *socket, const Script &script, const QString &requestLog)
{
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &script, requestLog] {
        if (socket->property("answered").toBool())
            return;
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        socket->setProperty("head", head);
        if (!head.contains("\r\n\r\n"))
            return;
        socket->setProperty("answered", true);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray method = requestLine.value(0);
        QByteArray path = requestLine.value(1);
        if (const qsizetype query = path.indexOf('?'); query >= 0)
            path.truncate(query);
        appendTo(requestLog, method + ' ' + path);
        if (method == "POST" && path == "/v1/chat/stream" && !script.chatEvents.isEmpty()) {
            streamChat(socket, script.chatEvents);
            return;
        }
        const auto body = script.bodies.find(path);
        const bool hasBody = body != script.bodies.end();
        const int status = script.statuses.value(path, hasBody ? 200 : 404);
        const QByteArray content = hasBody ? *body : QByteArray("{}");
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " Stand-in\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + QByteArray::number(content.size()) + "\r\nConnection: close\r\n\r\n"
                      + content);
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

int main(int argc, char **argv)
{
    // A test that dies must not leave its servers behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    appendTo(qEnvironmentVariable("QELT_STANDIN_RECORD"), recordOf(argc, argv));
    if (qEnvironmentVariableIsSet("QELT_STANDIN_EXIT"))
        return qEnvironmentVariableIntValue("QELT_STANDIN_EXIT");

    QCoreApplication app(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const quint16 port = portFrom(arguments);
    const Script script = Script::fromEnvironment();
    const QString requestLog = qEnvironmentVariable("QELT_STANDIN_REQUESTS");

    QTcpServer server;
    if (!listenOn(server, port, qEnvironmentVariableIsSet("QELT_STANDIN_SHARE_PORT")))
        return 2;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            serve(socket, script, requestLog);
    });
    return app.exec();
}
