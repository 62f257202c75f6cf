#include "support/LoopbackHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace qelt::test {

LoopbackHttpServer::LoopbackHttpServer()
    : m_server(new QTcpServer(this))
{
    if (!m_server->listen(QHostAddress::LocalHost))
        qFatal("the loopback HTTP server cannot listen");
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            ++m_connections;
            serve(socket);
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

void LoopbackHttpServer::setRoute(const QString &path, const Route &route)
{
    m_routes.insert(path, route);
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(path));
}

void LoopbackHttpServer::serve(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
        if (request->contains("\r\n\r\n"))
            return; // answered already
        request->append(socket->readAll());
        if (!request->contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
        respond(socket, words.size() >= 2 ? QString::fromLatin1(words[1]) : QString());
    });
}

void LoopbackHttpServer::respond(QTcpSocket *socket, const QString &path)
{
    ++m_hits[path];
    const Route route = m_routes.value(path, Route{404, "not found", {}, true, false, {}});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " Status\r\n";
    if (route.declareLength || route.neverEnds) {
        const qsizetype declared = route.body.size() + (route.neverEnds ? 1'000'000 : 0);
        head += "Content-Length: " + QByteArray::number(declared) + "\r\n";
    }
    for (const auto &[name, value] : route.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    const auto finish = [socket, route] {
        if (!route.neverEnds)
            socket->disconnectFromHost();
    };
    if (route.spreadOver.count() <= 0) {
        socket->write(route.body);
        finish();
        return;
    }
    constexpr int pieces = 20;
    const qsizetype step = (route.body.size() + pieces - 1) / pieces;
    auto *timer = new QTimer(socket);
    timer->setInterval(route.spreadOver / pieces);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, route, step, sent, finish] {
        socket->write(route.body.mid(*sent, step));
        *sent += step;
        if (*sent >= route.body.size()) {
            timer->stop();
            finish();
        }
    });
    timer->start();
}

} // namespace qelt::test
