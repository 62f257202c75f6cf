#include "services/AppUpdateScript.h"

#include "services/AppUpdateResult.h"
#include "services/AppUpdateToldInstall.h"

#include "support/ServerStandIn.h"
#include "support/TestFiles.h"
#include "support/TreePaths.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelt::AppUpdateService;

namespace {

const QString kEllipsis(QChar(0x2026));

using qelt::test::readFile;
using qelt::test::writeFile;
// How the program behaves once started by the installer.
enum class Start { reports, endsAtOnce, hangs, handsOver, otherVersion };

// An install folder whose bin/qelt, when run, writes `who` to <folder>/relaunched
// and, as the real program does once its window is shown, answers an
// installer waiting in `resultFile` with "started", its process id and version.
void makeInstall(const QString &folder, const QByteArray &who, const QString &resultFile, Start start = Start::reports)
{
    QByteArray program = "#!/bin/sh\nprintf '%s' '" + who + "' > \"$(dirname \"$0\")/../relaunched\"\n"
                         "r=" + shellQuoted(resultFile).toUtf8() + "\n";
    const QByteArray answer = "if grep -q '\"waiting\"' \"$r\" 2>/dev/null; then "
                              "printf '{\"pid\":%s,\"state\":\"started\",\"version\":\"%s\"}\\n' \"$pid\" \"$version\" > \"$r\"; fi\n";
    if (start == Start::reports)
        program += "root=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
                   "for d in \"$root\".qelt-update-*.old; do [ -d \"$d\" ] && echo '" + who + "' > \"$root/../old-kept-while-new-ran\"; done\n"
                   "pid=$$ version=2.0.0\n" + answer;
    else if (start == Start::endsAtOnce)
        program += "exit 1\n";
    else if (start == Start::handsOver) // another process answers, then the started one ends
        program += "sh -c 'echo $$ > \"$1\"; exec sleep 600' sh \"$(dirname \"$0\")/../../other.pid\" &\n"
                   "sleep 0.5\npid=$(cat \"$(dirname \"$0\")/../../other.pid\") version=2.0.0\n" + answer + "exit 0\n";
    else if (start == Start::otherVersion)
        program += "pid=$$ version=1.9.0\n" + answer + "exit 0\n";
    else // its process id beside the install folder, where a rollback leaves it
        program += "echo $$ > \"$(dirname \"$0\")/../../new.pid\"\nexec sleep 600\n";
    writeFile(folder + QStringLiteral("/bin/qelt"), program, true);
    // The archive's file list; "relaunched" is what the program above writes there.
    writeFile(folder + QStringLiteral("/.qelt-install"),
              ".qelt-install\nbin\nbin/qelt\nshare\nshare/qelt\nshare/qelt/" + who + ".txt\nrelaunched\n");
    writeFile(folder + QStringLiteral("/share/qelt/") + QString::fromLatin1(who) + QStringLiteral(".txt"), who);
}

// A stand-in for the swap program at `path`: runs `before` (shell code on
// the program's arguments), then the real one, then `after`.
void standInSwap(const QString &path, const QByteArray &before, const QByteArray &after = {})
{
    writeFile(path,
              "#!/bin/sh\n" + before + "\n'" + qelt::test::buildPath(u"/tests/qelt_updateswap_tool").toUtf8() + "' \"$@\" || exit\n" + after + "\nexit 0\n", true);
}

// Paths with a single quote, a blank and a dollar sign, all of which the
// script must carry through unchanged.
struct Scene
{
    QTemporaryDir base;
    InstallPlan plan;

    Scene()
    {
        plan.oldProcessId = qelt::test::exitedProcessId();
        plan.installRoot = base.path() + QStringLiteral("/my apps/Q'E $LT");
        plan.workFolder = base.path() + QStringLiteral("/QELT-update-it's");
        plan.source = plan.workFolder + QStringLiteral("/QELT");
        plan.version = QStringLiteral("2.0.0");
        plan.resultFile = base.path() + QStringLiteral("/data it's/QELT/update-result.json");
        plan.instanceLock = base.path() + QStringLiteral("/data it's/QELT/qelt.lock");
        plan.updateId = QStringLiteral("5F0C-TEST");
        plan.swapProgram = qelt::test::buildPath(u"/tests/qelt_updateswap_tool");
        makeInstall(plan.installRoot, "old", plan.resultFile);
        makeInstall(plan.source, "new", plan.resultFile);
    }

    // Staged beside the install under its real name, as the app does.
    bool stageBesideInstall(const QString &id)
    {
        const QString work = QFileInfo(plan.installRoot).path() + QStringLiteral("/QELT-update-") + id;
        if (!QDir().rename(plan.workFolder, work))
            return false;
        plan.workFolder = work;
        plan.source = work + QStringLiteral("/QELT");
        return true;
    }

