#include "support/FakeGateway.h"
#include "support/TestEnvironment.h"
#include "support/TreePaths.h"

#include <QTest>

#include <csignal>

using qelt::test::FakeGateway;

// The real program: it talks to the gateway from the start and quits
// normally, running its quit work, when the session asks it to end.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void quitsNormallyOnTerminationSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void quitsNormallyOnTerminationSignals()
    {
        QFETCH(int, signal);
        qelt::test::TemporaryHome home;
        FakeGateway gateway;

        QVERIFY(home.writeGatewaySettings(gateway.baseUrl()));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.configHome());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.dataHome());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(qelt::test::buildPath(u"/qelt"), {});
        QVERIFY(program.waitForStarted());

        // The start-up sequence reaches the gateway.
        QTRY_VERIFY_WITH_TIMEOUT(gateway.requestCount() > 0, 20000);

        ::kill(pid_t(program.processId()), signal);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 20000);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        // The quit work ran: the empty start-up session was dropped and the cache saved.
        QFile cache(home.dataHome() + QStringLiteral("/QELT/sessions-cache.json"));
        QVERIFY(cache.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(cache.readAll()).object();
        QVERIFY(saved.contains(QStringLiteral("sessions")));
        QVERIFY(saved.value(QStringLiteral("sessions")).toArray().isEmpty());
        QVERIFY(!saved.contains(QStringLiteral("selectedSessionID")));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
