#include "foundation/UserDefaults.h"
#include "services/BearerToken.h"
#include "services/ChildProcess.h"
#include "services/ChildRecord.h"
#include "services/CodeScanServerManager.h"
#include "services/NmapServerManager.h"
#include "services/ProcessTree.h"

#include "support/FakeGateway.h"
#include "support/JsonStrings.h"
#include "support/ReservedPort.h"
#include "support/ServerStandIn.h"
#include "support/TestEnvironment.h"
#include "support/TreePaths.h"
#include "support/Watchdog.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <memory>

using namespace std::chrono_literals;
using qelt::CodeScanServerManager;
using qelt::LaunchEnvironment;
using qelt::MCPServerManager;
using qelt::NmapServerManager;
using qelt::UserDefaults;
using qelt::test::FakeGateway;
using qelt::test::RecordedRun;
using qelt::test::ScopedVariable;
using qelt::test::StandInSetup;

namespace {

const QString kStandIn = qelt::test::buildPath(u"/tests/qelt_standin_service");

// What a launched server starts besides itself.
enum class ServerShape {
    plain,
    ignoresTerm,               // the server ignores SIGTERM
    groupWorker,               // a worker in its group
    setsidKeepingEnvironment,  // a worker in a session of its own
    setsidClearingEnvironment, // the same, without the launch's environment
    doubleFork,                // an orphan in a session of its own, without the environment
    newProcessGroup,           // a worker in a group of its own, without the environment
    lateWorker,                // as it ends, an orphan in a session of its own, without the environment
    stopsItsSupervisor,        // a double-forked worker, and the process above the server stopped
};

// When the server is ended.
enum class Moment {
    stop,
    failedStart,   // it never answers: the start gives up
    relaunch,      // it stops answering: the next start replaces it
    quit,
    crashThenStart, // the run that launched it is gone; the next one starts
    leaderEnds,    // the server ends on its own, its tree running on
    killedRun,     // the run that launched it is killed outright
    killedRunThenStart, // the same, and the next run starts at once
};

// Takes the pid of a process that has just ended and been reaped for a new
// process of this user that carries nothing of the launch: not its mark,
// not its environment. Needs the right to set the next pid (root in its pid
// namespace); a process it could not place is ended and none is returned.
std::unique_ptr<QProcess> strangerAt(qint64 pid)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        QFile next(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!next.open(QIODevice::WriteOnly) || next.write(QByteArray::number(pid - 1)) <= 0)
            return nullptr;
        next.close();
        auto stranger = std::make_unique<QProcess>();
        stranger->setProcessEnvironment(QProcessEnvironment());
        // Its own group, numbered as the freed leader's was.
        stranger->setChildProcessModifier([] { ::setpgid(0, 0); });
        stranger->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
        if (!stranger->waitForStarted())
            return nullptr;
        if (stranger->processId() == pid)
            return stranger;
        stranger->kill();
        stranger->waitForFinished();
    }
    return nullptr;
}

// What the tests expect of each server, written out rather than taken from
// the managers.
struct Expected
{
    QString name;
    QString tool;
    QString settingKey;
    QString subcommand;
    QString module;
    QString marker;
    QString configFolder;
    QString toolKey;
    QString healthKey;
    QStringList fixedToolPaths;
};

Expected expected(const QString &kind)
{
    if (kind == u"nmap") {
        return {QStringLiteral("Nmap MCP"), QStringLiteral("nmap"), QStringLiteral("qelt.nmapMcpRoot"),
                QStringLiteral("nmap-mcp"), QStringLiteral("app.nmap_mcp"), QStringLiteral("app/nmap_mcp/server.py"),
                QStringLiteral("nmap-mcp"), QStringLiteral("nmap_path"), QStringLiteral("nmap_installed"),
                {QStringLiteral("/opt/homebrew/bin/nmap"), QStringLiteral("/usr/local/bin/nmap"), QStringLiteral("/usr/bin/nmap")}};
    }
    return {QStringLiteral("Code Scan MCP"), QStringLiteral("semgrep"), QStringLiteral("qelt.codescanMcpRoot"),
            QStringLiteral("code-mcp"), QStringLiteral("app.codescan_mcp"), QStringLiteral("app/codescan_mcp/server.py"),
            QStringLiteral("codescan-mcp"), QStringLiteral("semgrep_path"), QStringLiteral("semgrep_installed"),
            {QStringLiteral("/opt/homebrew/bin/semgrep"), QStringLiteral("/usr/local/bin/semgrep"),
             QStringLiteral("/usr/bin/semgrep"), QDir::homePath() + QStringLiteral("/.local/bin/semgrep")}};
}

// A tool at one of its fixed places would make the lookups below meaningless.
bool installedOnThisMachine(const QString &kind)
{
    for (const QString &path : expected(kind).fixedToolPaths) {
        if (QFileInfo(path).isExecutable())
            return true;
    }
    return false;
}

MCPServerManager::Timings fastTimings(int attempts = 200)
{
    return {50ms, attempts, 2s};
}

QStringList messages(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts.append(arguments.at(0).toString());
    return texts;
}

using qelt::test::stringList;

struct Sandbox
{
    qelt::test::TemporaryHome home;
    qelt::test::StandInReaper reaper{kStandIn};
    UserDefaults defaults{home.path() + QStringLiteral("/settings.json")};
    qelt::test::ReservedPort reservation;
    const quint16 port = reservation.port();
    const QString records = path(QStringLiteral("records.jsonl"));
    const QString requests = path(QStringLiteral("requests.log"));
    // PATH keeps the system folders, with bin/ first.
    const ScopedVariable searchPath{"PATH", (path(QStringLiteral("bin")) + u':' + qEnvironmentVariable("PATH")).toLocal8Bit()};

    Sandbox()
    {
        reaper.watch(records);
        QDir().mkpath(path(QStringLiteral("bin")));
    }

    QString path(const QString &relative) const { return home.path() + u'/' + relative; }

    StandInSetup setup(const QString &routes = QStringLiteral("/health=200")) const
    {
        return {routes, records, requests, std::nullopt};
    }

    bool plant(const QString &relative, const StandInSetup &setup) const
    {
        return qelt::test::writeStandInScript(path(relative), kStandIn, setup);
    }

    // The program the manager launches: the stand-in, started by a shell that
    // may ignore SIGTERM first (an ignored signal stays ignored across exec).
    bool plantLaunchedServer(bool ignoresTerm) const
    {
        const QByteArray shell = ignoresTerm ? QByteArray("#!/bin/sh\ntrap '' TERM\nexec ") : QByteArray("#!/bin/sh\nexec ");
        return plant(QStringLiteral("standin"), setup())
               && qelt::test::writeExecutable(path(QStringLiteral("res/qelt-gateway/qelt-gateway")),
                                              shell + path(QStringLiteral("standin")).toLocal8Bit() + " \"$@\"\n");
    }

    // The launched server first starts a worker in its group that ignores
    // SIGTERM and outlives it unless killed; its pid goes to "member.pid".
    bool plantServerWithMember() const
    {
        const QByteArray script = "#!/bin/sh\n(trap '' TERM; exec sleep 600) &\necho $! > "
                                  + path(QStringLiteral("member.pid")).toLocal8Bit() + "\nexec "
                                  + path(QStringLiteral("standin")).toLocal8Bit() + " \"$@\"\n";
        return plant(QStringLiteral("standin"), setup())
               && qelt::test::writeExecutable(path(QStringLiteral("res/qelt-gateway/qelt-gateway")), script);
    }

