#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>

class QTcpServer;
class QTcpSocket;

namespace qelt::test {

// A small HTTP/1.1 server on 127.0.0.1 that answers GETs from a table of
// routes, for tests of code that reads URLs. Unknown paths get 404.
class LoopbackHttpServer final : public QObject
{
    Q_OBJECT

public:
    struct Route
    {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        // Without a Content-Length the body ends when the connection closes.
        bool declareLength = true;
        // Sends the headers and the body, then never finishes: the declared
        // length is larger and the connection stays open.
        bool neverEnds = false;
        // Spreads the body over this time in equal pieces.
        std::chrono::milliseconds spreadOver{0};
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    void setRoute(const QString &path, const Route &route);
    QUrl url(const QString &path) const;
    int hits(const QString &path) const { return m_hits.value(path); }
    // Connections accepted, whatever they asked: any contact at all.
    int connections() const { return m_connections; }

private:
    void serve(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const QString &path);

    QTcpServer *m_server;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_hits;
    int m_connections = 0;
};

} // namespace qelt::test
