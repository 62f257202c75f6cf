#include "support/FakeGateway.h"
#include "support/TestEnvironment.h"
#include "support/TreePaths.h"

#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

using qelt::test::FakeGateway;

namespace {

const QByteArray kActivationLine = "another launch asked to show the main window";

// One launch of the real program, its stderr gathered as it comes.
class Launch
{
public:
    Launch(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_stderr += m_process.readAllStandardError(); });
        m_process.start(qelt::test::buildPath(u"/qelt"), {});
    }
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QProcess &process() { return m_process; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qsizetype activations() const { return m_stderr.count(kActivationLine); }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

private:
    QProcess m_process;
    QByteArray m_stderr;
};

} // namespace

// One program per user: later launches hand over to the running one and end.
class TestProgramInstance : public QObject
{
    Q_OBJECT

    qelt::test::TemporaryHome m_home;
    FakeGateway m_gateway;
    QProcessEnvironment m_environment;

    // Waits until `launch` has ended on its own with status 0.
    static bool endedWithSuccess(Launch &launch)
    {
        QDeadlineTimer deadline(30000);
        while (launch.running() && !deadline.hasExpired())
            QTest::qWait(20);
        return !launch.running() && launch.process().exitStatus() == QProcess::NormalExit
            && launch.process().exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.writeGatewaySettings(m_gateway.baseUrl()));

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.configHome());
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.dataHome());
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qelt.instance.info=true"));
    }

    void secondLaunchHandsOverAndEnds()
    {
        Launch first(m_environment);
        // Running: its start-up sequence reaches the gateway.
        QTRY_VERIFY_WITH_TIMEOUT(m_gateway.requestCount() > 0, 20000);

        Launch second(m_environment);
        QVERIFY(endedWithSuccess(second));
        QTRY_COMPARE_WITH_TIMEOUT(first.activations(), 1, 10000);
        QVERIFY(first.running());

        first.signal(SIGTERM);
        QVERIFY(endedWithSuccess(first));
    }

    void launchAfterACrashTakesOver()
    {
        auto crashed = std::make_unique<Launch>(m_environment);
        const qsizetype before = m_gateway.requestCount();
        QTRY_VERIFY_WITH_TIMEOUT(m_gateway.requestCount() > before, 20000);
        crashed->signal(SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!crashed->running(), 10000);
        crashed.reset();

        Launch next(m_environment);
        const qsizetype afterCrash = m_gateway.requestCount();
        QTRY_VERIFY_WITH_TIMEOUT(m_gateway.requestCount() > afterCrash, 20000);
        QTest::qWait(500);
        QVERIFY(next.running());

        // It answers on the socket the crashed run left behind.
        Launch another(m_environment);
        QVERIFY(endedWithSuccess(another));
        QTRY_COMPARE_WITH_TIMEOUT(next.activations(), 1, 10000);

        next.signal(SIGTERM);
        QVERIFY(endedWithSuccess(next));
    }

    void launchesAtOnceLeaveOneRunning()
    {
        std::vector<std::unique_ptr<Launch>> launches;
        for (int i = 0; i < 3; ++i)
            launches.push_back(std::make_unique<Launch>(m_environment));

        QTRY_COMPARE_WITH_TIMEOUT(int(std::count_if(launches.begin(), launches.end(),
                                                [](const auto &launch) { return launch->running(); })),
                                  1, 30000);
        Launch *survivor = nullptr;
        for (const auto &launch : launches) {
            if (launch->running())
                survivor = launch.get();
            else
                QVERIFY(endedWithSuccess(*launch));
        }
        QTRY_COMPARE_WITH_TIMEOUT(survivor->activations(), 2, 10000);

        survivor->signal(SIGTERM);
        QVERIFY(endedWithSuccess(*survivor));
    }
};

QTEST_GUILESS_MAIN(TestProgramInstance)
#include "tst_programinstance.moc"