    QString script() const { return plan.workFolder + QStringLiteral("/install.sh"); }
    QString log() const { return plan.workFolder + QStringLiteral("/install.log"); }
    QString relaunched() const { return plan.installRoot + QStringLiteral("/relaunched"); }
    // The installer's own trees beside the root.
    QString oldAside() const { return plan.installRoot + QStringLiteral(".qelt-update-5F0C-TEST.old"); }
    QString newAside() const { return plan.installRoot + QStringLiteral(".qelt-update-5F0C-TEST.new"); }
    QString installLock() const { return plan.installRoot + QStringLiteral(".qelt-update.lock"); }
    QJsonObject result() const { return QJsonDocument::fromJson(readFile(plan.resultFile)).object(); }

    // Every file and folder under the base, with its bytes and permissions.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(base.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            const QByteArray what = info.isSymLink() ? "link to " + info.symLinkTarget().toUtf8()
                : info.isDir()                       ? QByteArray("dir")
                : info.isFile()                      ? readFile(path)
                                                     : QByteArray("special");
            entries.insert(path, QByteArray::number(int(info.permissions()), 8) + ' ' + what);
        }
        return entries;
    }

    // Runs the script to its end; returns its exit code.
    int run(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        writeFile(script(), installerScript(plan).toUtf8(), true);
        QProcess bash;
        bash.setProcessEnvironment(environment);
        bash.start(QStringLiteral("bash"), {script()});
        if (!bash.waitForStarted() || !bash.waitForFinished(120000))
            qFatal("the installer script did not finish");
        return bash.exitStatus() == QProcess::NormalExit ? bash.exitCode() : -1;
    }
};

} // namespace

class TestAppUpdateScript : public QObject
{
    Q_OBJECT

private slots:
    // The head with the plan filled in; what the rest does, the runs below show.
    void head()
    {
        InstallPlan plan;
        plan.oldProcessId = 4242;
        plan.source = QStringLiteral("/tmp/QELT-update-1/QELT");
        plan.installRoot = QStringLiteral("/opt/QELT");
        plan.workFolder = QStringLiteral("/tmp/QELT-update-1");
        plan.resultFile = QStringLiteral("/home/me/.local/share/QELT/update-result.json");
        plan.instanceLock = QStringLiteral("/home/me/.local/share/QELT/qelt.lock");
        plan.updateId = QStringLiteral("2B7A");
        plan.swapProgram = QStringLiteral("/tmp/QELT-update-1/qelt-swap");
        plan.version = QStringLiteral("2.1.0 %2");
        plan.quitWaitSeconds = 45;
        plan.startWaitSeconds = 12;
        const QStringList expected{
            "#!/bin/bash",
            "set -euo pipefail",
            "OLD_PID=4242",
            "SRC='/tmp/QELT-update-1/QELT'",
            "DEST='/opt/QELT'",
            "WORK='/tmp/QELT-update-1'",
            "RESULT='/home/me/.local/share/QELT/update-result.json'",
            "VERSION='2.1.0 %2'",
            "START_WAIT=12",
            "ID='2B7A'",
            "INSTANCE_LOCK='/home/me/.local/share/QELT/qelt.lock'",
            "SWAP='/tmp/QELT-update-1/qelt-swap'",
            "LOG=\"$WORK/install.log\"",
        };
        const QString script = installerScript(plan);
        QVERIFY(!script.endsWith(u'\n'));
        QCOMPARE(script.split(u'\n').mid(0, expected.size()), expected);
        QVERIFY(script.contains(QStringLiteral("\n# Wait for QELT to exit (up to ~45s).\nSTEP='waiting for QELT to quit'\nfor i in $(seq 1 45); do\n")));
        QVERIFY(script.endsWith(QStringLiteral("} >>\"$LOG\" 2>&1")));
    }

