#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <gnu/libc-version.h>

namespace {

QMap<QString, QString> fieldsOf(const QByteArray &output)
{
    QMap<QString, QString> fields;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            fields.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return fields;
}

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

} // namespace

// A real child process that may restart itself, with the kernel's policy
// file replaced by one the test writes.
class TestHugePageHeap : public QObject
{
    Q_OBJECT

private slots:
    void adviceFollowsTheKernelPolicy_data()
    {
        QTest::addColumn<QString>("kernelPolicy");
        QTest::addColumn<QString>("userTunables"); // "(unset)" for none
        QTest::addColumn<bool>("restarts");
        QTest::addColumn<bool>("largeSteps"); // the heap grows by tens of MiB at once

        const QString madvise = QStringLiteral("always [madvise] never");
        const QString always = QStringLiteral("[always] madvise never");
        const QString unset = QStringLiteral("(unset)");
        QTest::newRow("advice wanted, nothing set") << madvise << unset << true << false;
        QTest::newRow("advice wanted, user's own settings")
            << madvise << QStringLiteral("glibc.malloc.tcache_count=0") << true << false;
        QTest::newRow("advice wanted, set but empty") << madvise << QStringLiteral("") << true << false;
        QTest::newRow("user chose already") << madvise << QStringLiteral("glibc.malloc.hugetlb=0") << false << false;
        QTest::newRow("huge pages always") << always << unset << false << true;
        QTest::newRow("huge pages always, user's own step")
            << always << QStringLiteral("glibc.malloc.top_pad=1048576") << false << false;
        QTest::newRow("huge pages never") << QStringLiteral("always madvise [never]") << unset << false << false;
        QTest::newRow("no policy file") << QString() << unset << false << false;
    }

    void adviceFollowsTheKernelPolicy()
    {
        QFETCH(QString, kernelPolicy);
        QFETCH(QString, userTunables);
        QFETCH(bool, restarts);
        QFETCH(bool, largeSteps);
        if ((restarts || largeSteps) && sanitized())
            QSKIP("the sanitizer's allocator replaces glibc's, so nothing changes");
        int major = 0;
        int minor = 0;
        std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor);
        if (restarts && major == 2 && minor < 35)
            QSKIP("this glibc has no huge-page setting");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString policyFile = dir.filePath(QStringLiteral("enabled"));
        if (!kernelPolicy.isNull()) {
            QFile file(policyFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kernelPolicy.toUtf8() + '\n');
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        environment.remove(QStringLiteral("QELT_HEAP_RESTART"));
        if (userTunables != u"(unset)")
            environment.insert(QStringLiteral("GLIBC_TUNABLES"), userTunables);
        environment.insert(QStringLiteral("PROBE_THP_MODE_FILE"), policyFile);
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(QELT_HEAP_RESTART_PROBE), {QStringLiteral("first arg"), QStringLiteral("--second")});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
        const auto fields = fieldsOf(probe.readAllStandardOutput());

        QCOMPARE(fields.value(QStringLiteral("restarted")), restarts ? QStringLiteral("1") : QStringLiteral("0"));
        // Children inherit exactly what the user had, and no trace of the restart.
        QCOMPARE(fields.value(QStringLiteral("now")), userTunables);
        QCOMPARE(fields.value(QStringLiteral("mark")), QStringLiteral("(unset)"));
        QCOMPARE(fields.value(QStringLiteral("args")), QStringLiteral("first arg|--second"));
        QCOMPARE(fields.value(QStringLiteral("heapMiB")).toInt() >= 32, largeSteps);
    }

    // A restart would start the wrong program, or leave the tool behind.
    void noRestartUnderALauncher_data()
    {
        QTest::addColumn<QStringList>("launcher");
        const QString loader = QStringLiteral("/lib64/ld-linux-x86-64.so.2");
        QTest::newRow("the dynamic loader run by hand") << QStringList{loader};
        QTest::newRow("valgrind") << QStringList{QStandardPaths::findExecutable(QStringLiteral("valgrind")),
                                                 QStringLiteral("-q")};
    }

    void noRestartUnderALauncher()
    {
        QFETCH(QStringList, launcher);
        if (sanitized())
            QSKIP("the sanitizer's allocator replaces glibc's");
        if (launcher.first().isEmpty() || !QFileInfo::exists(launcher.first()))
            QSKIP("this machine has no such launcher");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile policy(dir.filePath(QStringLiteral("enabled")));
        QVERIFY(policy.open(QIODevice::WriteOnly));
        policy.write("always [madvise] never\n");
        policy.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        environment.insert(QStringLiteral("PROBE_THP_MODE_FILE"), policy.fileName());
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral(QELT_HEAP_RESTART_PROBE),
                                                                   QStringLiteral("first arg"), QStringLiteral("--second")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        const auto fields = fieldsOf(probe.readAllStandardOutput());
        QCOMPARE(fields.value(QStringLiteral("restarted")), QStringLiteral("0"));
        QCOMPARE(fields.value(QStringLiteral("args")), QStringLiteral("first arg|--second"));
    }

    // With the machine's own policy: when the restart happens, glibc really
    // advises huge pages for the heap.
    void heapGetsTheAdvice()
    {
        QFile policy(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
        if (!policy.open(QIODevice::ReadOnly) || !policy.readAll().contains("[madvise]"))
            QSKIP("this kernel does not wait for advice");
        if (sanitized())
            QSKIP("the sanitizer's allocator replaces glibc's");
        // The user's "no" shows the check can tell the difference.
        for (const auto &[tunables, eligible] : {std::pair{"", "1"}, std::pair{"glibc.malloc.hugetlb=0", "0"}}) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("GLIBC_TUNABLES"));
            environment.remove(QStringLiteral("PROBE_THP_MODE_FILE"));
            if (*tunables)
                environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(tunables));
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral(QELT_HEAP_RESTART_PROBE), {});
            QVERIFY(probe.waitForFinished(10000));
            QCOMPARE(fieldsOf(probe.readAllStandardOutput()).value(QStringLiteral("heapEligible")),
                     QString::fromLatin1(eligible));
        }
    }
};

QTEST_GUILESS_MAIN(TestHugePageHeap)
#include "tst_hugepageheap.moc"
