#include "foundation/Paths.h"
#include "foundation/PrivateFolder.h"
#include "foundation/RegularFile.h"
#include "foundation/SaveFile.h"

#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using qelt::Error;
using qelt::Links;
using qelt::readRegularFile;
using qelt::readWholeFile;
using qelt::writeFileAtomically;

namespace {

constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kOwnerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

QByteArray readRaw(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
} // namespace

class TestSaveFile : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qelt::test::TemporaryHome> m_home;

    QString file(const QString &name) const { return m_home->path() + u'/' + name; }

private slots:
    void init()
    {
        m_home = std::make_unique<qelt::test::TemporaryHome>();
        QVERIFY(m_home->isValid());
    }

    void cleanup() { m_home.reset(); }

    void createsThenReplaces()
    {
        const QString path = file(QStringLiteral("out.json"));
        QVERIFY(writeFileAtomically(path, "first").ok());
        QCOMPARE(readRaw(path), QByteArray("first"));

        QVERIFY(writeFileAtomically(path, "second, longer").ok());
        QCOMPARE(readRaw(path), QByteArray("second, longer"));

        QVERIFY(writeFileAtomically(path, QByteArray()).ok());
        QVERIFY(QFile::exists(path));
        QCOMPARE(QFileInfo(path).size(), 0);

        // Nothing is left behind next to the file.
        QCOMPARE(QDir(m_home->path()).entryList(QDir::Files), QStringList{QStringLiteral("out.json")});
    }

    void readsBackWhatWasWritten()
    {
        const QString path = file(QStringLiteral("blob.bin"));
        QByteArray bytes;
        for (int i = 0; i < 70000; ++i)
            bytes.append(char(i * 7));
        QVERIFY(writeFileAtomically(path, bytes).ok());

        const auto read = readWholeFile(path);
        QVERIFY(read.ok());
        QCOMPARE(*read, bytes);
    }

    void appliesRequestedPermissions()
    {
        const QString fresh = file(QStringLiteral("fresh.secret"));
        QVERIFY(writeFileAtomically(fresh, "key", kOwnerReadWrite).ok());
        QCOMPARE(QFile::permissions(fresh) & (kOwnerAll | kGroupOrOther), kOwnerReadWrite);

        // Replacing a world-readable file narrows it too.
        const QString wide = file(QStringLiteral("wide.secret"));
        QVERIFY(writeRaw(wide, "old"));
        QVERIFY(QFile::setPermissions(wide, kOwnerReadWrite | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(writeFileAtomically(wide, "new", kOwnerReadWrite).ok());
        QCOMPARE(QFile::permissions(wide) & (kOwnerAll | kGroupOrOther), kOwnerReadWrite);
        QCOMPARE(readRaw(wide), QByteArray("new"));
    }

    void failsWhereNoFileCanBe_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("target is a folder") << QStringLiteral("folder");
        QTest::newRow("parent is a file") << QStringLiteral("blocker/out.json");
        QTest::newRow("grandparent is a file") << QStringLiteral("blocker/sub/out.json");
        QTest::newRow("parent missing") << QStringLiteral("missing/out.json");
    }

    void failsWhereNoFileCanBe()
    {
        QFETCH(QString, relativePath);

        QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("folder")));
        QVERIFY(writeRaw(file(QStringLiteral("blocker")), "a file"));
        const QString path = file(relativePath);

        const auto written = writeFileAtomically(path, "data", kOwnerReadWrite);
        QVERIFY(!written.ok());
        QCOMPARE(written.error().kind, Error::Kind::Io);
        QVERIFY2(written.error().text.contains(path), qPrintable(written.error().text));

