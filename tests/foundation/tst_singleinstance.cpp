#include "foundation/SingleInstance.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using qelt::SingleInstance;

namespace {

// A child process that takes the lock on `folder` and then dies (`thenExit`)
// or holds it until killed; its pid once it holds the lock.
pid_t lockInChild(const QString &folder, bool thenExit)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/qelt.lock"));
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
        const char taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        if (thenExit)
            _exit(0);
        while (true)
            ::pause();
    }
    ::close(ready[1]);
    char taken = 'n';
    (void)!::read(ready[0], &taken, 1);
    ::close(ready[0]);
    return taken == 'y' ? child : -1;
}

} // namespace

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
        // Nobody is answered before it listens.
        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("not connected"));
        QVERIFY(instance.listen());

        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("ok\n"));
        QCOMPARE(activations.count(), 1);
        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("ok\n"));
        QCOMPARE(activations.count(), 2);
        // Anything else is turned away unanswered.
        QCOMPARE(ask(folder.path(), "show me\n"), QByteArray());
        QCOMPARE(activations.count(), 2);
    }

    void lockAndSocketGoWithTheInstance()
    {
        QTemporaryDir folder;
        {
            SingleInstance instance(folder.path());
            QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
            QVERIFY(instance.listen());
        }
        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("not connected"));
        SingleInstance next(folder.path());
        QCOMPARE(next.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
    }

    void runThatDiedLeavesNothingInTheWay()
    {
        QTemporaryDir folder;
        const pid_t crashed = lockInChild(folder.path(), true);
        QVERIFY(crashed > 0);
        QCOMPARE(waitpid(crashed, nullptr, 0), crashed);
        // Its socket file, left behind in the temporary folder.
        QFile leftOver(QDir::temp().filePath(SingleInstance::serverName(folder.path())));
        QVERIFY(leftOver.open(QIODevice::WriteOnly));
        leftOver.close();

        SingleInstance instance(folder.path());
        QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
        QVERIFY(instance.listen());
        QSignalSpy activations(&instance, &SingleInstance::activationRequested);
        QCOMPARE(ask(folder.path(), "activate\n"), QByteArray("ok\n"));
        QCOMPARE(activations.count(), 1);
    }

    void holderThatNeverAnswersIsGivenUpOn()
    {
        QTemporaryDir folder;
        const pid_t holder = lockInChild(folder.path(), false);
        QVERIFY(holder > 0);
        {
            SingleInstance instance(folder.path());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("holds .*qelt\\.lock but did not answer")));
            QCOMPARE(instance.claim(std::chrono::milliseconds(300)), SingleInstance::Claim::unanswered);
            QVERIFY(!instance.listen());
        }
        ::kill(holder, SIGKILL);
        QCOMPARE(waitpid(holder, nullptr, 0), holder);
        SingleInstance instance(folder.path());
        QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
    }

    void missingFolderIsMadePrivate()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral(".local/share/QELT"));
        SingleInstance instance(folder);
        QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
        QVERIFY(instance.listen());
        const auto permissions = QFileInfo(folder).permissions();
        QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                 | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)));
        QCOMPARE(ask(folder, "activate\n"), QByteArray("ok\n"));
    }

    void withoutALockTheProgramStillRuns()
    {
        QTemporaryDir home;
        QFile file(home.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // No folder can be made below a file, not even by root.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not lock .*qelt\\.lock")));
        SingleInstance instance(home.filePath(QStringLiteral("file/QELT")));
        QCOMPARE(instance.claim(std::chrono::seconds(5)), SingleInstance::Claim::first);
        QVERIFY(!instance.listen()); // another unguarded one may be there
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
