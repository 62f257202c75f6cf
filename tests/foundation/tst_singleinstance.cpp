#include "foundation/SingleInstance.h"

#include <QLocalSocket>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

using qelt::SingleInstance;

// The first launch's side: the lock, the socket and what it answers. The
// hand-over between real launches is tested with the program itself.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    // Sends `line` as another launch would and returns what came back once
    // the running one closed the connection.
    static QByteArray ask(const QString &folder, const QByteArray &line)
    {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::serverName(folder));
        if (!socket.waitForConnected(5000))
            return "not connected";
        socket.write(line);
        QByteArray answer;
        QDeadlineTimer deadline(10000);
        while (socket.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
            QTest::qWait(5); // the running one answers from this event loop
            answer += socket.readAll();
        }
        return answer + socket.readAll();
    }

private slots:
    void firstLaunchAnswersActivationRequests()
    {
        QTemporaryDir folder;
        SingleInstance instance(folder.path());
        QSignalSpy activations(&instance, &SingleInstance::activationRequested);
        QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("qelt.lock"))));

        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("ok\n"));
        QCOMPARE(activations.count(), 1);
        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("ok\n"));
        QCOMPARE(activations.count(), 2);
        // Anything else is turned away unanswered.
        QCOMPARE(ask(folder.path(), "show me\n"), QByteArray());
        QCOMPARE(activations.count(), 2);
    }

    void lockGoesWithTheInstance()
    {
        QTemporaryDir folder;
        {
            SingleInstance instance(folder.path());
            QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
        }
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("qelt.lock"))));
        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("not connected"));
    }

    void lockOfARunThatDiedIsTakenOver()
    {
        QTemporaryDir folder;
        const QString lockPath = folder.filePath(QStringLiteral("qelt.lock"));
        // A process that takes the lock and dies holding it.
        const pid_t child = fork();
        if (child == 0) {
            QLockFile lock(lockPath);
            _exit(lock.tryLock(0) ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFile::exists(lockPath));

        SingleInstance instance(folder.path());
        QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
        QSignalSpy activations(&instance, &SingleInstance::activationRequested);
        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("ok\n"));
        QCOMPARE(activations.count(), 1);
    }

    void withoutALockTheProgramStillRuns()
    {
        QTemporaryDir folder;
        const QString missing = folder.filePath(QStringLiteral("not/there"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not take .*qelt\\.lock")));
        SingleInstance instance(missing);
        QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
    }

    void serverNameIsPerUserAndFolder()
    {
        const QString name = SingleInstance::serverName(QStringLiteral("/home/ada/.local/share/QELT"));
        QVERIFY(name.startsWith(QStringLiteral("qelt-%1-").arg(getuid())));
        QCOMPARE(SingleInstance::serverName(QStringLiteral("/home/ada/.local/share/QELT/")), name);
        QCOMPARE(SingleInstance::serverName(QStringLiteral("/home/ada/.local/share/x/../QELT")), name);
        QVERIFY(SingleInstance::serverName(QStringLiteral("/home/bob/.local/share/QELT")) != name);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
