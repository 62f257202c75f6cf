// The resident memory of a process, as the diagram budget reads a renderer's.
#include "foundation/ProcessMemory.h"

#include <QProcess>
#include <QTest>

#include <unistd.h>

using namespace qelt;

class TestProcessMemory : public QObject
{
    Q_OBJECT

private slots:
    // This process holds at least the megabytes it has just touched.
    void readsARunningProcess()
    {
        QByteArray touched(32 * 1024 * 1024, '\x01');
        const std::optional<qint64> resident = residentBytes(::getpid());
        QVERIFY(resident);
        QVERIFY(*resident >= touched.size());
    }

    // A child that has ended (and been reaped) has nothing to read; nor has
    // no process at all.
    void noneForAProcessGone()
    {
        QProcess child;
        child.start(QStringLiteral("/bin/true"), {});
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();
        QVERIFY(child.waitForFinished());
        QCOMPARE(residentBytes(pid), std::nullopt);
        QCOMPARE(residentBytes(0), std::nullopt);
        QCOMPARE(residentBytes(-1), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestProcessMemory)
#include "tst_processmemory.moc"
