#include "StandInGateway.h"

#include <QFile>
#include <QStringList>
#include <QTcpSocket>

namespace qelt::bench {

StandInGateway::~StandInGateway()
{
    if (m_service.state() == QProcess::NotRunning)
        return;
    m_service.terminate();
    if (!m_service.waitForFinished(5000)) {
        m_service.kill();
        m_service.waitForFinished();
    }
}

bool StandInGateway::start()
{
    if (!m_scratch.isValid())
        return false;
    QFile noSessions(m_scratch.filePath(QStringLiteral("no-sessions.json")));
    if (!noSessions.open(QIODevice::WriteOnly) || noSessions.write("[]") != 2)
        return false;
    noSessions.close();
    // The answers of the start-up sequence, as scripts/screenshot plays them.
    const QString fixtures = QStringLiteral(QELT_FIXTURES);
    const QStringList bodies{
        QStringLiteral("/health=") + fixtures + QStringLiteral("/health.json"),
        QStringLiteral("/v1/meta/limits=") + fixtures + QStringLiteral("/limits.json"),
        QStringLiteral("/v1/sessions=") + noSessions.fileName(),
        QStringLiteral("/v1/settings/openrouter-key=") + fixtures + QStringLiteral("/openrouter_key_status.json"),
        QStringLiteral("/v1/settings/openrouter-key/check=") + fixtures
            + QStringLiteral("/openrouter_connection_status.json"),
        QStringLiteral("/v1/store/status=") + fixtures + QStringLiteral("/store_status.json"),
        QStringLiteral("/v1/models/pricing=") + fixtures + QStringLiteral("/model_pricing.json"),
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QELT_PORT"), QString::number(m_port.port()));
    environment.insert(QStringLiteral("QELT_STANDIN_SHARE_PORT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QELT_STANDIN_BODIES"), bodies.join(u','));
    m_service.setProcessEnvironment(environment);
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service.start(QStringLiteral(QELT_STANDIN_SERVICE), {});
    if (!m_service.waitForStarted(10000))
        return false;
    for (int attempt = 0; attempt < 100 && m_service.state() == QProcess::Running; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), m_port.port());
        if (probe.waitForConnected(100)) {
            probe.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            if (probe.waitForReadyRead(2000) && probe.readAll().startsWith("HTTP/1.1 200"))
                return true;
        }
        m_service.waitForFinished(50);
    }
    return false;
}

QString StandInGateway::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port.port());
}

} // namespace qelt::bench