    // Besides the worker in its group, a grandchild in a session of its own
    // that ignores SIGTERM too; its pid goes to "escaped.pid".
    bool plantServerWithEscapee() const
    {
        const QByteArray script = "#!/bin/sh\n(trap '' TERM; exec sleep 600) &\necho $! > "
                                  + path(QStringLiteral("member.pid")).toLocal8Bit()
                                  + "\nsetsid sh -c 'trap \"\" TERM; echo $$ > \"$0\"; exec sleep 600' "
                                  + path(QStringLiteral("escaped.pid")).toLocal8Bit() + " &\nexec "
                                  + path(QStringLiteral("standin")).toLocal8Bit() + " \"$@\"\n";
        return plant(QStringLiteral("standin"), setup())
               && qelt::test::writeExecutable(path(QStringLiteral("res/qelt-gateway/qelt-gateway")), script);
    }

    // The launched server in one of the shapes below; its worker (none for
    // `plain` and `ignoresTerm`) writes its pid to "worker.pid". A worker
    // ignores SIGTERM, so only a kill ends it. Every process of it names the
    // sandbox in its command line (see leftovers()).
    bool plantShape(ServerShape shape, const QString &routes = QStringLiteral("/health=200")) const
    {
        const QByteArray worker = path(QStringLiteral("worker.sh")).toLocal8Bit();
        const QByteArray standIn = path(QStringLiteral("standin")).toLocal8Bit();
        if (!QFile::link(QStringLiteral("/bin/sleep"), path(QStringLiteral("linger")))
            || !qelt::test::writeExecutable(path(QStringLiteral("worker.sh")),
                                            "#!/bin/sh\ntrap '' TERM\necho $$ > " + path(QStringLiteral("worker.pid")).toLocal8Bit()
                                                + "\nexec " + path(QStringLiteral("linger")).toLocal8Bit() + " 600\n"))
            return false;
        QByteArray script = "#!/bin/sh\n";
        switch (shape) {
        case ServerShape::plain:
            break;
        case ServerShape::ignoresTerm:
            script += "trap '' TERM\n";
            break;
        case ServerShape::groupWorker:
            script += worker + " &\n";
            break;
        case ServerShape::setsidKeepingEnvironment:
            script += "setsid " + worker + " &\n";
            break;
        case ServerShape::setsidClearingEnvironment:
            script += "env -i setsid " + worker + " &\n";
            break;
        case ServerShape::doubleFork:
            // The middle process ends at once: the worker is an orphan from its start.
            script += "env -i /bin/sh -c '(setsid " + worker + " &)'\n";
            break;
        case ServerShape::newProcessGroup:
            script += "env -i /bin/sh -c 'set -m; " + worker + " &'\n";
            break;
        case ServerShape::stopsItsSupervisor:
            script += "env -i /bin/sh -c '(setsid " + worker + " &)'\nkill -STOP $PPID\n";
            break;
        case ServerShape::lateWorker: {
            // The leader is this shell: whenever it is asked to end, or its
            // server ends, it starts the worker and is gone in the same instant.
            const QByteArray late = "env -i /bin/sh -c '(setsid " + worker + " &)'";
            return plant(QStringLiteral("standin"), setup(routes))
                   && qelt::test::writeExecutable(path(QStringLiteral("res/qelt-gateway/qelt-gateway")),
                                                  script + "trap \"" + late + "; exit 0\" TERM\n" + standIn
                                                      + " \"$@\" &\nwait $!\n" + late + "\n");
        }
        }
        script += "exec " + standIn + " \"$@\"\n";
        return plant(QStringLiteral("standin"), setup(routes))
               && qelt::test::writeExecutable(path(QStringLiteral("res/qelt-gateway/qelt-gateway")), script);
    }
    // Its worker starts with it.
    bool hasEarlyWorker(ServerShape shape) const { return hasWorker(shape) && shape != ServerShape::lateWorker; }
    bool hasWorker(ServerShape shape) const { return shape != ServerShape::plain && shape != ServerShape::ignoresTerm; }

    qint64 pidIn(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    qint64 memberPid() const { return pidIn(QStringLiteral("member.pid")); }

    // Every process of this user, but this test, whose command line names
    // the sandbox: what is left of the servers launched from it.
    QStringList leftovers() const
    {
        QStringList left;
        const QByteArray sandbox = home.path().toLocal8Bit();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || pid == QCoreApplication::applicationPid() || !qelt::test::isAlive(pid))
                continue;
            QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!commandLine.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = commandLine.readAll();
            if (text.contains(sandbox))
                left.append(entry + u' ' + QString::fromLocal8Bit(QByteArray(text).replace('\0', ' ')));
        }
        return left;
    }

    // The one server launched so far.
    qint64 launchedPid() const
    {
        const auto records = qelt::test::readRecords(this->records);
        return records.size() == 1 ? records.first().value(u"pid").toInteger() : 0;
    }

    bool putToolOnPath(const QString &tool) const
    {
        return qelt::test::writeExecutable(path(QStringLiteral("bin/") + tool), "#!/bin/sh\nexit 0\n");
    }

    LaunchEnvironment environment() const
    {
        return {path(QStringLiteral("res")), {path(QStringLiteral("co1")), path(QStringLiteral("co2"))},
                path(QStringLiteral("data"))};
    }

    QString configFile(const QString &kind) const
    {
        return path(QStringLiteral("data/") + expected(kind).configFolder + QStringLiteral("/config.json"));
    }

    std::unique_ptr<MCPServerManager> manager(const QString &kind, MCPServerManager::Timings timings = fastTimings(),
                                              std::optional<quint16> onPort = std::nullopt)
    {
        if (kind == u"nmap")
            return std::make_unique<NmapServerManager>(defaults, onPort.value_or(port), environment(), timings);
        return std::make_unique<CodeScanServerManager>(defaults, onPort.value_or(port), environment(), timings);
    }
};

} // namespace

Q_DECLARE_METATYPE(ServerShape)
Q_DECLARE_METATYPE(Moment)

class TestMCPServerManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kStandIn).isExecutable(), qPrintable(kStandIn));
    }

    void startsEmpty()
    {
        qelt::test::TemporaryHome home;
        UserDefaults defaults(home.path() + QStringLiteral("/settings.json"));
        NmapServerManager nmap(defaults);
        CodeScanServerManager codeScan(defaults);
        QCOMPARE(nmap.baseURL(), QStringLiteral("http://127.0.0.1:8742"));
        QCOMPARE(codeScan.baseURL(), QStringLiteral("http://127.0.0.1:8743"));
        QVERIFY(!nmap.isManagingProcess());
        QVERIFY(nmap.lastMessage().isEmpty());
        QCOMPARE(nmap.nmapInstalled(), NmapServerManager::resolveNmapPath().has_value());
        QCOMPARE(codeScan.semgrepInstalled(), CodeScanServerManager::resolveSemgrepPath().has_value());
        const MCPServerManager::Timings timings;
        QCOMPARE(timings.pollInterval, 300ms);
        QCOMPARE(timings.attempts, 40);
        QCOMPARE(timings.healthTimeout, std::chrono::milliseconds(2s));
    }

    void takesWhateverAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("toolOnPath");
        QTest::addColumn<bool>("answering");
        QTest::addColumn<bool>("installedAfter");

        QTest::newRow("nmap, empty object") << "nmap" << 200 << QByteArray("{}") << false << true << false;
        QTest::newRow("nmap, body not JSON") << "nmap" << 200 << QByteArray("ok") << true << true << true;
        QTest::newRow("nmap, says installed") << "nmap" << 200 << QByteArray("{\"nmap_installed\": true}") << false << true << true;
        QTest::newRow("nmap, says missing though found")
            << "nmap" << 200 << QByteArray("{\"nmap_installed\": false}") << true << true << false;
        QTest::newRow("nmap, not a Boolean") << "nmap" << 200 << QByteArray("{\"nmap_installed\": \"no\"}") << true << true << true;
        QTest::newRow("code scan, says installed")
            << "codescan" << 200 << QByteArray("{\"semgrep_installed\": true}") << false << true << true;
        QTest::newRow("code scan, the other server's key")
            << "codescan" << 200 << QByteArray("{\"nmap_installed\": false}") << true << true << true;
        QTest::newRow("code scan, an array") << "codescan" << 200 << QByteArray("[false]") << true << true << true;
        QTest::newRow("nmap, 204 is no server") << "nmap" << 204 << QByteArray() << false << false << false;
        QTest::newRow("code scan, 404 is no server") << "codescan" << 404 << QByteArray("{}") << true << false << true;
    }

    void takesWhateverAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, toolOnPath);
        QFETCH(bool, answering);
        QFETCH(bool, installedAfter);
        if (installedOnThisMachine(kind))
            QSKIP("the scanner is installed on this machine");

        Sandbox sandbox; // nothing to launch in it
        if (toolOnPath)
            QVERIFY(sandbox.putToolOnPath(expected(kind).tool));
        FakeGateway server;
        server.reply("GET", "/health", status, body, "application/json");

        auto manager = sandbox.manager(kind, fastTimings(3), server.port());
        QCOMPARE(manager->toolInstalled(), toolOnPath);
        QSignalSpy texts(manager.get(), &MCPServerManager::lastMessageChanged);
        QCOMPARE(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))), answering);

        const QString name = expected(kind).name;
        const QString portText = QString::number(server.port());
        if (answering) {
            QCOMPARE(messages(texts), QStringList{name + QStringLiteral(" already running on port ") + portText});
            QVERIFY(!QFile::exists(sandbox.configFile(kind)));
            QCOMPARE(server.requestCount(), 1);
        } else {
            QCOMPARE(messages(texts),
                     QStringList{name + QStringLiteral(" server binary not found (bundle Resources or services/qelt-api)")});
            QVERIFY(QFile::exists(sandbox.configFile(kind)));
        }
        QCOMPARE(manager->toolInstalled(), installedAfter);
        QVERIFY(!manager->isManagingProcess());
    }

    void launchesFromEachSource_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("executable"); // relative to the sandbox
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<bool>("bundled");
        QTest::addColumn<bool>("toolOnPath");

        for (const QString &kind : {QStringLiteral("nmap"), QStringLiteral("codescan")}) {
            const QByteArray tag = kind.toLatin1();
            QTest::addRow("%s: source folder from the settings", tag.constData())
                << kind << "setting" << "src/.venv/bin/python" << "src" << false << true;
            QTest::addRow("%s: resources, nested executable", tag.constData())
                << kind << "resources" << "res/qelt-gateway/qelt-gateway" << "res/qelt-gateway" << true << false;
            QTest::addRow("%s: resources, plain executable", tag.constData())
                << kind << "resources" << "res/qelt-gateway" << "res" << true << true;
            QTest::addRow("%s: source checkout with its marker", tag.constData())
                << kind << "checkout" << "co2/.venv/bin/python" << "co2" << false << false;
        }
    }

    void launchesFromEachSource()
    {
        QFETCH(QString, kind);
        QFETCH(QString, source);
        QFETCH(QString, executable);
        QFETCH(QString, workingDirectory);
        QFETCH(bool, bundled);
        QFETCH(bool, toolOnPath);
        if (installedOnThisMachine(kind))
            QSKIP("the scanner is installed on this machine");

        Sandbox sandbox;
        const Expected server = expected(kind);
        if (source == u"setting") {
            QVERIFY(sandbox.defaults.setString(server.settingKey, sandbox.path(QStringLiteral("src"))).ok());
            QVERIFY(sandbox.plant(QStringLiteral("res/qelt-gateway"), sandbox.setup())); // passed over
        } else if (source == u"checkout") {
            // The gateway's checkout is not the server's.
            QVERIFY(qelt::test::writeExecutable(sandbox.path(QStringLiteral("co1/app/main.py")), "\n"));
            QVERIFY(sandbox.plant(QStringLiteral("co1/.venv/bin/python"), sandbox.setup()));
            QVERIFY(qelt::test::writeExecutable(sandbox.path(QStringLiteral("co2/") + server.marker), "\n"));
        }
        QVERIFY(sandbox.plant(executable, sandbox.setup()));
        if (toolOnPath)
            QVERIFY(sandbox.putToolOnPath(server.tool));
        const ScopedVariable inherited("QELT_TEST_INHERITED", QByteArray("kept"));
        const ScopedVariable unbuffered("PYTHONUNBUFFERED", QByteArray("0"));
        const ScopedVariable noPort("QELT_PORT", std::nullopt);

        auto manager = sandbox.manager(kind);
        QSignalSpy texts(manager.get(), &MCPServerManager::lastMessageChanged);
        const QString token = QStringLiteral("tok \"en\"/+=");
        QVERIFY(QCoro::waitFor(manager->ensureRunning(token)));

        const QString portText = QString::number(sandbox.port);
        const QString starting = (bundled ? QStringLiteral("Starting bundled ") : QStringLiteral("Starting ")) + server.name
                                 + QStringLiteral("…");
        QCOMPARE(messages(texts), (QStringList{starting, server.name + QStringLiteral(" started on port ") + portText}));
        QVERIFY(manager->isManagingProcess());

        // The launch.
        const auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const QString config = sandbox.configFile(kind);
        QStringList arguments{sandbox.path(executable)};
        arguments += bundled ? QStringList{server.subcommand, QStringLiteral("--config"), config}
                             : QStringList{QStringLiteral("-m"), server.module, QStringLiteral("--config"), config};
        QCOMPARE(stringList(records.first().value(u"argv")).mid(1), arguments);
        QCOMPARE(records.first().value(u"cwd").toString(), sandbox.path(workingDirectory));
        const QJsonObject environment = records.first().value(u"env").toObject();
        QCOMPARE(environment.value(u"PYTHONUNBUFFERED").toString(), QStringLiteral("1"));
        QCOMPARE(environment.value(u"QELT_TEST_INHERITED").toString(), QStringLiteral("kept"));
        QVERIFY(!environment.contains(u"QELT_PORT"));

        // The configuration it was given.
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("\n    \"")); // pretty-printed
        QJsonObject wanted{
            {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), int(sandbox.port)},
            {QStringLiteral("path"), QStringLiteral("/mcp")},
            {QStringLiteral("token"), token},
            {server.toolKey, toolOnPath ? sandbox.path(QStringLiteral("bin/") + server.tool) : server.tool},
            {QStringLiteral("scan_timeout"), 300},
        };
        if (kind == u"codescan")
            wanted.insert(QStringLiteral("default_config"), QStringLiteral("auto"));
        QCOMPARE(QJsonDocument::fromJson(text).object(), wanted);
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(file.permissions() & others, QFileDevice::Permissions());

        const qint64 pid = records.first().value(u"pid").toInteger();
        QCoro::waitFor(manager->stop());
        QVERIFY(!manager->isManagingProcess());
        QCOMPARE(manager->lastMessage(), server.name + QStringLiteral(" started on port ") + portText);
        QVERIFY(qelt::test::waitUntilGone(pid));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("texts"); // the last one may be a prefix, ending in ": "
        QTest::addColumn<int>("launches");

        for (const QString &kind : {QStringLiteral("nmap"), QStringLiteral("codescan")}) {
            const QString name = expected(kind).name;
            const QByteArray tag = kind.toLatin1();
            const QString notStarted = QStringLiteral("Could not start ") + name + QStringLiteral(" server");
            const QString starting = QStringLiteral("Starting ") + name + QStringLiteral("…");
            QTest::addRow("%s: never healthy", tag.constData()) << kind << "503" << QStringList{starting, notStarted} << 1;
            QTest::addRow("%s: interpreter exits at once", tag.constData()) << kind << "exits" << QStringList{starting, notStarted} << 1;
            QTest::addRow("%s: interpreter cannot run", tag.constData())
                << kind << "bad interpreter" << QStringList{QStringLiteral("Failed to launch ") + name + QStringLiteral(": ")} << 0;
            QTest::addRow("%s: missing source folder, nothing else", tag.constData())
                << kind << "nothing"
                << QStringList{name + QStringLiteral(" server binary not found (bundle Resources or services/qelt-api)")} << 0;
            QTest::addRow("%s: config cannot be written", tag.constData())
                << kind << "unwritable" << QStringList{QStringLiteral("Could not write ") + name + QStringLiteral(" config")} << 0;
        }
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, situation);
        QFETCH(QStringList, texts);
        QFETCH(int, launches);

        Sandbox sandbox;
        const Expected server = expected(kind);
        QVERIFY(sandbox.defaults.setString(server.settingKey, sandbox.path(QStringLiteral("src"))).ok());
        StandInSetup setup = sandbox.setup(QStringLiteral("/health=503"));
        if (situation == u"exits")
            setup.exitAtOnce = 1;
        if (situation == u"bad interpreter")
            QVERIFY(qelt::test::writeExecutable(sandbox.path(QStringLiteral("src/.venv/bin/python")), "#!/nonexistent/interpreter\n"));
        else if (situation != u"nothing")
            QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), setup));
        if (situation == u"nothing")
            QVERIFY(sandbox.defaults.setString(server.settingKey, sandbox.path(QStringLiteral("gone"))).ok());
        if (situation == u"unwritable")
            QVERIFY(qelt::test::writeExecutable(sandbox.path(QStringLiteral("data")), "a file where the folder goes\n"));

        auto manager = sandbox.manager(kind, {50ms, 40, 2s});
        QSignalSpy shownTexts(manager.get(), &MCPServerManager::lastMessageChanged);
        QVERIFY(!QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));

        const QStringList shown = messages(shownTexts);
        QCOMPARE(shown.size(), texts.size());
        QCOMPARE(shown.mid(0, texts.size() - 1), texts.mid(0, texts.size() - 1));
        if (texts.last().endsWith(u": ")) {
            QVERIFY2(shown.last().startsWith(texts.last()) && shown.last().size() > texts.last().size(), qPrintable(shown.last()));
        } else {
            QCOMPARE(shown.last(), texts.last());
        }
        QVERIFY(!manager->isManagingProcess());
        // "Starting" above shows the launch; a child ended before it got to
        // record itself (a slow start under load) leaves no record.
        const auto records = qelt::test::readRecords(sandbox.records);
        QVERIFY(records.size() <= launches);
        // A server that never answered has ended by the time the start gives up.
        for (const QJsonObject &record : records)
            QVERIFY(!qelt::test::isAlive(record.value(u"pid").toInteger()));
        QCOMPARE(QFile::exists(sandbox.configFile(kind)), situation != u"unwritable");
    }

    void stopAtQuitEndsTheChildWithinTheGrace_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("ends on SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }
    void stopAtQuitEndsTheChildWithinTheGrace()
    {
        QFETCH(bool, ignoresTerm);
        Sandbox sandbox;
        QVERIFY(sandbox.plantLaunchedServer(ignoresTerm));

        auto manager = sandbox.manager(QStringLiteral("nmap"));
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        const auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const qint64 pid = records.first().value(u"pid").toInteger();
        // A group of its own with its supervisor, and its output in the data folder's log, not ours.
        const qint64 supervisor = qelt::test::supervisorOf(pid);
        QCOMPARE(qint64(::getpgid(pid_t(pid))), supervisor);
        QVERIFY(QFileInfo(sandbox.path(QStringLiteral("data/logs/nmap-mcp.log"))).isFile());
        // Recorded, privately, for as long as it runs.
        const QString childRecord = sandbox.path(QStringLiteral("data/children.json"));
        QCOMPARE(qelt::test::permissionBits(childRecord), 0600);
        const auto entries = qelt::childrecord::read(childRecord);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().pid, supervisor);
        QCOMPARE(entries.first().ownerPid, qint64(::getpid()));

        manager->signalStop();
        manager->stopBy(QDeadlineTimer(500ms));
        QVERIFY(!manager->isManagingProcess());
        QVERIFY(!qelt::test::isAlive(pid));
        QVERIFY(qelt::childrecord::read(childRecord).isEmpty());
    }

    // Stop returns, and the manager lets go, only once the server has ended;
    // one that ignores SIGTERM is killed after the grace.
    void stopSaysStoppedOnlyOnceTheServerHasEnded_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("ends on SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }
    void stopSaysStoppedOnlyOnceTheServerHasEnded()
    {
        QFETCH(bool, ignoresTerm);
        Sandbox sandbox;
        QVERIFY(sandbox.plantLaunchedServer(ignoresTerm));
        MCPServerManager::Timings timings = fastTimings();
        timings.stopGrace = 300ms;
        auto manager = sandbox.manager(QStringLiteral("nmap"), timings);
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        const qint64 pid = sandbox.launchedPid();
        QVERIFY(pid > 0);
        QList<bool> aliveWhenLetGo;
        connect(manager.get(), &MCPServerManager::isManagingProcessChanged, this, [&](bool managing) {
            if (!managing)
                aliveWhenLetGo.append(qelt::test::isAlive(pid));
        });

        auto stopping = manager->stop();
        QVERIFY(manager->isManagingProcess());
        QVERIFY(manager->holdsChild());
        QCoro::waitFor(std::move(stopping));
        QCOMPARE(aliveWhenLetGo, QList<bool>{false});
        QVERIFY(!manager->holdsChild());
        QVERIFY(!qelt::test::isAlive(pid));
        QVERIFY(qelt::childrecord::read(sandbox.path(QStringLiteral("data/children.json"))).isEmpty());
    }

    // A held server that no longer answers is ended before its successor
    // starts, even when it ignores SIGTERM.
    void aRelaunchEndsTheServerItReplaces()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.plantLaunchedServer(true));
        MCPServerManager::Timings timings{50ms, 200, 300ms};
        timings.stopGrace = 300ms;
        auto manager = sandbox.manager(QStringLiteral("nmap"), timings);
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        const qint64 first = sandbox.launchedPid();
        QVERIFY(first > 0);
        ::kill(pid_t(first), SIGSTOP); // alive, answering nothing

        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        const auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 2);
        QVERIFY(!qelt::test::isAlive(first));
        const qint64 second = records.last().value(u"pid").toInteger();
        QVERIFY(qelt::test::isAlive(second));
        QCoro::waitFor(manager->stop());
        QVERIFY(!qelt::test::isAlive(second));
    }

    // A worker left in the group when its leader ends goes too, on Stop and
    // at quit.
    void aGroupMemberEndsWithItsLeader_data()
    {
        QTest::addColumn<bool>("atQuit");
        QTest::newRow("stop") << false;
        QTest::newRow("quit") << true;
    }
    void aGroupMemberEndsWithItsLeader()
    {
        QFETCH(bool, atQuit);
        Sandbox sandbox;
        QVERIFY(sandbox.plantServerWithMember());
        MCPServerManager::Timings timings = fastTimings();
        timings.stopGrace = 300ms;
        auto manager = sandbox.manager(QStringLiteral("nmap"), timings);
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        const qint64 leader = sandbox.launchedPid();
        const qint64 member = sandbox.memberPid();
        QVERIFY(leader > 0 && member > 0);
        const auto reap = qScopeGuard([member] { ::kill(pid_t(member), SIGKILL); });
        QCOMPARE(qint64(::getpgid(pid_t(member))), qelt::test::supervisorOf(leader));

        if (atQuit) {
            qelt::endLaunchedChildren(QDeadlineTimer(300ms));
            manager->stopBy(QDeadlineTimer(300ms));
        } else {
            QCoro::waitFor(manager->stop());
        }
        QVERIFY(!qelt::test::isAlive(leader));
        // Killed; its new parent reaps it.
        QVERIFY(qelt::test::waitUntilGone(member));
    }

    // Quit ends every child this run launched, one no manager holds any
    // more included, and one that ignores SIGTERM is killed.
    void quitEndsAChildNoManagerHolds()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.plantLaunchedServer(true));
        {
            auto manager = sandbox.manager(QStringLiteral("nmap"));
            QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        } // gone, its server left running
        const qint64 pid = sandbox.launchedPid();
        QVERIFY(qelt::test::isAlive(pid));

        qelt::endLaunchedChildren(QDeadlineTimer(300ms));
        // Killed by then; on a loaded machine it may take a moment more to be gone.
        QVERIFY(qelt::test::waitUntilGone(pid));
    }

    // The record is ours only as a regular file: nothing else is read, waited
    // on or written through.
    void theRecordIsOnlyARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("link to a file") << "link";
    }
    void theRecordIsOnlyARegularFile()
    {
        QFETCH(QString, kind);
        qelt::test::TemporaryHome home;
        const QString record = qelt::childrecord::path(home.path());
        const QString target = home.path() + QStringLiteral("/elsewhere.json");
        const QByteArray untouched = "{\"children\": []}\n";
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(untouched), untouched.size());
        file.close();
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(kind == u"zero" ? QStringLiteral("/dev/zero") : target, record));

        QVERIFY(qelt::childrecord::read(record).isEmpty());
        QCoro::waitFor(qelt::childrecord::endOrphans(record, 100ms));
        const auto entry = qelt::childrecord::entryForChild(::getpid(), qelt::processtree::newMark());
        QVERIFY(entry);
        QVERIFY(!qelt::childrecord::write(record, {*entry}));
        qelt::childrecord::add(record, *entry);
        QFile after(target);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), untouched);
        // Left as it was, not replaced.
        const QFileInfo info(record);
        QVERIFY(kind == u"fifo" ? !info.isFile() && !info.isSymLink() : info.isSymLink());
    }

    void endsOnlyAServerWhoseRunIsGone_data()
    {
        QTest::addColumn<RecordedRun>("run");
        QTest::addColumn<bool>("ignoresTerm");
        QTest::addColumn<bool>("ended");
        QTest::newRow("its run gone: ended") << RecordedRun::Gone << false << true;
        QTest::newRow("its run gone, ignores SIGTERM: killed") << RecordedRun::Gone << true << true;
        QTest::newRow("its run still alive: adopted") << RecordedRun::Alive << false << false;
        QTest::newRow("pid with another start time: spared") << RecordedRun::OtherStartTime << false << false;
    }
    void endsOnlyAServerWhoseRunIsGone()
    {
        QFETCH(RecordedRun, run);
        QFETCH(bool, ignoresTerm);
        QFETCH(bool, ended);
        Sandbox sandbox;
        QVERIFY(sandbox.plantLaunchedServer(ignoresTerm));
        // A previous run launched it and went away without stopping it.
        MCPServerManager::Timings quick = fastTimings();
        quick.orphanGrace = 300ms;
        {
            auto previous = sandbox.manager(QStringLiteral("nmap"), quick);
            QVERIFY(QCoro::waitFor(previous->ensureRunning(QStringLiteral("old token"))));
        }
        auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const qint64 first = records.first().value(u"pid").toInteger();
        const QString childRecord = sandbox.path(QStringLiteral("data/children.json"));
        QVERIFY(qelt::test::rewriteChildRecord(childRecord, first, run));

        auto next = sandbox.manager(QStringLiteral("nmap"), quick);
        QSignalSpy texts(next.get(), &MCPServerManager::lastMessageChanged);
        QVERIFY(QCoro::waitFor(next->ensureRunning(QStringLiteral("new token"))));
        records = qelt::test::readRecords(sandbox.records);
        const QString port = QString::number(sandbox.port);
        if (ended) {
            QVERIFY(!qelt::test::isAlive(first));
            QCOMPARE(records.size(), 2);
            QCOMPARE(messages(texts), (QStringList{QStringLiteral("Starting bundled Nmap MCP…"),
                                                   QStringLiteral("Nmap MCP started on port ") + port}));
            QVERIFY(next->isManagingProcess());
            const qint64 second = records.last().value(u"pid").toInteger();
            QCOMPARE(qelt::childrecord::read(childRecord).size(), 1);
            QCOMPARE(qelt::childrecord::read(childRecord).first().pid, qelt::test::supervisorOf(second));
            next->stopBy(QDeadlineTimer(2s));
            QVERIFY(!qelt::test::isAlive(second));
            QVERIFY(qelt::childrecord::read(childRecord).isEmpty());
        } else {
            QVERIFY(qelt::test::isAlive(first));
            QCOMPARE(records.size(), 1);
            QCOMPARE(messages(texts), QStringList{QStringLiteral("Nmap MCP already running on port ") + port});
            QVERIFY(!next->isManagingProcess());
            ::kill(-pid_t(qelt::test::supervisorOf(first)), SIGKILL);
            QVERIFY(qelt::test::waitUntilGone(first));
        }
    }

    // Everything a server starts ends with it, on Stop and at quit: a worker
    // in its group and a grandchild in a session of its own, both ignoring
    // SIGTERM while the server itself ends on it. "Stopped" only once none
    // of them is left.
    void theWholeTreeEndsWithTheServer_data()
    {
        QTest::addColumn<bool>("atQuit");
        QTest::newRow("stop") << false;
        QTest::newRow("quit") << true;
    }
    void theWholeTreeEndsWithTheServer()
    {
        QFETCH(bool, atQuit);
        Sandbox sandbox;
        QVERIFY(sandbox.plantServerWithEscapee());
        MCPServerManager::Timings timings = fastTimings();
        timings.stopGrace = 300ms;
        auto manager = sandbox.manager(QStringLiteral("nmap"), timings);
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        const qint64 leader = sandbox.launchedPid();
        QTRY_VERIFY(sandbox.memberPid() > 0 && sandbox.pidIn(QStringLiteral("escaped.pid")) > 0);
        const qint64 member = sandbox.memberPid();
        const qint64 escaped = sandbox.pidIn(QStringLiteral("escaped.pid"));
        const auto reap = qScopeGuard([=] {
            ::kill(pid_t(member), SIGKILL);
            ::kill(pid_t(escaped), SIGKILL);
        });
        QCOMPARE(qint64(::getpgid(pid_t(member))), qelt::test::supervisorOf(leader));
        // Left the server's group and session.
        QCOMPARE(qint64(::getsid(pid_t(escaped))), escaped);
        QList<int> leftWhenLetGo;
        connect(manager.get(), &MCPServerManager::isManagingProcessChanged, this, [&](bool managing) {
            if (!managing)
                leftWhenLetGo.append(int(qelt::test::isAlive(leader)) + int(qelt::test::isAlive(member))
                                     + int(qelt::test::isAlive(escaped)));
        });

        if (atQuit) {
            qelt::endLaunchedChildren(QDeadlineTimer(300ms));
            manager->stopBy(QDeadlineTimer(300ms));
        } else {
            QCoro::waitFor(manager->stop());
            QCOMPARE(leftWhenLetGo, QList<int>{0});
            QVERIFY(manager->endedAtLastStop());
        }
        QVERIFY(qelt::test::waitUntilGone(leader));
        QVERIFY(qelt::test::waitUntilGone(member));
        QVERIFY(qelt::test::waitUntilGone(escaped));
    }

    // Whatever shape a server's tree takes, none of it is left once the
    // server is ended, however that comes about.
    void nothingOfOursIsLeft_data()
    {
        QTest::addColumn<ServerShape>("shape");
        QTest::addColumn<Moment>("moment");
        const QList<std::pair<const char *, ServerShape>> shapes{
            {"plain", ServerShape::plain},
            {"ignores SIGTERM", ServerShape::ignoresTerm},
            {"group worker", ServerShape::groupWorker},
            {"setsid keeping its environment", ServerShape::setsidKeepingEnvironment},
            {"setsid clearing its environment", ServerShape::setsidClearingEnvironment},
            {"double fork", ServerShape::doubleFork},
            {"new process group", ServerShape::newProcessGroup},
            {"a worker started as it ends", ServerShape::lateWorker},
            {"stops the process above it", ServerShape::stopsItsSupervisor},
        };
        const QList<std::pair<const char *, Moment>> moments{
            {"stop", Moment::stop},
            {"failed start", Moment::failedStart},
            {"relaunch", Moment::relaunch},
            {"quit", Moment::quit},
            {"crash then start", Moment::crashThenStart},
            {"server ends on its own", Moment::leaderEnds},
            {"run killed", Moment::killedRun},
            {"run killed, next run at once", Moment::killedRunThenStart},
        };
        for (const auto &[shapeName, shape] : shapes) {
            for (const auto &[momentName, moment] : moments) {
                // A stopped supervisor acts once woken: by the client's next
                // step, or by the system as the client's death orphans its group.
                if (shape == ServerShape::stopsItsSupervisor && moment == Moment::leaderEnds)
                    continue;
                QTest::addRow("%s, %s", shapeName, momentName) << shape << moment;
            }
        }
    }
    void nothingOfOursIsLeft()
    {
        QFETCH(ServerShape, shape);
        QFETCH(Moment, moment);
        Sandbox sandbox;
        const bool silent = moment == Moment::failedStart;
        QVERIFY(sandbox.plantShape(shape, silent ? QStringLiteral("/health=503") : QStringLiteral("/health=200")));
        // A start that fails gives up after two seconds: long enough for the server to have run.
        MCPServerManager::Timings timings = fastTimings(silent ? 40 : 200);
        timings.stopGrace = 300ms;
        timings.orphanGrace = 300ms;
        std::unique_ptr<MCPServerManager> manager;
        const QString childRecord = sandbox.path(QStringLiteral("data/children.json"));

        // A killed run is a process of its own that launches the server as the client does.
        QProcess run;
        const bool killed = moment == Moment::killedRun || moment == Moment::killedRunThenStart;
        if (killed) {
            run.start(qelt::test::buildPath(u"/tests/qelt_launch_holder"),
                      {sandbox.path(QStringLiteral("settings.json")), QString::number(sandbox.port),
                       sandbox.path(QStringLiteral("res")), sandbox.path(QStringLiteral("data"))});
            QVERIFY(run.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(run.canReadLine(), 20000);
            QCOMPARE(run.readLine(), QByteArray("running\n"));
        } else {
            manager = sandbox.manager(QStringLiteral("nmap"), timings);
            QCOMPARE(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))), !silent);
        }
        const auto launched = qelt::test::readRecords(sandbox.records);
        QVERIFY(!launched.isEmpty());
        const qint64 leader = launched.first().value(u"pid").toInteger();
        qint64 worker = 0;
        if (sandbox.hasEarlyWorker(shape)) {
            QTRY_VERIFY(sandbox.pidIn(QStringLiteral("worker.pid")) > 0);
            worker = sandbox.pidIn(QStringLiteral("worker.pid"));
        }
        std::unique_ptr<MCPServerManager> next;
        const auto reap = qScopeGuard([&] {
            if (next)
                next->stopBy(QDeadlineTimer(2s));
            if (manager)
                manager->stopBy(QDeadlineTimer(2s));
            run.kill();
            run.waitForFinished();
            for (const qint64 pid : {leader, worker, sandbox.pidIn(QStringLiteral("worker.pid"))}) {
                if (pid > 0 && qelt::test::isAlive(pid))
                    ::kill(pid_t(pid), SIGKILL);
            }
        });

        switch (moment) {
        case Moment::stop:
            QCoro::waitFor(manager->stop());
            QVERIFY(manager->endedAtLastStop());
            break;
        case Moment::failedStart:
            QCOMPARE(manager->lastMessage(), QStringLiteral("Could not start Nmap MCP server"));
            break;
        case Moment::relaunch:
            ::kill(pid_t(leader), SIGSTOP); // alive, answering nothing
            QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
            QCOMPARE(qelt::test::readRecords(sandbox.records).size(), 2);
            break;
        case Moment::quit:
            qelt::endLaunchedChildren(QDeadlineTimer(300ms));
            manager->stopBy(QDeadlineTimer(300ms));
            break;
        case Moment::crashThenStart:
            manager.reset(); // its server left running, as by a run that died
            QVERIFY(qelt::test::rewriteChildRecord(childRecord, leader, RecordedRun::Gone));
            next = sandbox.manager(QStringLiteral("nmap"), timings);
            QVERIFY(QCoro::waitFor(next->ensureRunning(QStringLiteral("token"))));
            break;
        case Moment::leaderEnds:
            ::kill(pid_t(leader), SIGKILL);
            break;
        case Moment::killedRun:
            run.kill();
            QVERIFY(run.waitForFinished());
            break;
        case Moment::killedRunThenStart:
            run.kill();
            QVERIFY(run.waitForFinished());
            next = sandbox.manager(QStringLiteral("nmap"), timings);
            QVERIFY(QCoro::waitFor(next->ensureRunning(QStringLiteral("token"))));
            // The left run's tree was gone before the next server started.
            QVERIFY(!qelt::test::isAlive(leader));
            QVERIFY(worker == 0 || !qelt::test::isAlive(worker));
            break;
        }
        QVERIFY(qelt::test::waitUntilGone(leader));
        if (worker > 0)
            QVERIFY2(qelt::test::waitUntilGone(worker), "the worker is left");
        // What the next run or the relaunch started is ended too, and then
        // nothing launched from the sandbox runs; the late worker included.
        if (next)
            QCoro::waitFor(next->stop());
        if (moment == Moment::relaunch)
            QCoro::waitFor(manager->stop());
        QTRY_VERIFY2_WITH_TIMEOUT(sandbox.leftovers().isEmpty(), qPrintable(sandbox.leftovers().join(u'\n')), 15000);
    }

    // A process the client starts on its own, detached (a browser, an
    // installer), is no server's: it is left running at quit.
    void aDetachedProcessOutlivesQuit()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.plantShape(ServerShape::doubleFork));
        auto manager = sandbox.manager(QStringLiteral("nmap"));
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        QTRY_VERIFY(sandbox.pidIn(QStringLiteral("worker.pid")) > 0);
        const qint64 worker = sandbox.pidIn(QStringLiteral("worker.pid"));
        qint64 browser = 0;
        QVERIFY(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("600")}, QString(), &browser));
        const auto reap = qScopeGuard([browser] { ::kill(pid_t(browser), SIGKILL); });
        QVERIFY(qelt::test::isAlive(browser));

        qelt::endLaunchedChildren(QDeadlineTimer(300ms));
        manager->stopBy(QDeadlineTimer(300ms));
        QVERIFY(qelt::test::waitUntilGone(worker));
        QVERIFY(qelt::test::isAlive(browser));
    }

    // A server that ended on its own is forgotten at once: a process of
    // this user that then takes its pid, and numbers its own group with it,
    // is a stranger and is spared at Stop, at the relaunch and at quit.
    void aStrangerGivenAFreedPidIsSpared_data()
    {
        QTest::addColumn<Moment>("moment");
        QTest::newRow("stop") << Moment::stop;
        QTest::newRow("relaunch") << Moment::relaunch;
        QTest::newRow("quit") << Moment::quit;
    }
    void aStrangerGivenAFreedPidIsSpared()
    {
        QFETCH(Moment, moment);
        Sandbox sandbox;
        QVERIFY(sandbox.plantShape(ServerShape::plain));
        MCPServerManager::Timings timings = fastTimings();
        timings.stopGrace = 300ms;
        auto manager = sandbox.manager(QStringLiteral("nmap"), timings);
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        const qint64 leader = sandbox.launchedPid();
        QVERIFY(leader > 0);
        ::kill(pid_t(leader), SIGKILL);
        // Reaped: its pid is free.
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(leader)));
        const auto stranger = strangerAt(leader);
        if (!stranger)
            QSKIP("the next pid cannot be chosen here (needs root in its pid namespace)");
        const auto reap = qScopeGuard([&] {
            stranger->kill();
            stranger->waitForFinished();
        });

        switch (moment) {
        case Moment::relaunch:
            QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
            QCOMPARE(qelt::test::readRecords(sandbox.records).size(), 2);
            QCoro::waitFor(manager->stop());
            break;
        case Moment::quit:
            qelt::endLaunchedChildren(QDeadlineTimer(300ms));
            manager->stopBy(QDeadlineTimer(300ms));
            break;
        default:
            QCoro::waitFor(manager->stop());
            break;
        }
        QCOMPARE(stranger->state(), QProcess::Running);
        QVERIFY(qelt::test::isAlive(leader));
    }

    // A record names a process only while it is ours: of this user and
    // carrying the launch's mark. A forged entry leaves its process alive.
    void aForgedRecordSignalsNobody_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("a stranger of this user's") << false;
        QTest::newRow("another user's process") << true;
    }
    void aForgedRecordSignalsNobody()
    {
        QFETCH(bool, otherUser);
        if (otherUser && ::geteuid() != 0)
            QSKIP("starting another user's process needs root");
        qelt::test::TemporaryHome home;
        QProcess stranger;
        if (otherUser)
            stranger.setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(126);
            });
        stranger.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(stranger.waitForStarted());
        const auto reap = qScopeGuard([&stranger] {
            stranger.kill();
            stranger.waitForFinished();
        });
        const qint64 pid = stranger.processId();
        const auto ticks = qelt::childrecord::startTicks(pid);
        QVERIFY(ticks);
        // Every field of a launch of a run that is gone, and a mark of the right form.
        const QString record = qelt::childrecord::path(home.path());
        const qelt::ChildRecordEntry forged{pid, *ticks, qelt::childrecord::bootId(), qelt::test::exitedProcessId(), 1,
                                            qelt::processtree::newMark()};
        QVERIFY(qelt::childrecord::write(record, {forged}));
        QCOMPARE(qelt::childrecord::read(record).size(), 1);

        QCoro::waitFor(qelt::childrecord::endOrphans(record, 100ms));
        QVERIFY(qelt::test::isAlive(pid));
        QCOMPARE(stranger.state(), QProcess::Running);
        QVERIFY(qelt::childrecord::read(record).isEmpty());
    }

    // A child the kernel will not let die is given up on a few seconds after
    // the SIGKILL: the stop returns, says so, and holds no later start.
    void aChildThatWillNotEndIsGivenUpOn()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.plantLaunchedServer(true));
        MCPServerManager::Timings timings = fastTimings();
        timings.stopGrace = 200ms;
        auto manager = sandbox.manager(QStringLiteral("nmap"), timings);
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        const qint64 pid = sandbox.launchedPid();
        QVERIFY(pid > 0);
        // Signals to its supervisor go nowhere, as to a process stuck in the kernel.
        const pid_t supervisor = qelt::processtree::statOf(pid).value_or(qelt::processtree::ProcessStat{}).parent;
        QVERIFY(supervisor > 1);
        qelt::processtree::setSignalGate([supervisor](pid_t target, int) { return target != supervisor; });
        const auto release = qScopeGuard([pid] {
            qelt::processtree::setSignalGate({});
            ::kill(pid_t(pid), SIGKILL);
        });

        {
            const qelt::test::Watchdog watchdog(30s, "a stop of a child that will not end");
            QCoro::waitFor(manager->stop());
        }
        QVERIFY(qelt::test::isAlive(pid));
        QVERIFY(!manager->endedAtLastStop());
        QCOMPARE(manager->lastMessage(), QStringLiteral("Nmap MCP did not stop"));
        QVERIFY(!manager->holdsChild());
        QVERIFY(!manager->isManagingProcess());
    }

    // The config holds the bearer token: a link at its place, or at any
    // folder on its way, is never written through, and its target is
    // neither written nor made private. The logs' folder is kept the same way.
    void theConfigIsNeverWrittenThroughALink_data()
    {
        QTest::addColumn<QString>("linked"); // below the sandbox
        QTest::addColumn<bool>("starts");
        QTest::newRow("the file") << "data/nmap-mcp/config.json" << false;
        QTest::newRow("its folder") << "data/nmap-mcp" << false;
        QTest::newRow("the data folder") << "data" << false;
        QTest::newRow("the logs' folder") << "data/logs" << true;
    }
    void theConfigIsNeverWrittenThroughALink()
    {
        QFETCH(QString, linked);
        QFETCH(bool, starts);
        Sandbox sandbox;
        QVERIFY(sandbox.plantLaunchedServer(false));
        const QString link = sandbox.path(linked);
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        const bool file = linked.endsWith(u".json");
        const QString target = sandbox.path(file ? QStringLiteral("elsewhere.json") : QStringLiteral("elsewhere"));
        const QByteArray untouched = "{\"theirs\": true}\n";
        const QString targetFile = file ? target : target + QStringLiteral("/theirs.json");
        QVERIFY(QDir().mkpath(QFileInfo(targetFile).path()));
        QFile written(targetFile);
        QVERIFY(written.open(QIODevice::WriteOnly));
        QCOMPARE(written.write(untouched), untouched.size());
        written.close();
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), file ? 0644 : 0755), 0);
        const auto listing = [&] { return QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
        const QStringList before = file ? QStringList() : listing();
        QVERIFY(QFile::link(target, link));

        auto manager = sandbox.manager(QStringLiteral("nmap"));
        QCOMPARE(QCoro::waitFor(manager->ensureRunning(QStringLiteral("secret token"))), starts);
        if (starts) {
            QVERIFY(sandbox.launchedPid() > 0);
            QCoro::waitFor(manager->stop());
        } else {
            QCOMPARE(manager->lastMessage(), QStringLiteral("Could not write Nmap MCP config"));
            QCOMPARE(sandbox.launchedPid(), 0);
        }
        QFile after(targetFile);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), untouched);
        QCOMPARE(qelt::test::permissionBits(target), file ? 0644 : 0755);
        if (!file)
            QCOMPARE(listing(), before);
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // A start given up on meanwhile ends at its next step without a word of
    // its own: the stop that follows has the last one.
    void aCancelledStartSaysNothing()
    {
        Sandbox sandbox;
        QVERIFY(qelt::test::writeExecutable(sandbox.path(QStringLiteral("res/qelt-gateway/qelt-gateway")),
                                            "#!/bin/sh\nexec sleep 600\n"));
        MCPServerManager::Timings timings = fastTimings();
        timings.attempts = 100000;
        timings.stopGrace = 200ms;
        auto manager = sandbox.manager(QStringLiteral("nmap"), timings);
        QSignalSpy texts(manager.get(), &MCPServerManager::lastMessageChanged);
        auto starting = manager->ensureRunning(QStringLiteral("token"));
        QTRY_VERIFY(manager->isManagingProcess());
        manager->cancelStart();
        {
            const qelt::test::Watchdog watchdog(30s, "a cancelled start");
            QVERIFY(!QCoro::waitFor(std::move(starting)));
        }
        // What it launched has ended with it.
        QVERIFY(!manager->holdsChild());
        QVERIFY(!manager->isManagingProcess());
        QCoro::waitFor(manager->stop());
        QCOMPARE(messages(texts), QStringList{QStringLiteral("Starting bundled Nmap MCP…")});
        QVERIFY(!manager->isManagingProcess());
    }

    void findsTheScannerThroughPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("nmap") << "nmap";
        QTest::newRow("semgrep") << "codescan";
    }

    void findsTheScannerThroughPath()
    {
        QFETCH(QString, kind);
        if (installedOnThisMachine(kind))
            QSKIP("the scanner is installed on this machine");
        Sandbox sandbox;
        const auto resolve = [&] {
            return kind == u"nmap" ? NmapServerManager::resolveNmapPath() : CodeScanServerManager::resolveSemgrepPath();
        };
        QCOMPARE(resolve(), std::optional<QString>());
        QVERIFY(!sandbox.manager(kind)->toolInstalled());

        // A file of that name that cannot run is no scanner.
        const QString onPath = sandbox.path(QStringLiteral("bin/") + expected(kind).tool);
        QFile plain(onPath);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QCOMPARE(resolve(), std::optional<QString>());

        QVERIFY(sandbox.putToolOnPath(expected(kind).tool));
        QCOMPARE(resolve(), std::optional<QString>(onPath));
        QVERIFY(sandbox.manager(kind)->toolInstalled());
    }

    // ~/.local/bin is one of semgrep's usual folders: it is looked in before
    // PATH, and without PATH.
    void findsSemgrepBelowTheHomeFolderFirst()
    {
        if (installedOnThisMachine(QStringLiteral("codescan")))
            QSKIP("semgrep is installed on this machine");
        Sandbox sandbox;
        const QString semgrep = sandbox.path(QStringLiteral(".local/bin/semgrep"));
        QVERIFY(qelt::test::writeExecutable(semgrep, "#!/bin/sh\n"));
        QVERIFY(sandbox.putToolOnPath(QStringLiteral("semgrep")));
        QCOMPARE(CodeScanServerManager::resolveSemgrepPath(), std::optional<QString>(semgrep));

        QVERIFY(QDir().mkpath(sandbox.path(QStringLiteral("empty"))));
        const ScopedVariable path("PATH", sandbox.path(QStringLiteral("empty")).toLocal8Bit());
        QCOMPARE(CodeScanServerManager::resolveSemgrepPath(), std::optional<QString>(semgrep));
    }

    void ownerSetsTheInstalledFlag()
    {
        qelt::test::TemporaryHome home;
        UserDefaults defaults(home.path() + QStringLiteral("/settings.json"));
        NmapServerManager manager(defaults);
        const bool initial = manager.nmapInstalled();
        QSignalSpy changed(&manager, &MCPServerManager::toolInstalledChanged);
        manager.setNmapInstalled(!initial);
        manager.setNmapInstalled(!initial);
        QCOMPARE(manager.nmapInstalled(), !initial);
        QCOMPARE(changed.size(), 1);
    }

    void generatesTokens()
    {
        static const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{64}$"));

        const QString first = NmapServerManager::generateToken();
        QVERIFY2(base64url.match(first).hasMatch(), qPrintable(first));
        QVERIFY(NmapServerManager::generateToken() != first);

        const auto allOnes = [](QByteArray &buffer) {
            buffer.fill('\xff');
            return true;
        };
        QCOMPARE(qelt::generateBearerToken(allOnes), QString(42, u'_') + u'8');

        const auto failing = [](QByteArray &) { return false; };
        const QString fallback = qelt::generateBearerToken(failing);
        QVERIFY2(hex.match(fallback).hasMatch(), qPrintable(fallback));
        QVERIFY(qelt::generateBearerToken(failing) != fallback);
    }

    void overlappingCallsLaunchOnce()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.defaults.setString(QStringLiteral("qelt.nmapMcpRoot"), sandbox.path(QStringLiteral("src"))).ok());
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), sandbox.setup()));
        auto manager = sandbox.manager(QStringLiteral("nmap"));

        auto first = manager->ensureRunning(QStringLiteral("token"));
        auto second = manager->ensureRunning(QStringLiteral("token"));
        QVERIFY(QCoro::waitFor(first));
        QVERIFY(QCoro::waitFor(second));
        QCOMPARE(qelt::test::readRecords(sandbox.records).size(), 1);
        QCOMPARE(manager->lastMessage(), QStringLiteral("Nmap MCP started on port ") + QString::number(sandbox.port));

        // Afterwards the server simply answers.
        QVERIFY(QCoro::waitFor(manager->ensureRunning(QStringLiteral("token"))));
        QCOMPARE(manager->lastMessage(), QStringLiteral("Nmap MCP already running on port ") + QString::number(sandbox.port));
        QVERIFY(manager->isManagingProcess());
        QCOMPARE(qelt::test::readRecords(sandbox.records).size(), 1);
        QCoro::waitFor(manager->stop());
    }
};

QTEST_GUILESS_MAIN(TestMCPServerManager)
#include "tst_mcpservermanager.moc"
