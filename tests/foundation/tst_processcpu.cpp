// The processor time of a process tree, as the diagram renderer charges a page.
#include "foundation/ProcessCpu.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace qelt;

class TestProcessCpu : public QObject
{
    Q_OBJECT

private slots:
    // The work of a grandchild counts for the process at the top, which
    // itself only waits.
    void countsTheWholeTree()
    {
        QProcess top;
        // A group of its own, so the grandchild ends with it.
        top.setChildProcessModifier([] { ::setpgid(0, 0); });
        top.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sh -c 'while :; do :; done'")});
        QVERIFY(top.waitForStarted());
        const auto kill = qScopeGuard([&top] {
            ::kill(-pid_t(top.processId()), SIGKILL);
            top.waitForFinished();
        });
        const std::optional<std::chrono::milliseconds> start = treeCpuTime(top.processId());
        QVERIFY(start);
        QTRY_VERIFY_WITH_TIMEOUT(treeCpuTime(top.processId()).value_or(start.value()) - *start
                                     >= std::chrono::milliseconds(300),
                                 30000);
    }

    // Nothing to read of a process that has ended, nor of none at all.
    void noneForAProcessGone()
    {
        QProcess child;
        child.start(QStringLiteral("/bin/true"), {});
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();
        QVERIFY(child.waitForFinished());
        QCOMPARE(treeCpuTime(pid), std::nullopt);
        QCOMPARE(treeCpuTime(0), std::nullopt);
        QCOMPARE(treeCpuTime(-1), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestProcessCpu)
#include "tst_processcpu.moc"
