// Diagram pages on disk: private to the user whatever the umask, and what a
// run that crashed left behind removed at the next start, but nothing of
// another user, of a process still running, or behind a link.
#include "support/ServerStandIn.h"
#include "services/DiagramStaging.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace qelt;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

QString pageFolderName(qint64 pid)
{
    return QStringLiteral("qelt-diagram-%1-").arg(pid) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool makeFolderWithPage(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QFile page(folder + QStringLiteral("/diagram.html"));
    return page.open(QIODevice::WriteOnly) && page.write("<html></html>") > 0;
}

} // namespace

class TestDiagramStaging : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_temporaryFolder;

private slots:
    void init()
    {
        QVERIFY(m_temp.isValid());
        m_temporaryFolder = m_temp.path() + QStringLiteral("/tmp-") + QUuid::createUuid().toString(QUuid::Id128);
        QVERIFY(QDir().mkpath(m_temporaryFolder));
        qputenv("TMPDIR", m_temporaryFolder.toUtf8());
    }

    void pagesArePrivate_data()
    {
        QTest::addColumn<int>("umask");
        QTest::newRow("022") << 022;
        QTest::newRow("000") << 0;
        QTest::newRow("077") << 077;
    }
    void pagesArePrivate()
    {
        QFETCH(int, umask);
        const mode_t before = ::umask(mode_t(umask));
        const auto restore = qScopeGuard([before] { ::umask(before); });
        const QString folder = diagramstaging::stage(QStringLiteral("<html>é</html>"));
        QVERIFY(!folder.isEmpty());
        QCOMPARE(QFileInfo(folder).absolutePath(), QDir(m_temporaryFolder).canonicalPath());
        QVERIFY(QFileInfo(folder).fileName().contains(QRegularExpression(
            QStringLiteral("^qelt-diagram-%1-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                .arg(::getpid()))));
        QCOMPARE(modeOf(folder), mode_t(0700));
        const QString page = folder + QStringLiteral("/diagram.html");
        QCOMPARE(modeOf(page), mode_t(0600));
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QStringLiteral("<html>é</html>").toUtf8());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("diagram.html")});
        diagramstaging::release(folder);
        QVERIFY(!QFileInfo::exists(folder));
    }

    // At start: the folders of a dead run go; this run's own, those of
    // another running process (another program of ours with another data
    // folder), another user's, links, files and other names stay.
    void leftOversOfDeadRunsGo()
    {
        const qint64 ended = test::exitedProcessId();
        QProcess running;
        running.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(running.waitForStarted());
        const auto stop = qScopeGuard([&running] {
            running.kill();
            running.waitForFinished();
        });

        const QDir temporary(m_temporaryFolder);
        const QString dead = temporary.filePath(pageFolderName(ended));
        const QString deadEmpty = temporary.filePath(pageFolderName(ended));
        QVERIFY(makeFolderWithPage(dead));
        QVERIFY(QDir().mkpath(deadEmpty));
        const QString live = temporary.filePath(pageFolderName(running.processId()));
        QVERIFY(makeFolderWithPage(live));
        const QString own = diagramstaging::stage(QStringLiteral("<html></html>"));
        QVERIFY(!own.isEmpty());
        const QString otherName = temporary.filePath(QStringLiteral("qelt-diagram-notes"));
        QVERIFY(makeFolderWithPage(otherName));
        // No creator on record (an older name): whose it is cannot be told.
        const QString unknown =
            temporary.filePath(QStringLiteral("qelt-diagram-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        QVERIFY(makeFolderWithPage(unknown));
        QTemporaryDir outside;
        QVERIFY(makeFolderWithPage(outside.path() + QStringLiteral("/target")));
        const QString link = temporary.filePath(pageFolderName(ended));
        QVERIFY(QFile::link(outside.path() + QStringLiteral("/target"), link));
        const QString plainFile = temporary.filePath(pageFolderName(ended));
        QFile file(plainFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString foreign = temporary.filePath(pageFolderName(ended));
        QVERIFY(makeFolderWithPage(foreign));
        // Only root can give a folder away; others see the owner test below.
        const bool root = ::geteuid() == 0;
        if (root)
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);

        // Seen from another user, none of these is theirs.
        QCOMPARE(diagramstaging::removeLeftOvers(m_temporaryFolder, ::getuid() + 1000), 0);
        QVERIFY(QFileInfo::exists(dead));

        const int removed = diagramstaging::removeLeftOvers(m_temporaryFolder, ::getuid());
        QCOMPARE(removed, root ? 2 : 3);
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(!QFileInfo::exists(deadEmpty));
        QVERIFY(QFileInfo::exists(own + QStringLiteral("/diagram.html")));
        QVERIFY(QFileInfo::exists(live + QStringLiteral("/diagram.html")));
        QVERIFY(QFileInfo::exists(unknown + QStringLiteral("/diagram.html")));
        QVERIFY(QFileInfo::exists(otherName + QStringLiteral("/diagram.html")));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(outside.path() + QStringLiteral("/target/diagram.html")));
        QVERIFY(QFileInfo(plainFile).isFile());
        QCOMPARE(QFileInfo::exists(foreign), root);

        diagramstaging::release(own);
        QVERIFY(!QFileInfo::exists(own));
        QCOMPARE(diagramstaging::removeLeftOvers(QString(), ::getuid()), 0);

        // Once that process has ended, its folder goes too.
        running.kill();
        QVERIFY(running.waitForFinished());
        QCOMPARE(diagramstaging::removeLeftOvers(m_temporaryFolder, ::getuid()), 1);
        QVERIFY(!QFileInfo::exists(live));
    }
};

QTEST_GUILESS_MAIN(TestDiagramStaging)
#include "tst_diagramstaging.moc"