        QVERIFY(QFileInfo(file(QStringLiteral("folder"))).isDir());
        QCOMPARE(readRaw(file(QStringLiteral("blocker"))), QByteArray("a file"));
    }

    void failedWriteLeavesTheOldFile_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pieces");
        // A large write goes straight to disk and fails there; a small one is
        // buffered and only fails when the file is committed. Many small
        // pieces are gathered into blocks, and any block can fail.
        QTest::newRow("fails while writing") << 64 * 1024 << 256 * 1024 << 1;
        QTest::newRow("fails on commit") << 1024 << 8000 << 1;
        QTest::newRow("small pieces fail in an early block") << 64 * 1024 << 3 * 1024 * 1024 << 3000;
        QTest::newRow("small pieces fail in the last block") << 1024 * 1024 + 10 << 1024 * 1024 + 500 << 1000;
    }

    void failedWriteLeavesTheOldFile()
    {
        QFETCH(int, limit);
        QFETCH(int, size);
        QFETCH(int, pieces);
        const QByteArray bytes(size, 'x');
        QList<QByteArrayView> parts;
        for (int i = 0; i < pieces; ++i) {
            const qsizetype from = qsizetype(size) * i / pieces;
            parts.append(QByteArrayView(bytes).sliced(from, qsizetype(size) * (i + 1) / pieces - from));
        }

        const QString path = file(QStringLiteral("keep.json"));
        QVERIFY(writeRaw(path, "original"));

        qelt::Result<void> failed = qelt::Result<void>::success();
        {
            qelt::test::FileSizeLimit cap{rlim_t(limit)};
            if (!cap.isActive())
                QSKIP("Cannot limit the file size here");
            failed = writeFileAtomically(path, parts);
        }
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().kind, Error::Kind::Io);
        QVERIFY2(failed.error().text.contains(path), qPrintable(failed.error().text));

        QCOMPARE(readRaw(path), QByteArray("original"));
        // The half-written temporary file is gone too.
        QCOMPARE(QDir(m_home->path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.json")});
    }

    void readingAMissingFileFails()
    {
        const QString path = file(QStringLiteral("absent.json"));
        const auto read = readWholeFile(path);
        QVERIFY(!read.ok());
        QCOMPARE(read.error().kind, Error::Kind::Io);
        QVERIFY2(read.error().text.contains(path), qPrintable(read.error().text));
    }

    // Only a regular file within the cap is read; nothing else blocks or
    // fills memory.
    void readsOnlyASmallRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("refuseLinks");
        QTest::addColumn<bool>("read");
        QTest::newRow("regular file") << "file" << true << true;
        QTest::newRow("at the cap") << "full" << true << true;
        QTest::newRow("past the cap") << "large" << true << false;
        QTest::newRow("FIFO") << "fifo" << false << false;
        QTest::newRow("/dev/zero") << "zero" << false << false;
        QTest::newRow("link to /dev/zero") << "zero link" << false << false;
        QTest::newRow("link to a file, followed") << "link" << false << true;
        QTest::newRow("link to a file, refused") << "link" << true << false;
        QTest::newRow("folder") << "folder" << false << false;
        QTest::newRow("missing") << "missing" << false << false;
    }
    void readsOnlyASmallRegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, refuseLinks);
        QFETCH(bool, read);
        const QByteArray bytes = "KEY=value\n";
        const QString target = file(QStringLiteral("target"));
        QVERIFY(writeRaw(target, bytes));
        QString path = file(QStringLiteral("subject"));
        qint64 cap = bytes.size();
        if (kind == u"file" || kind == u"full") {
            path = target;
            cap += kind == u"file" ? 100 : 0;
        } else if (kind == u"large") {
            path = target;
            cap -= 1;
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"zero") {
            path = QStringLiteral("/dev/zero");
        } else if (kind == u"zero link") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == u"link") {
            QVERIFY(QFile::link(target, path));
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(path));
        }
        const auto got = readRegularFile(path, cap, refuseLinks ? Links::refuse : Links::follow);
        QCOMPARE(got.ok(), read);
        if (read) {
            QCOMPARE(got.value(), bytes);
        } else {
            QCOMPARE(got.error().kind, Error::Kind::Io);
            QVERIFY2(got.error().text.contains(path), qPrintable(got.error().text));
        }
        // readWholeFile takes the same care, without a cap.
        if (kind == u"fifo" || kind == u"zero" || kind == u"folder")
            QVERIFY(!readWholeFile(path).ok());
    }

    void readsAnEmptyFile()
    {
        const QString path = file(QStringLiteral("empty"));
        QVERIFY(writeRaw(path, {}));
        const auto read = readWholeFile(path);
        QVERIFY(read.ok());
        QVERIFY(read->isEmpty());
    }

    // Pieces of every size reach the file in order, gathered or not.
    void writesPiecesInOrder()
    {
        QByteArray expected;
        QList<QByteArray> owned;
        for (const int size : {0, 1, 3, 1000, 1024 * 1024 - 2, 5, 1024 * 1024, 7, 2 * 1024 * 1024 + 1, 9}) {
            QByteArray piece(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                piece[i] = char('a' + (owned.size() + i) % 26);
            expected += piece;
            owned.append(piece);
        }
        const QList<QByteArrayView> parts(owned.cbegin(), owned.cend());
        const QString path = file(QStringLiteral("pieces"));
        QVERIFY(writeFileAtomically(path, parts).ok());
        QCOMPARE(readRaw(path), expected);
    }

    // Reading with room after the contents: the same bytes, the room kept.
    void readsWithSpareRoom_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {0, 1, 4095, 4096, 1024 * 1024 + 3})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void readsWithSpareRoom()
    {
        QFETCH(int, size);
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 7);
        const QString path = file(QStringLiteral("spare"));
        QVERIFY(writeRaw(path, bytes));
        const auto read = readWholeFile(path, 64);
        QVERIFY(read.ok());
        QCOMPARE(read.value(), bytes);
        QVERIFY(read->capacity() - read->size() >= 64);
    }

    void dataFolderIsPrivate()
    {
        const QString expected = m_home->dataHome() + QStringLiteral("/QELT");
        QVERIFY(!QFileInfo::exists(expected));

        const auto folder = qelt::paths::dataFolder();
        QVERIFY(folder.ok());
        QCOMPARE(*folder, expected);
        QVERIFY(QFileInfo(expected).isDir());
        QCOMPARE(QFile::permissions(expected) & (kOwnerAll | kGroupOrOther), kOwnerAll);

        // An existing folder with wider access is narrowed.
        QVERIFY(QFile::setPermissions(expected, kOwnerAll | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                    | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QVERIFY(writeRaw(expected + QStringLiteral("/kept"), "x"));
        QCOMPARE(*qelt::paths::dataFolder(), expected);
        QCOMPARE(QFile::permissions(expected) & (kOwnerAll | kGroupOrOther), kOwnerAll);
        QCOMPARE(readRaw(expected + QStringLiteral("/kept")), QByteArray("x"));
    }

    void dataFolderFailsWhenItCannotExist()
    {
        QVERIFY(writeRaw(file(QStringLiteral("blocker")), "a file"));
        qputenv("XDG_DATA_HOME", file(QStringLiteral("blocker/share")).toLocal8Bit());

        const auto folder = qelt::paths::dataFolder();
        QVERIFY(!folder.ok());
        QCOMPARE(folder.error().kind, Error::Kind::Io);
        QVERIFY2(folder.error().text.contains(file(QStringLiteral("blocker/share/QELT"))),
                 qPrintable(folder.error().text));
    }

    void ensurePrivateFolderMakesParents()
    {
        const QString path = file(QStringLiteral("a/b/c"));
        QVERIFY(qelt::paths::ensurePrivateFolder(path).ok());
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(QFile::permissions(path) & (kOwnerAll | kGroupOrOther), kOwnerAll);
    }

    // A link at any folder on the way (the data folder or one below it) is
    // refused: nothing is made or written in its target, whose mode stays.
    void privateFoldersAreNeverReachedThroughALink_data()
    {
        QTest::addColumn<QString>("linked"); // below "data"
        QTest::newRow("the data folder") << "";
        QTest::newRow("a folder below it") << "/one";
        QTest::newRow("the last folder") << "/one/two";
    }
    void privateFoldersAreNeverReachedThroughALink()
    {
        QFETCH(QString, linked);
        const QString target = file(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0755), 0);
        const QString data = file(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(QFileInfo(data + linked).path()));
        QVERIFY(QFile::link(target, data + linked));

        const auto opened = qelt::paths::PrivateFolder::open(data, {QStringLiteral("one"), QStringLiteral("two")});
        QVERIFY(!opened.ok());
        QCOMPARE(opened.error().kind, Error::Kind::Io);
        QVERIFY(!qelt::paths::ensurePrivateFolder(data + linked).ok());
        QCOMPARE(QFile::permissions(target) & (kOwnerAll | kGroupOrOther),
                 kOwnerAll | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // Made private through the folder held open: one of ours without any
    // permission included, and a file named through it lands there even when
    // a link has taken the folder's place since.
    void aPrivateFolderIsTheOneOpened()
    {
        const QString data = file(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/one")));
        QCOMPARE(::chmod(QFile::encodeName(data + QStringLiteral("/one")).constData(), 0), 0);
        auto opened = qelt::paths::PrivateFolder::open(data, {QStringLiteral("one")});
        QVERIFY(opened.ok());
        QCOMPARE(QFile::permissions(data + QStringLiteral("/one")) & (kOwnerAll | kGroupOrOther), kOwnerAll);

        const QString target = file(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().rename(data + QStringLiteral("/one"), data + QStringLiteral("/moved")));
        QVERIFY(QFile::link(target, data + QStringLiteral("/one")));
        QVERIFY(writeFileAtomically(opened->filePath(QStringLiteral("secret.json")), "{}",
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                    .ok());
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/moved/secret.json")));
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void settingsFileFollowsTheConfigHome()
    {
        QCOMPARE(qelt::paths::settingsFile(), m_home->configHome() + QStringLiteral("/QELT/QELT.json"));
    }
};

QTEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
