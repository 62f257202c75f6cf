#include "foundation/SecretText.h"
#include "foundation/UserDefaults.h"
#include "services/ChildProcess.h"
#include "services/ChildRecord.h"
#include "services/LocalGatewayManager.h"
#include "services/PortListeners.h"

#include "support/FakeGateway.h"
#include "support/JsonStrings.h"
#include "support/ReservedPort.h"
#include "support/ServerStandIn.h"
#include "support/TestEnvironment.h"
#include "support/TreePaths.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;
using qelt::LaunchEnvironment;
using qelt::LocalGatewayManager;
using qelt::UserDefaults;
using qelt::test::FakeGateway;
using qelt::test::RecordedRun;
using qelt::test::ScopedVariable;
using qelt::test::StandInSetup;

namespace {

const QString kStandIn = qelt::test::buildPath(u"/tests/qelt_standin_service");
const QString kAllRoutes = QStringLiteral("/health=200,/v1/store/stats=200,/v1/mcp/check=405,/v1/models/rankings/weekly=200");
const QString kNotFound = QStringLiteral("QELT gateway not found (bundle Resources or services/qelt-api)");
// What the wait after a launch that went well says when nothing came up.
QString gaveUp(quint16 port)
{
    return QStringLiteral("Could not start local gateway — nothing answered on port ") + QString::number(port);
}
const QString kRecycling = QStringLiteral("Recycling outdated local gateway…");
const QString kStartingSolo = QStringLiteral("Starting solo gateway…");
const QString kStartingBundled = QStringLiteral("Starting bundled Voze gateway…");

QStringList uvicornArguments(quint16 port)
{
    return {QStringLiteral("-m"), QStringLiteral("uvicorn"), QStringLiteral("app.main:app"), QStringLiteral("--host"),
            QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port)};
}

// Enough attempts for a child to come up even under the sanitizers, or few
// for a wait that must fail.
LocalGatewayManager::Timings fastTimings(int attempts = 200)
{
    return {50ms, attempts, 5s, 400ms};
}

QStringList messages(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts.append(arguments.at(0).toString());
    return texts;
}

QStringList paths(const QList<FakeGateway::Request> &requests)
{
    QStringList list;
    for (const auto &request : requests)
        list.append(QString::fromLatin1(request.method + ' ' + request.path));
    return list;
}

using qelt::test::stringList;

// A process of the test's own, ended whatever happened in the test.
struct KillAndWait
{
    void operator()(QProcess *process) const
    {
        process->kill();
        process->waitForFinished();
        delete process;
    }
};

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// One test's world: a temporary home with settings, resources, checkouts and
// data folder, a port held for its stand-ins, and the clean-up of every
// stand-in it started.
struct Sandbox
{
    qelt::test::TemporaryHome home;
    qelt::test::StandInReaper reaper{kStandIn};
    UserDefaults defaults{home.path() + QStringLiteral("/settings.json")};
    qelt::test::ReservedPort reservation;
    const quint16 port = reservation.port();
    const QString records = path(QStringLiteral("records.jsonl"));
    const QString requests = path(QStringLiteral("requests.log"));

    Sandbox() { reaper.watch(records); }

    QString path(const QString &relative) const { return home.path() + u'/' + relative; }

    StandInSetup setup(const QString &routes = kAllRoutes) const { return {routes, records, requests, std::nullopt}; }

    bool plant(const QString &relative, const StandInSetup &setup) const
    {
        return qelt::test::writeStandInScript(path(relative), kStandIn, setup);
    }

    bool write(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    bool mark(const QString &relative) const { return write(relative, "# marker\n"); }

    bool setAPIRoot(const QString &relative)
    {
        return defaults.setString(QStringLiteral("qelt.apiRoot"), path(relative)).ok();
    }

    LaunchEnvironment environment() const
    {
        return {path(QStringLiteral("res")), {path(QStringLiteral("co1")), path(QStringLiteral("co2"))},
                path(QStringLiteral("data"))};
    }
};

} // namespace

class TestLocalGatewayManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kStandIn).isExecutable(), qPrintable(kStandIn));
    }

    void startsEmpty()
    {
        Sandbox sandbox;
        LocalGatewayManager manager(sandbox.defaults);
        QCOMPARE(manager.port(), quint16(8741));
        QCOMPARE(manager.baseURL(), QStringLiteral("http://127.0.0.1:8741"));
        QVERIFY(!manager.isManagingProcess());
        QVERIFY(manager.lastMessage().isEmpty());
        const LocalGatewayManager::Timings timings;
        QCOMPARE(timings.pollInterval, 300ms);
        QCOMPARE(timings.attempts, 40);
        QCOMPARE(timings.probeTimeout, std::chrono::milliseconds(60s));
        QCOMPARE(timings.recyclePause, 400ms);
    }

    void readsTheKeyFromDotEnv_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QVariant>("key"); // a string, or none

        const QVariant none;
        const auto key = [](const char *text) { return QVariant(QString::fromUtf8(text)); };
        QTest::newRow("plain") << QByteArray("OPENROUTER_API_KEY=sk-or-1\n") << key("sk-or-1");
        QTest::newRow("comment, then double quotes")
            << QByteArray("# OPENROUTER_API_KEY=old\nOPENROUTER_API_KEY=\"sk-or-2\"\n") << key("sk-or-2");
        QTest::newRow("single quotes") << QByteArray("OPENROUTER_API_KEY='sk-or-3'") << key("sk-or-3");
        QTest::newRow("mismatched quotes stay") << QByteArray("OPENROUTER_API_KEY=\"sk-or-4'") << key("\"sk-or-4'");
        QTest::newRow("only the first key line counts")
            << QByteArray("OPENROUTER_API_KEY=\nOPENROUTER_API_KEY=sk-or-5\n") << none;
        QTest::newRow("empty quotes") << QByteArray("OPENROUTER_API_KEY=\"\"\nOPENROUTER_API_KEY=x\n") << none;
        QTest::newRow("a lone quote") << QByteArray("OPENROUTER_API_KEY=\"") << none;
        QTest::newRow("indented by spaces and tabs") << QByteArray(" \t OPENROUTER_API_KEY=sk-or-6 \t\n") << key("sk-or-6");
        QTest::newRow("indented by a no-break space") << QByteArray("\xc2\xa0OPENROUTER_API_KEY=sk-or-7") << key("sk-or-7");
        QTest::newRow("blanks around quotes") << QByteArray("OPENROUTER_API_KEY=  \"sk-or-8\"  ") << key("sk-or-8");
        QTest::newRow("blanks inside quotes stay") << QByteArray("OPENROUTER_API_KEY=\" sk-or-9 \"") << key(" sk-or-9 ");
        QTest::newRow("no space before the equals sign")
            << QByteArray("OPENROUTER_API_KEY =sk\nOPENROUTER_API_KEY=sk-or-10") << key("sk-or-10");
        QTest::newRow("no export keyword") << QByteArray("export OPENROUTER_API_KEY=sk-or-11\n") << none;
        QTest::newRow("case matters") << QByteArray("openrouter_api_key=sk-or-12\n") << none;
        QTest::newRow("other variables first") << QByteArray("FOO=bar\n\nOPENROUTER_API_KEY=sk-or-13") << key("sk-or-13");
        QTest::newRow("CRLF") << QByteArray("OPENROUTER_API_KEY=sk-or-14\r\nX=1\r\n") << key("sk-or-14");
        QTest::newRow("Unicode line separator")
            << QByteArray("X=1\xe2\x80\xa8OPENROUTER_API_KEY=sk-or-15") << key("sk-or-15");
        QTest::newRow("no inline comments") << QByteArray("OPENROUTER_API_KEY=sk-or-16 # mine") << key("sk-or-16 # mine");
        QTest::newRow("no escapes or expansion") << QByteArray("OPENROUTER_API_KEY=$HOME\\n") << key("$HOME\\n");
        QTest::newRow("empty file") << QByteArray() << none;
        QTest::newRow("not UTF-8") << QByteArray("OPENROUTER_API_KEY=sk-or-17\n\xff\xfe\n") << none;

        // 10 MB of other lines before the key.
        QByteArray large;
        const QByteArray filler = "# " + QByteArray(98, 'x') + '\n';
        large.reserve(10 * 1024 * 1024 + 64);
        while (large.size() < 10 * 1024 * 1024)
            large += filler;
        QTest::newRow("10 MB, key last") << QByteArray(large + "OPENROUTER_API_KEY=sk-or-18\n") << key("sk-or-18");
        QTest::newRow("10 MB, key first") << QByteArray("OPENROUTER_API_KEY=sk-or-19\n" + large) << key("sk-or-19");
    }

    void readsTheKeyFromDotEnv()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QVariant, key);

        qelt::test::TemporaryHome home;
        const QString path = home.path() + QStringLiteral("/.env");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
        file.close();

        const auto read = LocalGatewayManager::readOpenRouterKey(path);
        QCOMPARE(read.has_value(), key.isValid());
        if (read)
            QCOMPARE(*read, key.toString());
    }

    // Every value ".env" assigns is the gateway's secret to keep, whatever its name.
    void readsEveryValueOfDotEnv()
    {
        qelt::test::TemporaryHome home;
        const QString path = home.path() + QStringLiteral("/.env");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# COMMENT=not-a-value\nOPENROUTER_API_KEY=sk-or-1\nexport DB_PASSWORD=\"p@ss w0rd\"\r\n"
                   "  TOKEN = 'tok-42' \nEMPTY=\nPORT=8080\nnot an assignment\n");
        file.close();
        QCOMPARE(LocalGatewayManager::readEnvValues(path),
                 (QStringList{QStringLiteral("sk-or-1"), QStringLiteral("p@ss w0rd"), QStringLiteral("tok-42"),
                              QStringLiteral("8080")}));
        QCOMPARE(LocalGatewayManager::readEnvValues(home.path() + QStringLiteral("/missing")), QStringList());
    }

    // A launch holds every secret-looking value of ".env", the OpenRouter key
    // stored or not: no text shown or logged here carries one.
    void dotEnvValuesAreHeldAtLaunch()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.defaults.setString(QStringLiteral("qelt.openRouterAPIKey"), QStringLiteral("sk-or-stored")).ok());
        QVERIFY(sandbox.write(QStringLiteral("data/.env"),
                              "OPENROUTER_API_KEY=sk-or-other\nSMTP_PASSWORD=Hx7-mail-secret\nQELT_ENV=production\n"));
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), sandbox.setup()));
        const QString said = QStringLiteral("login as Hx7-mail-secret failed in production");
        QCOMPARE(qelt::text::withoutSecrets(said), said);

        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), fastTimings());
        QCoro::waitFor(manager.ensureRunning());
        QCoro::waitFor(manager.stop());
        QCOMPARE(qelt::text::withoutSecrets(said), QStringLiteral("login as [REDACTED] failed in production"));
    }

    // What a child prints reaches its log with every held key hidden, however
    // its output is cut into reads; the rest stays as printed.
    void childOutputIsLoggedWithoutKeys()
    {
        qelt::test::TemporaryHome home;
        const QString held = QStringLiteral("Held-Secret-9f3k");
        qelt::text::rememberSecret(held);
        const QString openRouter =
            QStringLiteral("sk-or-v1-") + QStringLiteral("0123456789abcdef").repeated(4);
        const QString script =
            QStringLiteral("printf 'starting\\n'; printf 'key %s' '%1'; printf '%s and %s\\n' '%2' 'more'; "
                           "printf 'held %s, hex %s\\n' '%3' '%4'; printf 'no end of line'")
                .arg(openRouter.left(30), openRouter.mid(30), held,
                     QString::fromLatin1(held.toUtf8().toHex()));
        const QString log = home.path() + QStringLiteral("/logs/child.log");
        QDir().mkpath(home.path() + QStringLiteral("/logs"));
        const qelt::ServerLaunch launch{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, QString(), false};
        qelt::ChildHandle child;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            auto started = co_await qelt::startChild(launch, QProcessEnvironment::systemEnvironment(), log, QString());
            if (started)
                child = std::move(*started);
        }());
        QVERIFY(child);
        const auto logged = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_VERIFY(logged().endsWith(QStringLiteral("no end of line")));
        QCOMPARE(logged(), QStringLiteral("starting\nkey [REDACTED] and more\nheld [REDACTED], hex [REDACTED]\n"
                                          "no end of line"));
    }

    // The child a manager holds ends as its server did, whatever runs
    // between them; a server that cannot be run is a failed start.
    void theChildEndsAsItsServerDid_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QProcess::ExitStatus>("status");
        QTest::addColumn<int>("code"); // the exit code, or the signal; below 0, no start
        QTest::newRow("exits with 3") << "/bin/sh" << "exit 3" << QProcess::NormalExit << 3;
        QTest::newRow("killed by a signal") << "/bin/sh" << "kill -SEGV $$" << QProcess::CrashExit << int(SIGSEGV);
        QTest::newRow("cannot be run") << "/nonexistent/server" << "" << QProcess::NormalExit << -1;
        QTest::newRow("no supervisor to run it") << "/bin/sh" << "exit 0" << QProcess::NormalExit << -2;
    }
    void theChildEndsAsItsServerDid()
    {
        QFETCH(QString, program);
        QFETCH(QString, script);
        QFETCH(QProcess::ExitStatus, status);
        QFETCH(int, code);
        const qelt::ServerLaunch launch{program, {QStringLiteral("-c"), script}, QString(), false};
        const QByteArray missing = "/nonexistent/qelt-supervise";
        const ScopedVariable supervisor("QELT_SUPERVISOR", code == -2 ? std::optional(missing) : qgetenv("QELT_SUPERVISOR"));
        qelt::ChildHandle child;
        QString error;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            auto started = co_await qelt::startChild(launch, QProcessEnvironment::systemEnvironment(), QString(), QString());
            if (started)
                child = std::move(*started);
            else
                error = started.error().text;
        }());
        if (code < 0) {
            QVERIFY(!child);
            QCOMPARE(error, code == -2 ? QString::fromLatin1(missing) + QStringLiteral(" is missing")
                                       : QStringLiteral("execve: No such file or directory"));
            return;
        }
        QVERIFY(child);
        const QPointer<QProcess> process = child.watch();
        QVERIFY(process);
        QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, 10000);
        QCOMPARE(process->exitStatus(), status);
        QCOMPARE(process->exitCode(), code); // for a crash, the signal, as Qt gives it
        child.release();
        QTRY_VERIFY(!process);
    }

    void noKeyFromAnUnreadableDotEnv()
    {
        qelt::test::TemporaryHome home;
        QVERIFY(!LocalGatewayManager::readOpenRouterKey(home.path() + QStringLiteral("/missing")));
        QVERIFY(!LocalGatewayManager::readOpenRouterKey(home.path())); // a folder
    }

    // Only a regular file is read: a FIFO nobody writes to would block the
    // launch, /dev/zero would fill memory.
    void dotEnvThatIsNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("keyRead");
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("link to /dev/zero") << "zero" << false;
        QTest::newRow("link to a FIFO") << "fifo link" << false;
        QTest::newRow("link to a key file") << "link" << true;
    }
    void dotEnvThatIsNotARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, keyRead);
        qelt::test::TemporaryHome home;
        const QString path = home.path() + QStringLiteral("/.env");
        const QString fifo = home.path() + QStringLiteral("/pipe");
        const QString keyFile = home.path() + QStringLiteral("/keys");
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("OPENROUTER_API_KEY=sk-or-linked\n") > 0);
        file.close();
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(kind == u"zero" ? QStringLiteral("/dev/zero") : kind == u"link" ? keyFile : fifo, path));

        const auto read = LocalGatewayManager::readOpenRouterKey(path);
        QCOMPARE(read.has_value(), keyRead);
        if (read)
            QCOMPARE(*read, QStringLiteral("sk-or-linked"));
    }

    void launchesFromEachSource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("executable"); // relative to the sandbox
        QTest::addColumn<bool>("python");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("starting");

        QTest::newRow("source folder from the settings")
            << "setting" << "src/.venv/bin/python" << true << "src" << kStartingSolo;
        QTest::newRow("missing source folder, resources")
            << "missing setting" << "res/qelt-gateway/qelt-gateway" << false << "res/qelt-gateway" << kStartingBundled;
        QTest::newRow("resources, nested executable")
            << "nested" << "res/qelt-gateway/qelt-gateway" << false << "res/qelt-gateway" << kStartingBundled;
        QTest::newRow("resources, plain executable")
            << "plain" << "res/qelt-gateway" << false << "res" << kStartingBundled;
        QTest::newRow("first source checkout")
            << "checkout 1" << "co1/.venv/bin/python" << true << "co1" << kStartingSolo;
        QTest::newRow("second source checkout")
            << "checkout 2" << "co2/.venv/bin/python" << true << "co2" << kStartingSolo;
    }

    void launchesFromEachSource()
    {
        QFETCH(QString, source);
        QFETCH(QString, executable);
        QFETCH(bool, python);
        QFETCH(QString, workingDirectory);
        QFETCH(QString, starting);

        Sandbox sandbox;
        if (source == u"setting") {
            QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
            QVERIFY(sandbox.mark(QStringLiteral("co1/app/main.py"))); // passed over
        } else if (source == u"missing setting") {
            QVERIFY(sandbox.setAPIRoot(QStringLiteral("gone")));
        } else if (source == u"checkout 1") {
            QVERIFY(sandbox.mark(QStringLiteral("co1/app/main.py")));
            QVERIFY(sandbox.mark(QStringLiteral("co2/app/main.py")));
            QVERIFY(sandbox.plant(QStringLiteral("co2/.venv/bin/python"), sandbox.setup()));
        } else if (source == u"checkout 2") {
            QVERIFY(sandbox.plant(QStringLiteral("co1/.venv/bin/python"), sandbox.setup())); // no marker
            QVERIFY(sandbox.mark(QStringLiteral("co2/app/main.py")));
        }
        QVERIFY(sandbox.plant(executable, sandbox.setup()));

        // The child gets the client's environment with the gateway's values on top.
        const ScopedVariable inherited("QELT_TEST_INHERITED", QByteArray("kept"));
        const ScopedVariable overwritten("QELT_ENV", QByteArray("development"));
        const ScopedVariable noKey("OPENROUTER_API_KEY", std::nullopt);

        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), fastTimings());
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QSignalSpy managing(&manager, &LocalGatewayManager::isManagingProcessChanged);
        QCoro::waitFor(manager.ensureRunning());

        const QString started = QStringLiteral("Voze gateway started on port ") + QString::number(sandbox.port);
        QCOMPARE(messages(texts), (QStringList{starting, started}));
        QVERIFY(manager.isManagingProcess());
        QCOMPARE(managing.size(), 1);

        const auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const QJsonObject record = records.first();
        QStringList expectedArguments{sandbox.path(executable)};
        if (python)
            expectedArguments += uvicornArguments(sandbox.port);
        QCOMPARE(stringList(record.value(u"argv")).mid(1), expectedArguments);
        QCOMPARE(record.value(u"cwd").toString(), sandbox.path(workingDirectory));
        const QJsonObject environment = record.value(u"env").toObject();
        QCOMPARE(environment.value(u"PYTHONUNBUFFERED").toString(), QStringLiteral("1"));
        QCOMPARE(environment.value(u"QELT_ENV").toString(), QStringLiteral("production"));
        QCOMPARE(environment.value(u"QELT_HOST").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(environment.value(u"QELT_PORT").toString(), QString::number(sandbox.port));
        QCOMPARE(environment.value(u"QELT_DATA_DIR").toString(), sandbox.path(QStringLiteral("data")));
        QCOMPARE(environment.value(u"QELT_TEST_INHERITED").toString(), QStringLiteral("kept"));
        QVERIFY(!environment.contains(u"OPENROUTER_API_KEY"));
        QVERIFY(QFileInfo(sandbox.path(QStringLiteral("data"))).isDir());

        // stop(): the child ended, handle dropped, the text stays.
        const qint64 pid = record.value(u"pid").toInteger();
        QCoro::waitFor(manager.stop());
        QVERIFY(!manager.isManagingProcess());
        QCOMPARE(manager.lastMessage(), started);
        QVERIFY(qelt::test::waitUntilGone(pid));
    }

    void handsTheOpenRouterKeyOver_data()
    {
        QTest::addColumn<QVariant>("stored");      // a string, a number, or nothing
        QTest::addColumn<QByteArray>("dotEnv");    // null: no file
        QTest::addColumn<QByteArray>("inherited"); // null: not set
        QTest::addColumn<QVariant>("childKey");    // invalid: not set
        QTest::addColumn<QVariant>("storedAfter");

        const QVariant none;
        const QByteArray noFile;
        const QByteArray notSet;
        const auto text = [](const char *value) { return QVariant(QString::fromUtf8(value)); };
        QTest::newRow("stored key goes out untrimmed")
            << text(" sk-or-a ") << QByteArray("OPENROUTER_API_KEY=sk-or-env\n") << QByteArray("inherited")
            << text(" sk-or-a ") << text(" sk-or-a ");
        QTest::newRow("blank stored key: .env, stored")
            << text(" \n\t ") << QByteArray("# OPENROUTER_API_KEY=old\nOPENROUTER_API_KEY=\"sk-or-b\"\n") << notSet
            << text("sk-or-b") << text("sk-or-b");
        QTest::newRow("no stored key: .env, stored")
            << none << QByteArray("OPENROUTER_API_KEY=sk-or-c") << notSet << text("sk-or-c") << text("sk-or-c");
        QTest::newRow("stored number: .env, stored")
            << QVariant(42) << QByteArray("OPENROUTER_API_KEY='sk-or-d'") << notSet << text("sk-or-d") << text("sk-or-d");
        QTest::newRow("no key anywhere: the inherited one stays")
            << none << QByteArray("OPENROUTER_API_KEY=\nOPENROUTER_API_KEY=sk-or-late\n") << QByteArray("sk-or-inherited")
            << text("sk-or-inherited") << none;
        QTest::newRow("no key at all") << none << noFile << notSet << none << none;
        QTest::newRow(".env without a key keeps the blank stored one")
            << text("  ") << QByteArray("X=1\n") << notSet << none << text("  ");
    }

    void handsTheOpenRouterKeyOver()
    {
        QFETCH(QVariant, stored);
        QFETCH(QByteArray, dotEnv);
        QFETCH(QByteArray, inherited);
        QFETCH(QVariant, childKey);
        QFETCH(QVariant, storedAfter);

        Sandbox sandbox;
        const QString key = QStringLiteral("qelt.openRouterAPIKey");
        if (stored.typeId() == QMetaType::QString)
            QVERIFY(sandbox.defaults.setString(key, stored.toString()).ok());
        else if (stored.isValid())
            QVERIFY(sandbox.defaults.setInteger(key, stored.toInt()).ok());
        if (!dotEnv.isNull())
            QVERIFY(sandbox.write(QStringLiteral("data/.env"), dotEnv));
        const ScopedVariable environmentKey("OPENROUTER_API_KEY",
                                            inherited.isNull() ? std::nullopt : std::optional<QByteArray>(inherited));
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), sandbox.setup()));

        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), fastTimings());
        QCoro::waitFor(manager.ensureRunning());
        QCoro::waitFor(manager.stop());

        const auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const QJsonObject environment = records.first().value(u"env").toObject();
        QCOMPARE(environment.contains(u"OPENROUTER_API_KEY"), childKey.isValid());
        if (childKey.isValid())
            QCOMPARE(environment.value(u"OPENROUTER_API_KEY").toString(), childKey.toString());
        QCOMPARE(UserDefaults(sandbox.defaults.filePath()).object(key), storedAfter);
    }

    void probesTheRoutesItNeeds_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // /health, stats, mcp check, rankings
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("probes"); // sent per look, up to the first failure

        QTest::newRow("all present") << QList<int>{200, 200, 200, 200} << "running" << 4;
        QTest::newRow("mcp check refuses GET") << QList<int>{200, 200, 405, 200} << "running" << 4;
        QTest::newRow("rankings fail with 500") << QList<int>{200, 200, 200, 500} << "running" << 4;
        QTest::newRow("store stats missing") << QList<int>{200, 404, 200, 200} << "outdated" << 2;
        QTest::newRow("store stats 500") << QList<int>{200, 500, 200, 200} << "outdated" << 2;
        QTest::newRow("mcp check missing") << QList<int>{200, 200, 404, 200} << "outdated" << 3;
        QTest::newRow("rankings missing") << QList<int>{200, 200, 200, 404} << "outdated" << 4;
        QTest::newRow("health 204") << QList<int>{204, 200, 200, 200} << "down" << 1;
        QTest::newRow("health 503") << QList<int>{503, 200, 200, 200} << "down" << 1;
    }

    void probesTheRoutesItNeeds()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QString, outcome);
        QFETCH(int, probes);

        Sandbox sandbox; // nothing to launch in it
        FakeGateway gateway;
        QVERIFY(gateway.isListening());
        const QList<QByteArray> routes{"/health", "/v1/store/stats", "/v1/mcp/check", "/v1/models/rankings/weekly"};
        for (qsizetype i = 0; i < routes.size(); ++i)
            gateway.reply("GET", routes[i], statuses[i], "{}");

        const int attempts = 3;
        LocalGatewayManager manager(sandbox.defaults, gateway.port(), sandbox.environment(), fastTimings(attempts));
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QCoro::waitFor(manager.ensureRunning());

        QStringList look;
        for (int i = 0; i < probes; ++i)
            look.append(QStringLiteral("GET ") + QString::fromLatin1(routes[i]));
        QStringList expected = look;
        if (outcome == u"running") {
            QCOMPARE(messages(texts), QStringList{QStringLiteral("Local gateway already running")});
        } else {
            // The listener here is this test program: recycling must leave it be.
            // Nothing to launch stays the word after the wait.
            QStringList expectedTexts{kNotFound};
            if (outcome == u"outdated")
                expectedTexts.prepend(kRecycling);
            QCOMPARE(messages(texts), expectedTexts);
            for (int i = 0; i < attempts; ++i)
                expected += look;
        }
        QCOMPARE(paths(gateway.requests()), expected);
        QVERIFY(!manager.isManagingProcess());
    }

    void takesAGatewayThatComesUpDuringTheWait()
    {
        Sandbox sandbox;
        FakeGateway gateway;
        int healthChecks = 0;
        gateway.on("GET", "/health", [&](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            responder.send(++healthChecks <= 3 ? 503 : 200, "{}");
        });
        gateway.reply("GET", "/v1/store/stats", 200, "{}");
        gateway.reply("GET", "/v1/mcp/check", 405, "{}");
        gateway.reply("GET", "/v1/models/rankings/weekly", 200, "{}");

        LocalGatewayManager manager(sandbox.defaults, gateway.port(), sandbox.environment(), fastTimings(10));
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QCoro::waitFor(manager.ensureRunning());
        QCOMPARE(messages(texts),
                 (QStringList{kNotFound, QStringLiteral("Voze gateway started on port ") + QString::number(gateway.port())}));
        QCOMPARE(manager.startFailure(), QString());
        QCOMPARE(healthChecks, 4);
    }

    void givesUpAfterFortyPolls()
    {
        Sandbox sandbox; // nothing to launch in it
        FakeGateway gateway;
        gateway.reply("GET", "/health", 503, "{}");

        LocalGatewayManager::Timings timings; // the standard count
        timings.pollInterval = 10ms;
        LocalGatewayManager manager(sandbox.defaults, gateway.port(), sandbox.environment(), timings);
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QCoro::waitFor(manager.ensureRunning());

        QCOMPARE(messages(texts), QStringList{kNotFound});
        QCOMPARE(manager.startFailure(), kNotFound);
        QCOMPARE(gateway.requestCount(), 1 + 40);
    }

    // The one test on the real clock: 40 polls 0.3 s apart.
    void neverHealthyChildOnTheRealClock()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), sandbox.setup(QStringLiteral("/health=503"))));
        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), LocalGatewayManager::Timings{});
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(manager.ensureRunning());
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(messages(texts), (QStringList{kStartingSolo, gaveUp(sandbox.port)}));
        QCOMPARE(manager.startFailure(), gaveUp(sandbox.port));
        // Coarse timers may fire up to 5 % early.
        QVERIFY2(elapsed >= 40 * 300 * 95 / 100, qPrintable(QString::number(elapsed)));
        // Polls before the child listened found nothing to ask.
        const QStringList requests = qelt::test::readRequests(sandbox.requests);
        QVERIFY(!requests.isEmpty());
        QVERIFY(requests.size() <= 40);
        QCOMPARE(requests.count(QStringLiteral("GET /health")), requests.size());

        // The child stays, held, until stopped.
        const auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const qint64 pid = records.first().value(u"pid").toInteger();
        QVERIFY(manager.isManagingProcess());
        QVERIFY(qelt::test::isAlive(pid));
        QCoro::waitFor(manager.stop());
        QVERIFY(qelt::test::waitUntilGone(pid));
    }

    void recyclesOnlyItsOwnOutdatedGateways_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("ssOnly");
        QTest::addColumn<bool>("signalled");

        QTest::newRow("uvicorn serving app.main:app") << "uvicorn" << false << true;
        QTest::newRow("the qelt-gateway executable") << "executable" << false << true;
        QTest::newRow("uvicorn, found by ss") << "uvicorn" << true << true;
        QTest::newRow("a foreign service") << "foreign" << false << false;
        QTest::newRow("a foreign service, found by ss") << "foreign" << true << false;
        QTest::newRow("uvicorn serving another app") << "other app" << false << false;
    }

    void recyclesOnlyItsOwnOutdatedGateways()
    {
        QFETCH(QString, form);
        QFETCH(bool, ssOnly);
        QFETCH(bool, signalled);

        Sandbox sandbox;
        const QString oldRecords = sandbox.path(QStringLiteral("old.jsonl"));
        sandbox.reaper.watch(oldRecords);
        const StandInSetup outdated{QStringLiteral("/health=200"), oldRecords, {}, std::nullopt};
        const QString port = QString::number(sandbox.port);

        const std::unique_ptr<QProcess, KillAndWait> old(new QProcess);
        old->setProcessChannelMode(QProcess::ForwardedChannels);
        old->setProcessEnvironment(outdated.environment());
        if (form == u"uvicorn" || form == u"other app") {
            QVERIFY(sandbox.plant(QStringLiteral("old/.venv/bin/python"), outdated));
            old->setProgram(sandbox.path(QStringLiteral("old/.venv/bin/python")));
            QStringList arguments = uvicornArguments(sandbox.port);
            if (form == u"other app")
                arguments[2] = QStringLiteral("other.main:app");
            old->setArguments(arguments);
        } else if (form == u"executable") {
            QVERIFY(QDir().mkpath(sandbox.path(QStringLiteral("old"))));
            QVERIFY(QFile::link(kStandIn, sandbox.path(QStringLiteral("old/qelt-gateway"))));
            old->setProgram(sandbox.path(QStringLiteral("old/qelt-gateway")));
            QProcessEnvironment environment = outdated.environment();
            environment.insert(QStringLiteral("QELT_PORT"), port);
            old->setProcessEnvironment(environment);
        } else {
            old->setProgram(kStandIn);
            old->setArguments({QStringLiteral("--port"), port});
        }
        old->start();
        QVERIFY(old->waitForStarted());
        QTRY_VERIFY(acceptsConnections(sandbox.port));

        std::optional<ScopedVariable> path;
        if (ssOnly) {
            const QString ss = QStandardPaths::findExecutable(QStringLiteral("ss"));
            if (ss.isEmpty())
                QSKIP("ss is not installed");
            if (!QStandardPaths::findExecutable(QStringLiteral("lsof"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
                QSKIP("lsof sits in an sbin folder");
            QVERIFY(QDir().mkpath(sandbox.path(QStringLiteral("bin"))));
            QVERIFY(QFile::link(ss, sandbox.path(QStringLiteral("bin/ss"))));
            path.emplace("PATH", sandbox.path(QStringLiteral("bin")).toLocal8Bit());
            QVERIFY(QStandardPaths::findExecutable(QStringLiteral("lsof")).isEmpty());
        }

        // A listener that is left alone keeps the port to itself, so the
        // manager's own child must find it taken rather than share it.
        StandInSetup own = sandbox.setup();
        if (!signalled) {
            own.sharePort = false;
            sandbox.reservation.release();
        }
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), own));
        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(),
                                    fastTimings(signalled ? 200 : 5));
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QCoro::waitFor(manager.ensureRunning());
        path.reset();

        // Either way the manager launches its own afterwards (one that may
        // find the port taken and exit after the wait).
        QTRY_COMPARE_WITH_TIMEOUT(qelt::test::readRecords(sandbox.records).size(), 1, 10000);
        QVERIFY(manager.isManagingProcess());
        if (signalled) {
            QTRY_COMPARE(old->state(), QProcess::NotRunning);
            QCOMPARE(old->exitStatus(), QProcess::CrashExit);
            QCOMPARE(old->exitCode(), SIGTERM);
            QCOMPARE(messages(texts), (QStringList{kRecycling, kStartingSolo,
                                                    QStringLiteral("Voze gateway started on port ") + port}));
        } else {
            QCOMPARE(old->state(), QProcess::Running);
            QCOMPARE(messages(texts), (QStringList{kRecycling, kStartingSolo, gaveUp(sandbox.port)}));
        }
        QCoro::waitFor(manager.stop());
    }

    void launchedGatewayLackingARoute()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        const QString routes = QStringLiteral("/health=200,/v1/store/stats=404,/v1/mcp/check=405,/v1/models/rankings/weekly=200");
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), sandbox.setup(routes)));
        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), {100ms, 60, 5s, 400ms});
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QCoro::waitFor(manager.ensureRunning());

        QCOMPARE(messages(texts), (QStringList{kStartingSolo, gaveUp(sandbox.port)}));
        // Each poll stops at the first missing route.
        const QStringList requests = qelt::test::readRequests(sandbox.requests);
        QVERIFY(requests.contains(QStringLiteral("GET /v1/store/stats")));
        for (const QString &request : requests)
            QVERIFY2(request == u"GET /health" || request == u"GET /v1/store/stats", qPrintable(request));

        // The outdated child keeps running, held, until stopped.
        const auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const qint64 pid = records.first().value(u"pid").toInteger();
        QVERIFY(manager.isManagingProcess());
        QVERIFY(qelt::test::isAlive(pid));
        QCoro::waitFor(manager.stop());
        QVERIFY(qelt::test::waitUntilGone(pid));
    }

    void badLaunches_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("firstText"); // a prefix
        QTest::addColumn<bool>("managing");
        QTest::addColumn<int>("launches");

        const QString failed = QStringLiteral("Failed to launch gateway: ");
        QTest::newRow("source folder is a plain file") << "plain file" << failed << false << 0;
        QTest::newRow("interpreter cannot run") << "bad interpreter" << failed << false << 0;
        QTest::newRow("interpreter exits at once") << "exits" << kStartingSolo << true << 1;
        QTest::newRow("nothing to launch") << "nothing" << kNotFound << false << 0;
    }

    void badLaunches()
    {
        QFETCH(QString, situation);
        QFETCH(QString, firstText);
        QFETCH(bool, managing);
        QFETCH(int, launches);

        Sandbox sandbox;
        if (situation == u"plain file") {
            QVERIFY(sandbox.write(QStringLiteral("notes.txt"), "text\n"));
            QVERIFY(sandbox.setAPIRoot(QStringLiteral("notes.txt")));
            QVERIFY(sandbox.plant(QStringLiteral("res/qelt-gateway"), sandbox.setup())); // never reached
        } else if (situation == u"bad interpreter") {
            QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
            QVERIFY(qelt::test::writeExecutable(sandbox.path(QStringLiteral("src/.venv/bin/python")), "#!/nonexistent/interpreter\n"));
        } else if (situation == u"exits") {
            QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
            StandInSetup setup = sandbox.setup();
            setup.exitAtOnce = 1;
            QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), setup));
        }

        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), fastTimings(4));
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QCoro::waitFor(manager.ensureRunning());

        // A launch that failed keeps its own word; one that ran is waited for.
        const QStringList shown = messages(texts);
        QCOMPARE(shown.size(), launches + 1);
        QVERIFY2(shown.first().startsWith(firstText), qPrintable(shown.first()));
        if (firstText.endsWith(u": ")) // the platform's description follows
            QVERIFY(shown.first().size() > firstText.size());
        QCOMPARE(manager.startFailure(), shown.last());
        if (launches > 0)
            QCOMPARE(shown.last(), gaveUp(sandbox.port));
        QCOMPARE(manager.isManagingProcess(), managing);
        // A child that exits at once may not have run yet when the wait ends.
        QTRY_COMPARE_WITH_TIMEOUT(qelt::test::readRecords(sandbox.records).size(), launches, 10000);
        QCoro::waitFor(manager.stop());
    }

    void overlappingCallsLaunchOnce()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), sandbox.setup()));
        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), fastTimings());
        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);

        auto first = manager.ensureRunning();
        auto second = manager.ensureRunning();
        auto third = manager.ensureRunning();
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        QCoro::waitFor(third);

        const QString started = QStringLiteral("Voze gateway started on port ") + QString::number(sandbox.port);
        QCOMPARE(qelt::test::readRecords(sandbox.records).size(), 1);
        QCOMPARE(messages(texts), (QStringList{kStartingSolo, started}));

        // A call after they all ended looks afresh.
        QCoro::waitFor(manager.ensureRunning());
        QCOMPARE(manager.lastMessage(), QStringLiteral("Local gateway already running"));
        QCOMPARE(qelt::test::readRecords(sandbox.records).size(), 1);
        QVERIFY(manager.isManagingProcess());
        QCoro::waitFor(manager.stop());
    }

    // A gateway that ignores SIGTERM is killed after the grace, and the
    // manager lets go of it only then: on Stop, and before a relaunch
    // replaces one that stopped answering.
    void aGatewayIgnoringTermIsEnded_data()
    {
        QTest::addColumn<bool>("relaunch");
        QTest::newRow("stop") << false;
        QTest::newRow("relaunch") << true;
    }
    void aGatewayIgnoringTermIsEnded()
    {
        QFETCH(bool, relaunch);
        Sandbox sandbox;
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        QVERIFY(sandbox.plant(QStringLiteral("standin"), sandbox.setup()));
        const QByteArray standIn = sandbox.path(QStringLiteral("standin")).toLocal8Bit();
        QVERIFY(qelt::test::writeExecutable(sandbox.path(QStringLiteral("src/.venv/bin/python")),
                                            "#!/bin/sh\ntrap '' TERM\nexec " + standIn + " \"$@\"\n"));
        LocalGatewayManager::Timings timings{50ms, 200, 300ms, 50ms};
        timings.stopGrace = 300ms;
        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), timings);
        QCoro::waitFor(manager.ensureRunning());
        QCOMPARE(qelt::test::readRecords(sandbox.records).size(), 1);
        const qint64 first = qelt::test::readRecords(sandbox.records).first().value(u"pid").toInteger();
        QList<bool> aliveWhenLetGo;
        connect(&manager, &LocalGatewayManager::isManagingProcessChanged, this, [&](bool managing) {
            if (!managing)
                aliveWhenLetGo.append(qelt::test::isAlive(first));
        });

        if (relaunch) {
            ::kill(pid_t(first), SIGSTOP); // alive, answering nothing
            QCoro::waitFor(manager.ensureRunning());
            QVERIFY(!qelt::test::isAlive(first));
            QCOMPARE(qelt::test::readRecords(sandbox.records).size(), 2);
            QVERIFY(manager.isManagingProcess());
        }
        QCoro::waitFor(manager.stop());
        QVERIFY(!manager.isManagingProcess());
        for (const QJsonObject &record : qelt::test::readRecords(sandbox.records))
            QVERIFY(!qelt::test::isAlive(record.value(u"pid").toInteger()));
        if (!relaunch)
            QCOMPARE(aliveWhenLetGo, QList<bool>{false});
    }

    void relaunchesWhenItsChildDied()
    {
        Sandbox sandbox;
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), sandbox.setup()));
        LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), fastTimings());
        QCoro::waitFor(manager.ensureRunning());
        auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const qint64 first = records.first().value(u"pid").toInteger();
        ::kill(pid_t(first), SIGKILL);
        QVERIFY(qelt::test::waitUntilGone(first));

        QSignalSpy texts(&manager, &LocalGatewayManager::lastMessageChanged);
        QCoro::waitFor(manager.ensureRunning());
        records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 2);
        QCOMPARE(messages(texts), (QStringList{kStartingSolo, QStringLiteral("Voze gateway started on port ")
                                                                  + QString::number(sandbox.port)}));
        QVERIFY(manager.isManagingProcess());
        QCoro::waitFor(manager.stop());
        QVERIFY(qelt::test::waitUntilGone(records.last().value(u"pid").toInteger()));
    }

    void destroyingTheManagerLeavesTheGatewayRunning_data()
    {
        QTest::addColumn<RecordedRun>("run");
        QTest::addColumn<bool>("ended");
        QTest::newRow("its run still alive: adopted") << RecordedRun::Alive << false;
        QTest::newRow("its run gone: ended, then launched anew") << RecordedRun::Gone << true;
        QTest::newRow("pid with another start time: spared") << RecordedRun::OtherStartTime << false;
        QTest::newRow("recorded before a reboot: spared") << RecordedRun::OtherBoot << false;
    }
    void destroyingTheManagerLeavesTheGatewayRunning()
    {
        QFETCH(RecordedRun, run);
        QFETCH(bool, ended);
        Sandbox sandbox;
        QVERIFY(sandbox.setAPIRoot(QStringLiteral("src")));
        QVERIFY(sandbox.plant(QStringLiteral("src/.venv/bin/python"), sandbox.setup()));
        {
            LocalGatewayManager manager(sandbox.defaults, sandbox.port, sandbox.environment(), fastTimings());
            QCoro::waitFor(manager.ensureRunning());
            QVERIFY(manager.isManagingProcess());
        }
        QTest::qWait(200);
        auto records = qelt::test::readRecords(sandbox.records);
        QCOMPARE(records.size(), 1);
        const qint64 first = records.first().value(u"pid").toInteger();
        QVERIFY(qelt::test::isAlive(first));
        QVERIFY(acceptsConnections(sandbox.port));
        // As a run that crashed, or one still running, left it.
        const QString childRecord = sandbox.path(QStringLiteral("data/children.json"));
        QCOMPARE(qelt::test::permissionBits(childRecord), 0600);
        QVERIFY(qelt::test::rewriteChildRecord(childRecord, first, run));

        // A new manager ends only a child whose run is gone; anything else
        // it takes as it is and does not own.
        LocalGatewayManager next(sandbox.defaults, sandbox.port, sandbox.environment(), fastTimings());
        QCoro::waitFor(next.ensureRunning());
        records = qelt::test::readRecords(sandbox.records);
        if (ended) {
            QVERIFY(!qelt::test::isAlive(first));
            QCOMPARE(records.size(), 2);
            QCOMPARE(next.lastMessage(), QStringLiteral("Voze gateway started on port ") + QString::number(sandbox.port));
            QVERIFY(next.isManagingProcess());
            const qint64 second = records.last().value(u"pid").toInteger();
            QCOMPARE(qelt::childrecord::read(childRecord).size(), 1);
            QCOMPARE(qelt::childrecord::read(childRecord).first().pid, qelt::test::supervisorOf(second));
            next.stopBy(QDeadlineTimer(5s));
            QVERIFY(!qelt::test::isAlive(second));
            QVERIFY(qelt::childrecord::read(childRecord).isEmpty());
        } else {
            QVERIFY(qelt::test::isAlive(first));
            QCOMPARE(records.size(), 1);
            QCOMPARE(next.lastMessage(), QStringLiteral("Local gateway already running"));
            QVERIFY(!next.isManagingProcess());
        }
    }

    void recognisesItsOwnLaunches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("own");

        const auto split = [](const char *line) { return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts); };
        QTest::newRow("venv python -m uvicorn")
            << split("/x/.venv/bin/python -m uvicorn app.main:app --host 127.0.0.1 --port 8741") << true;
        QTest::newRow("system python -m uvicorn") << split("/usr/bin/python3 -m uvicorn app.main:app") << true;
        QTest::newRow("uvicorn script") << split("/x/.venv/bin/uvicorn app.main:app --port 8741") << true;
        QTest::newRow("gateway executable") << split("/opt/qelt/share/qelt/qelt-gateway/qelt-gateway") << true;
        QTest::newRow("another app under uvicorn") << split("python -m uvicorn other.main:app") << false;
        QTest::newRow("app.main:app without uvicorn") << split("python -m hypercorn app.main:app") << false;
        QTest::newRow("a name that merely contains it") << split("/usr/bin/qelt-gateway-helper") << false;
        QTest::newRow("a shell running a script of that name") << split("/bin/sh /x/qelt-gateway") << false;
        QTest::newRow("anything else") << split("/usr/sbin/nginx -g daemon") << false;
        QTest::newRow("unreadable") << QStringList() << false;
    }

    void recognisesItsOwnLaunches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, own);
        QCOMPARE(qelt::ports::isGatewayLaunch(arguments), own);
    }

    void readsListenerTools()
    {
        QCOMPARE(qelt::ports::pidsFromLsof("123\n456\n123\n\n"), (QList<qint64>{123, 456}));
        QCOMPARE(qelt::ports::pidsFromLsof(""), QList<qint64>());
        const QByteArray ss = "LISTEN 0 50 127.0.0.1:8741 0.0.0.0:* users:((\"python3\",pid=321,fd=3),(\"python3\",pid=322,fd=3))\n"
                              "LISTEN 0 50 [::1]:8741 [::]:* users:((\"python3\",pid=321,fd=4))\n"
                              "LISTEN 0 50 127.0.0.1:8741 0.0.0.0:*\n";
        QCOMPARE(qelt::ports::pidsFromSs(ss), (QList<qint64>{321, 322}));
    }
};

QTEST_GUILESS_MAIN(TestLocalGatewayManager)
#include "tst_localgatewaymanager.moc"