    void quoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/tmp/QELT-update-1" << "'/tmp/QELT-update-1'";
        QTest::newRow("single quote") << "/tmp/it's" << "'/tmp/it'\\''s'";
        QTest::newRow("two quotes in a row") << "a''b" << "'a'\\'''\\''b'";
        QTest::newRow("empty") << "" << "''";
        QTest::newRow("command substitution kept") << "$(id)" << "'$(id)'";
    }
    void quoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(shellQuoted(text), quoted);
    }

    // Whatever the text, bash reads the quoted form back as exactly that text.
    void quotingRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("single quote") << "/tmp/it's here";
        QTest::newRow("quote at both ends") << "'/x'";
        QTest::newRow("substitutions") << "$(touch pwned)`touch pwned`${HOME}";
        QTest::newRow("double quote and backslash") << "a\"b\\c";
        QTest::newRow("line break") << "one\ntwo";
        QTest::newRow("non-ASCII") << QString::fromUtf8("caf\u00e9 \u2026");
    }
    void quotingRoundTrip()
    {
        QFETCH(QString, text);
        QProcess bash;
        bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuoted(text)});
        QVERIFY(bash.waitForFinished());
        QCOMPARE(bash.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()), text);
    }

    // A successful run swaps the folders and starts the new one; the staging
    // folder goes.
    void installsAndRelaunchesNew()
    {
        Scene scene;
        QVERIFY(scene.base.isValid());
        // The person's own kept versions beside the install are not the installer's.
        writeFile(scene.plan.installRoot + QStringLiteral(".old/kept.txt"), "mine");
        writeFile(scene.plan.installRoot + QStringLiteral(".new/kept.txt"), "mine too");

        QCOMPARE(scene.run(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.relaunched()), QByteArray("new"), 30000);
        QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral(".old/kept.txt")), QByteArray("mine"));
        QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral(".new/kept.txt")), QByteArray("mine too"));
        QCOMPARE(QDir(scene.plan.installRoot + QStringLiteral(".old")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("kept.txt")});
        // The new program ran while the old folder was still kept beside it.
        QCOMPARE(readFile(QFileInfo(scene.plan.installRoot).path() + QStringLiteral("/old-kept-while-new-ran")), QByteArray("new\n"));
        QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral("/share/qelt/new.txt")), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(scene.plan.installRoot + QStringLiteral("/share/qelt/old.txt")));
        QVERIFY(!QFileInfo::exists(scene.oldAside()));
        QVERIFY(!QFileInfo::exists(scene.plan.workFolder));
        QVERIFY(!QFileInfo::exists(scene.plan.resultFile));
        // Nothing of the installer's is left beside the install, its lock neither.
        const QFileInfo root(scene.plan.installRoot);
        const QString name = root.fileName();
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{name, name + QStringLiteral(".new"), name + QStringLiteral(".old"),
                              QStringLiteral("old-kept-while-new-ran")}));
    }

    // The new program ends at once, or never says it started: it is stopped,
    // the old folder goes back and runs again, and the result says why.
    void newVersionThatDoesNotStartIsRolledBack_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("ends at start") << int(Start::endsAtOnce) << QByteArray("The new version ended before it reported its start.");
        QTest::newRow("never reports") << int(Start::hangs) << QByteArray("The new version did not report its start within 2s.");
        // Only the process the installer started, at the release's version, proves the start.
        QTest::newRow("hands over to another process") << int(Start::handsOver)
                                                       << QByteArray("The new version ended before it reported its start.");
        QTest::newRow("answers with another version") << int(Start::otherVersion)
                                                      << QByteArray("The new version ended before it reported its start.");
    }
    void newVersionThatDoesNotStartIsRolledBack()
    {
        QFETCH(int, start);
        QFETCH(QByteArray, logged);
        Scene scene;
        QVERIFY(scene.base.isValid());
        makeInstall(scene.plan.source, "new", scene.plan.resultFile, Start(start));
        scene.plan.startWaitSeconds = 2;

        QVERIFY(scene.run() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.relaunched()), QByteArray("old"), 30000);
        QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(scene.plan.installRoot + QStringLiteral("/share/qelt/new.txt")));
        QVERIFY(!QFileInfo::exists(scene.oldAside()));
        QVERIFY(!QFileInfo::exists(scene.newAside()));
        const QByteArray log = readFile(scene.log());
        QVERIFY2(log.contains("Launching…\n" + logged + '\n')
                     && log.endsWith("Install stopped; relaunching the previous install.\n"),
                 log.constData());
        const QJsonObject result = scene.result();
        QCOMPARE(result.value(QStringLiteral("step")).toString(), QStringLiteral("starting the new version"));
        QCOMPARE(result.value(QStringLiteral("reason")).toString(), QStringLiteral("the new version did not start"));
        QCOMPARE(result.value(QStringLiteral("version")).toString(), QStringLiteral("2.0.0"));
        if (Start(start) == Start::hangs) {
            const qint64 pid = readFile(QFileInfo(scene.plan.installRoot).path() + QStringLiteral("/new.pid")).trimmed().toLongLong();
            QVERIFY(pid > 0);
            QVERIFY(qelt::test::waitUntilGone(pid, 30000));
        }
        if (Start(start) == Start::handsOver) {
            const qint64 other = readFile(QFileInfo(scene.plan.installRoot).path() + QStringLiteral("/other.pid")).trimmed().toLongLong();
            QVERIFY(other > 0);
            ::kill(pid_t(other), SIGKILL);
        }
    }

    // Whichever step fails once the old process is gone, the old folder is in
    // place (put back when it was moved aside) and runs again; the staging
    // folder stays with its log.
    void failedStepRelaunchesOldRoot_data()
    {
        QTest::addColumn<QString>("command"); // stood in for on the PATH; empty: none
        QTest::addColumn<QByteArray>("fault"); // shell code the stand-in runs first
        QTest::addColumn<QByteArray>("logged"); // empty: the log cannot be written
        QTest::addColumn<QString>("step");     // in the result file
        QTest::addColumn<QString>("reason");   // its start

        QTest::newRow("staged folder gone") << QString() << QByteArray() << QByteArray("cp: cannot stat")
                                            << "copying the new version" << "cp: cannot stat";
        QTest::newRow("copy breaks off part-way")
            << "cp" << QByteArray("mkdir -p \"$3/bin\"; echo 'cp: No space left on device' >&2; exit 1")
            << QByteArray("cp: No space left on device") << "copying the new version" << "cp: No space left on device";
        QTest::newRow("swap refused")
            << "swap" << QByteArray("case $1 in --update-swap) echo 'swap: refused' >&2; exit 1;; esac")
            << QByteArray("swap: refused") << "moving the new version into place" << "swap: refused";
        // Put there after the check before the download: it would go with the old tree.
        QTest::newRow("a file added before the swap")
            << "swap" << QByteArray("case $1 in --update-swap) echo mine > \"$3/notes.txt\";; esac")
            << QByteArray("which also holds ") << "moving the new version into place"
            << "The update would replace the whole folder ";
        QTest::newRow("fails without a word")
            << "cp" << QByteArray("exit 3") << QByteArray("Installing") << "copying the new version"
            << "the step ended with status 3";
        // The stand-in claims success: only the signal can stop the script.
        QTest::newRow("script signalled during the swap")
            << "swap" << QByteArray("case $1 in --update-swap) kill -TERM \"$PPID\";; esac")
            << QByteArray("Stopped by SIGTERM.") << "moving the new version into place" << "stopped by SIGTERM";
        QTest::newRow("log cannot be written") << QString() << QByteArray() << QByteArray() << "starting the install"
                                               << "the install log could not be written";
    }
    void failedStepRelaunchesOldRoot()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, logged);
        QFETCH(QString, step);
        QFETCH(QString, reason);
        Scene scene;
        QVERIFY(scene.base.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (command == u"swap") {
            scene.plan.swapProgram = scene.base.path() + QStringLiteral("/fakebin/swap");
            standInSwap(scene.plan.swapProgram, fault);
        } else if (!command.isEmpty()) {
            const QString real = QStandardPaths::findExecutable(command);
            QVERIFY(!real.isEmpty());
            const QString fakeBin = scene.base.path() + QStringLiteral("/fakebin");
            writeFile(fakeBin + u'/' + command, "#!/bin/sh\n" + fault + "\nexec '" + real.toUtf8() + "' \"$@\"\n", true);
            environment.insert(QStringLiteral("PATH"), fakeBin + u':' + environment.value(QStringLiteral("PATH")));
        } else if (logged.isEmpty()) {
            QVERIFY(QDir().mkpath(scene.log()));
        } else {
            QVERIFY(QDir(scene.plan.source).removeRecursively());
        }

        QVERIFY(scene.run(environment) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.relaunched()), QByteArray("old"), 30000);
        QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
        QVERIFY(QFileInfo::exists(scene.plan.installRoot + QStringLiteral("/.qelt-install")));
        QVERIFY(!QFileInfo::exists(scene.plan.installRoot + QStringLiteral("/share/qelt/new.txt")));
        QVERIFY(!QFileInfo::exists(scene.oldAside()));
        QVERIFY(!QFileInfo::exists(scene.newAside()));
        QVERIFY(QFileInfo::exists(scene.script()));
        // What the person put there stays where it was.
        if (logged == "which also holds ")
            QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral("/notes.txt")), QByteArray("mine\n"));
        if (!logged.isEmpty()) {
            const QByteArray log = readFile(scene.log());
            QVERIFY2(log.startsWith("Installing QELT 2.0.0") && log.contains(logged)
                         && log.endsWith("Install stopped; relaunching the previous install.\n"),
                     log.constData());
        }
        // What the relaunched program will tell the person.
        const QJsonObject result = scene.result();
        QCOMPARE(result.value(QStringLiteral("version")).toString(), QStringLiteral("2.0.0"));
        QCOMPARE(result.value(QStringLiteral("step")).toString(), step);
        QVERIFY2(result.value(QStringLiteral("reason")).toString().startsWith(reason),
                 qPrintable(result.value(QStringLiteral("reason")).toString()));
        QCOMPARE(result.value(QStringLiteral("log")).toString(), scene.log());
        QVERIFY(QDateTime::fromString(result.value(QStringLiteral("time")).toString(), Qt::ISODate).isValid());
        // Nobody else may read it.
        QCOMPARE(QFileInfo(scene.plan.resultFile).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(!QFileInfo::exists(scene.plan.resultFile + QStringLiteral(".new")));
    }

    // An install that stopped cleanly (the swap refused) is no interrupted
    // one: the next start keeps the staging folder with the install.log its
    // note points to, and says nothing of an installer that was stopped.
    void aRefusedSwapKeepsItsLog()
    {
        Scene scene;
        QVERIFY(scene.base.isValid());
        QVERIFY(scene.stageBesideInstall(QStringLiteral("0B5E3A2C-1111-4222-8333-944455556667")));
        scene.plan.swapProgram = scene.base.path() + QStringLiteral("/fakebin/swap");
        standInSwap(scene.plan.swapProgram, "case $1 in --update-swap) echo 'swap: refused' >&2; exit 1;; esac");

        QVERIFY(scene.run() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.relaunched()), QByteArray("old"), 30000);
        QVERIFY(QFileInfo::exists(scene.log()));
        QVERIFY(!QFileInfo::exists(scene.installLock()));

        const QString executable = scene.plan.installRoot + QStringLiteral("/bin/qelt");
        QCOMPARE(recoverInterruptedInstall(executable, scene.plan.resultFile), std::nullopt);
        QVERIFY(QFileInfo::exists(scene.log()));
        QVERIFY(readFile(scene.log()).contains("swap: refused"));
        const auto failed = takeFailedInstall(scene.plan.resultFile);
        QVERIFY(failed);
        QCOMPARE(failed->log, scene.log());
        QCOMPARE(failed->step, QStringLiteral("moving the new version into place"));
        QVERIFY(QFileInfo::exists(scene.log()));

        // Told once; later starts keep its log and say nothing of a stopped installer.
        for (int start = 2; start <= 3; ++start) {
            QCOMPARE(recoverInterruptedInstall(executable, scene.plan.resultFile), std::nullopt);
            QCOMPARE(takeFailedInstall(scene.plan.resultFile), std::nullopt);
            QVERIFY2(readFile(scene.log()).contains("swap: refused"), qPrintable(QString::number(start)));
        }
        // A later install replaces it.
        replaceToldInstall(scene.plan.resultFile);
        QVERIFY(!QFileInfo::exists(scene.plan.workFolder));
        QCOMPARE(recoverInterruptedInstall(executable, scene.plan.resultFile), std::nullopt);
    }

    // A signal between any two steps: the log says which install is in place
    // and that one runs; only a stopped install leaves a result.
    void signalAtEachStep_data()
    {
        QTest::addColumn<QString>("command");   // stood in for on the PATH
        QTest::addColumn<QByteArray>("when");   // a case pattern on "<count>:<arguments>"; it signals after a match
        QTest::addColumn<QByteArray>("running"); // the install that runs afterwards
        QTest::addColumn<QByteArray>("lastLine");
        QTest::addColumn<QString>("step");      // in the result file; empty: none written

        const QByteArray stopped = "Install stopped; relaunching the previous install.";
        const QByteArray inPlace = "The new version is running.";
        QTest::newRow("copy made") << "cp" << QByteArray("*") << QByteArray("old") << stopped
                                   << "copying the new version";
        // Swapped but not yet started: the old install is still the proven one.
        QTest::newRow("new folder swapped in") << "swap" << QByteArray("4:--update-swap\\ *") << QByteArray("old") << stopped
                                               << "moving the new version into place";
        QTest::newRow("old folder being removed") << "rm" << QByteArray("2:-rf\\ *.old") << QByteArray("new") << inPlace
                                                  << QString();
    }
    void signalAtEachStep()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, when);
        QFETCH(QByteArray, running);
        QFETCH(QByteArray, lastLine);
        QFETCH(QString, step);
        Scene scene;
        QVERIFY(scene.base.isValid());
        const QString real = command == u"swap" ? qelt::test::buildPath(u"/tests/qelt_updateswap_tool") : QStandardPaths::findExecutable(command);
        QVERIFY(!real.isEmpty());
        const QString fakeBin = scene.base.path() + QStringLiteral("/fakebin");
        if (command == u"swap")
            scene.plan.swapProgram = fakeBin + QStringLiteral("/swap");
        // The real command runs first; then, on the matching call, the signal.
        writeFile(fakeBin + u'/' + command,
                  "#!/bin/sh\n'" + real.toUtf8() + "' \"$@\" || exit\ncase \"$#:$*\" in " + when
                      + ") kill -TERM \"$PPID\";; esac\nexit 0\n",
                  true);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), fakeBin + u':' + environment.value(QStringLiteral("PATH")));

        QVERIFY(scene.run(environment) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.relaunched()), running, 30000);
        QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral("/share/qelt/") + QString::fromLatin1(running) + QStringLiteral(".txt")), running);
        QVERIFY(!QFileInfo::exists(scene.oldAside()));
        QVERIFY(!QFileInfo::exists(scene.newAside()));
        const QByteArray log = readFile(scene.log());
        QVERIFY2(log.endsWith("Stopped by SIGTERM.\n" + lastLine + '\n'), log.constData());
        if (step.isEmpty()) {
            QVERIFY(!QFileInfo::exists(scene.plan.resultFile));
        } else {
            QCOMPARE(scene.result().value(QStringLiteral("step")).toString(), step);
            QCOMPARE(scene.result().value(QStringLiteral("reason")).toString(), QStringLiteral("stopped by SIGTERM"));
        }
    }

    // Before anything is touched, the installer waits until the old program
    // has ended (a zombie has) and nothing holds the data folder's lock, and
    // it must be the only installer of this root. Otherwise nothing is
    // touched, nothing started, and the result says why.
    void waitsForTheOldProgramAndOtherInstallers_data()
    {
        QTest::addColumn<QString>("holder"); // what stands in the way
        QTest::addColumn<QString>("step");   // empty: the install goes through
        QTest::addColumn<QString>("reason");
        QTest::newRow("old program still running") << "running" << "waiting for QELT to quit" << "the running QELT did not quit";
        QTest::newRow("old program a zombie") << "zombie" << QString() << QString();
        QTest::newRow("another QELT holds the data folder") << "data lock" << "waiting for QELT to quit"
                                                            << "the running QELT did not quit";
        QTest::newRow("another installer of this root") << "install lock" << "waiting for another update"
                                                        << "another update of this install is running";
        // Between this installer's open and its lock, the one before it ended
        // and removed the file, and a third made it anew: the lock taken is on
        // a file no longer at that name.
        QTest::newRow("lock file replaced before it was locked") << "install lock replaced" << "waiting for another update"
                                                                 << "another update of this install is running";
        // Neither blocks the open nor is written through.
        QTest::newRow("a FIFO at the lock") << "install lock FIFO" << "waiting for another update"
                                            << "the update lock is not a file of yours";
        QTest::newRow("a dangling link at the lock") << "install lock link" << "waiting for another update"
                                                     << "the update lock is not a file of yours";
    }
    void waitsForTheOldProgramAndOtherInstallers()
    {
        QFETCH(QString, holder);
        QFETCH(QString, step);
        QFETCH(QString, reason);
        Scene scene;
        QVERIFY(scene.base.isValid());
        QProcess old;
        old.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (holder == u"running") {
            old.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        } else if (holder == u"zombie") {
            // A child that has ended and that its parent never reaps.
            old.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0 & echo $!; exec sleep 600")});
        }
        // The lock held here, as another QELT or installer holds it.
        int lockFd = -1;
        const QString linkTarget = scene.base.path() + QStringLiteral("/made-through-the-link");
        if (holder == u"install lock FIFO") {
            QVERIFY(QDir().mkpath(QFileInfo(scene.installLock()).path()));
            QCOMPARE(::mkfifo(QFile::encodeName(scene.installLock()).constData(), 0600), 0);
        } else if (holder == u"install lock link") {
            QVERIFY(QFile::link(linkTarget, scene.installLock()));
        } else if (holder.endsWith(QStringLiteral("lock"))) {
            const QString lock = holder == u"data lock" ? scene.plan.instanceLock : scene.installLock();
            QVERIFY(QDir().mkpath(QFileInfo(lock).path()));
            lockFd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(lockFd >= 0);
            QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        } else if (holder == u"running" || holder == u"zombie") {
            QVERIFY(old.waitForStarted());
        }
        auto stop = qScopeGuard([&] {
            if (lockFd >= 0)
                ::close(lockFd);
            old.kill();
            old.waitForFinished();
        });
        if (holder == u"zombie") {
            QTRY_VERIFY(old.canReadLine());
            scene.plan.oldProcessId = old.readLine().trimmed().toLongLong();
            QTRY_VERIFY(readFile(QStringLiteral("/proc/%1/stat").arg(scene.plan.oldProcessId)).contains(") Z "));
        } else if (holder == u"running") {
            scene.plan.oldProcessId = old.processId();
        }
        scene.plan.quitWaitSeconds = 1;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (holder == u"install lock replaced") {
            const QString real = QStandardPaths::findExecutable(QStringLiteral("flock"));
            QVERIFY(!real.isEmpty());
            const QString fakeBin = scene.base.path() + QStringLiteral("/fakebin");
            writeFile(fakeBin + QStringLiteral("/flock"),
                      "#!/bin/sh\nif [ \"$*\" = '-n 9' ]; then rm -f \"$LOCK_TO_REPLACE\" && : > \"$LOCK_TO_REPLACE\"; fi\nexec '"
                          + real.toUtf8() + "' \"$@\"\n",
                      true);
            environment.insert(QStringLiteral("PATH"), fakeBin + u':' + environment.value(QStringLiteral("PATH")));
            environment.insert(QStringLiteral("LOCK_TO_REPLACE"), scene.installLock());
        }
        writeFile(scene.script(), installerScript(scene.plan).toUtf8(), true);
        const QMap<QString, QByteArray> before = scene.snapshot();

        if (step.isEmpty()) {
            QCOMPARE(scene.run(environment), 0);
            QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.relaunched()), QByteArray("new"), 30000);
            QVERIFY(!QFileInfo::exists(scene.installLock()));
            return;
        }
        QCOMPARE(scene.run(environment), 1);
        const QJsonObject result = scene.result();
        QCOMPARE(result.value(QStringLiteral("step")).toString(), step);
        QCOMPARE(result.value(QStringLiteral("reason")).toString(), reason);
        QCOMPARE(result.value(QStringLiteral("version")).toString(), QStringLiteral("2.0.0"));
        QVERIFY(QFile::remove(scene.plan.resultFile));
        QVERIFY(QFile::remove(scene.log()));
        // An installer removes its own lock file, never another's.
        QCOMPARE(QFileInfo(scene.installLock()).exists() || QFileInfo(scene.installLock()).isSymLink(),
                 holder.startsWith(QStringLiteral("install lock")));
        QVERIFY(!QFileInfo::exists(linkTarget));
        if (holder == u"install lock replaced")
            QVERIFY(QFile::remove(scene.installLock()));
        if (holder != u"data lock")
            QVERIFY(QDir().rmpath(QFileInfo(scene.plan.resultFile).absolutePath()));
        QCOMPARE(scene.snapshot(), before);
        if (holder == u"running")
            QCOMPARE(old.state(), QProcess::Running);
    }

    // When the old tree cannot be put back, neither tree is deleted: the new
    // one stays at the root (the exchange never leaves it empty), the
    // previous version runs from beside it and the result says where.
    void rollbackThatCannotPutBackKeepsBoth()
    {
        Scene scene;
        QVERIFY(scene.base.isValid());
        makeInstall(scene.plan.source, "new", scene.plan.resultFile, Start::endsAtOnce);
        // The exchange that would put the old tree back fails.
        scene.plan.swapProgram = scene.base.path() + QStringLiteral("/fakebin/swap");
        standInSwap(scene.plan.swapProgram,
                    "case $1 in --update-exchange) echo 'swap: Read-only file system' >&2; exit 1;; esac");

        QVERIFY(scene.run() != 0);
        // The previous version runs from its moved-aside folder, whole.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.oldAside() + QStringLiteral("/relaunched")), QByteArray("old"), 30000);
        QCOMPARE(readFile(scene.oldAside() + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
        QVERIFY(QFileInfo::exists(scene.oldAside() + QStringLiteral("/.qelt-install")));
        QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral("/share/qelt/new.txt")), QByteArray("new"));
        QVERIFY(QFileInfo::exists(scene.plan.installRoot + QStringLiteral("/bin/qelt")));
        const QString where = QStringLiteral("QELT could not be put back; the previous version is in ") + scene.oldAside();
        QCOMPARE(scene.result().value(QStringLiteral("reason")).toString(), where);
        const QByteArray log = readFile(scene.log());
        QVERIFY2(log.endsWith("Install stopped; " + where.toUtf8() + ".\n"), log.constData());
    }

    // The install's name is taken by one exchange: a watcher in the parent
    // never finds it missing, whether the install goes through or is rolled back.
    void nameIsNeverFree_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QByteArray>("running");
        QTest::newRow("installed") << int(Start::reports) << QByteArray("new");
        QTest::newRow("rolled back") << int(Start::endsAtOnce) << QByteArray("old");
    }
    void nameIsNeverFree()
    {
        QFETCH(int, start);
        QFETCH(QByteArray, running);
        Scene scene;
        QVERIFY(scene.base.isValid());
        makeInstall(scene.plan.source, "new", scene.plan.resultFile, Start(start));
        const QString watched = scene.base.path() + QStringLiteral("/watch");
        QProcess watcher;
        watcher.start(QStringLiteral("bash"),
                      {QStringLiteral("-c"),
                       QStringLiteral("n=0; : > \"$2.ready\"; while [ ! -e \"$2.stop\" ]; do "
                                      "[ -d \"$1\" ] || echo missing >> \"$2.missing\"; n=$((n+1)); done; echo $n > \"$2.count\""),
                       QStringLiteral("watch"), scene.plan.installRoot, watched});
        QVERIFY(watcher.waitForStarted());
        QTRY_VERIFY(QFileInfo::exists(watched + QStringLiteral(".ready")));

        scene.run();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.relaunched()), running, 30000);
        writeFile(watched + QStringLiteral(".stop"), {});
        QVERIFY(watcher.waitForFinished(30000));
        QVERIFY(readFile(watched + QStringLiteral(".count")).trimmed().toLongLong() > 0);
        QVERIFY(!QFileInfo::exists(watched + QStringLiteral(".missing")));
    }

    // A killed installer (the OOM killer, a power loss) leaves its folders;
    // the next start, once nothing holds the lock, removes them, clears the
    // handshake and says what happened. The install at the root is whole.
    void killedInstallerIsRecoveredAtNextStart_data()
    {
        QTest::addColumn<QString>("command");    // stood in for; it kills the installer after a matching call
        QTest::addColumn<QByteArray>("when");     // a case pattern on "<count>:<arguments>"
        QTest::addColumn<QByteArray>("atRoot");   // the install left at the root
        QTest::addColumn<QString>("leftAside");   // the installer's tree it left beside it: "old", "new" or none
        QTest::addColumn<QString>("version");     // the handshake's version; empty: none was written
        QTest::newRow("before copying") << "sleep" << QByteArray("1:1") << QByteArray("old") << QString() << QString();
        QTest::newRow("while copying") << "cp" << QByteArray("*") << QByteArray("old") << "new" << QString();
        QTest::newRow("right after the swap") << "swap" << QByteArray("4:--update-swap\\ *") << QByteArray("new") << "old"
                                              << QString();
        QTest::newRow("while the new version starts") << "sleep" << QByteArray("1:0.2") << QByteArray("new") << "old"
                                                      << "2.0.0";
    }
    void killedInstallerIsRecoveredAtNextStart()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, when);
        QFETCH(QByteArray, atRoot);
        QFETCH(QString, leftAside);
        QFETCH(QString, version);
        Scene scene;
        QVERIFY(scene.base.isValid());
        QVERIFY(scene.stageBesideInstall(QStringLiteral("0B5E3A2C-1111-4222-8333-944455556666")));
        const QString parent = QFileInfo(scene.plan.installRoot).path();
        // It never answers, so the installer is still waiting when it is killed.
        makeInstall(scene.plan.source, "new", scene.plan.resultFile, Start::hangs);
        const QString pidFile = parent + QStringLiteral("/new.pid");
        const auto stopNew = qScopeGuard([&] {
            if (const qint64 pid = readFile(pidFile).trimmed().toLongLong(); pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        });
        const QString fakeBin = scene.base.path() + QStringLiteral("/fakebin");
        QString real = QStandardPaths::findExecutable(command);
        if (command == u"swap") {
            real = qelt::test::buildPath(u"/tests/qelt_updateswap_tool");
            scene.plan.swapProgram = fakeBin + QStringLiteral("/swap");
        }
        QVERIFY(!real.isEmpty());
        writeFile(fakeBin + u'/' + command,
                  "#!/bin/sh\n'" + real.toUtf8() + "' \"$@\" || exit\ncase \"$#:$*\" in " + when
                      + ") kill -KILL \"$PPID\";; esac\nexit 0\n",
                  true);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), fakeBin + u':' + environment.value(QStringLiteral("PATH")));

        QCOMPARE(scene.run(environment), -1);
        const QString name = QFileInfo(scene.plan.installRoot).fileName();
        const auto beside = [&] {
            QStringList names = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            names.removeAll(QStringLiteral("new.pid"));
            return names;
        };
        QStringList removed{scene.plan.workFolder};
        if (!leftAside.isEmpty())
            removed.prepend(scene.plan.installRoot + QStringLiteral(".qelt-update-5F0C-TEST.") + leftAside);
        QVERIFY2(QFileInfo::exists(scene.installLock()), qPrintable(beside().join(u' ')));
        const QStringList left = beside();

        // While another holds the lock, an installer may still run: nothing is touched.
        const QString executable = scene.plan.installRoot + QStringLiteral("/bin/qelt");
        {
            const int fd = ::open(QFile::encodeName(scene.installLock()).constData(), O_RDWR | O_CLOEXEC);
            QVERIFY(fd >= 0);
            // The stand-in that killed the installer shares its lock until it exits too.
            QTRY_COMPARE_WITH_TIMEOUT(::flock(fd, LOCK_EX | LOCK_NB), 0, 10000);
            QCOMPARE(recoverInterruptedInstall(executable, scene.plan.resultFile), std::nullopt);
            ::close(fd);
            QCOMPARE(beside(), left);
        }

        const auto found = recoverInterruptedInstall(executable, scene.plan.resultFile);
        QVERIFY(found);
        QCOMPARE(found->version, version);
        QCOMPARE(found->root, scene.plan.installRoot);
        QCOMPARE(found->removed, removed);
        QCOMPARE(found->movedBack, QString());
        QCOMPARE(beside(), QStringList{name});
        QCOMPARE(readFile(scene.plan.installRoot + QStringLiteral("/share/qelt/") + QString::fromLatin1(atRoot) + QStringLiteral(".txt")),
                 atRoot);
        QVERIFY(QFileInfo::exists(scene.plan.installRoot + QStringLiteral("/.qelt-install")));
        QVERIFY(!QFileInfo::exists(scene.plan.resultFile));
        // Told once.
        QCOMPARE(recoverInterruptedInstall(executable, scene.plan.resultFile), std::nullopt);
    }

    // Started from the tree an installer left aside: it goes back under the
    // install's name when that is free, and stays where it is otherwise.
    void treeLeftAsideGoesBack_data()
    {
        QTest::addColumn<bool>("nameTaken");
        QTest::newRow("name free") << false;
        QTest::newRow("name taken") << true;
    }
    void treeLeftAsideGoesBack()
    {
        QFETCH(bool, nameTaken);
        QTemporaryDir base;
        const QString root = base.path() + QStringLiteral("/QELT");
        const QString aside = root + QStringLiteral(".qelt-update-5F0C-TEST.old");
        const QString result = base.path() + QStringLiteral("/update-result.json");
        makeInstall(aside, "old", result);
        if (nameTaken)
            makeInstall(root, "new", result);

        const auto found = recoverInterruptedInstall(aside + QStringLiteral("/bin/qelt"), result);
        if (nameTaken) {
            QCOMPARE(found, std::nullopt);
            QCOMPARE(readFile(aside + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
            QCOMPARE(readFile(root + QStringLiteral("/share/qelt/new.txt")), QByteArray("new"));
            return;
        }
        QVERIFY(found);
        QCOMPARE(found->movedBack, aside);
        QCOMPARE(found->root, root);
        QCOMPARE(found->removed, QStringList());
        QVERIFY(!QFileInfo::exists(aside));
        QCOMPARE(readFile(root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
    }

    // A crafted tag is printed, never run.
    void craftedVersionRunsNothing()
    {
        Scene scene;
        QVERIFY(scene.base.isValid());
        const QString trap = scene.base.path() + QStringLiteral("/pwned");
        scene.plan.version = QStringLiteral("1.0$(touch %1)`touch %1-2`'$(touch %1-3)'\"$(touch %1-4)\"").arg(trap);
        // Stop right after the echo so the log stays to be read.
        QVERIFY(QDir(scene.plan.source).removeRecursively());

        QVERIFY(scene.run() != 0);
        const QStringList created = QDir(scene.base.path()).entryList({QStringLiteral("pwned*")});
        QVERIFY2(created.isEmpty(), qPrintable(created.join(u' ')));
        const QString firstLine = QString::fromUtf8(readFile(scene.log())).section(u'\n', 0, 0);
        QCOMPARE(firstLine, QStringLiteral("Installing QELT ") + scene.plan.version + kEllipsis);
    }
};

QTEST_GUILESS_MAIN(TestAppUpdateScript)
#include "tst_appupdatescript.moc"
