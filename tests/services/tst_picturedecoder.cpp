// The picture decoder against the real decoder program: hostile files end
// in helpers that fail or are killed, ordinary ones come back at the size
// asked for, and nothing of either runs in this process.
#include "services/PictureDecoder.h"
#include "support/HostilePictures.h"
#include "support/TreePaths.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QThreadPool>
#include <QTest>

#include <QCoroTask>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>

using namespace qelt;
using namespace qelt::test;
using namespace std::chrono_literals;

namespace {

QByteArray encoded(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, format).write(image))
        qFatal("cannot write %s", format);
    return bytes;
}

QByteArray fixture(const char *name)
{
    QFile file(qelt::test::fixturesDir(u"/images/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no fixture %s", name);
    return file.readAll();
}

QByteArray drawing(QSize size)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">"
                          "<rect width=\"%1\" height=\"%2\" fill=\"teal\"/></svg>")
        .arg(size.width())
        .arg(size.height())
        .toUtf8();
}

// The most memory this process has held at once, in KiB.
long peakResidentKiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The longest gap between ticks of a 10 ms timer until `done`.
qint64 longestGapUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticks;
    ticks.setInterval(10ms);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticks.start();
    (void)QTest::qWaitFor(done, int(limit.count()));
    return longest;
}

// The user and system CPU time a process has used, in clock ticks.
qint64 cpuTicks(qint64 id)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which ends at the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}

bool processGone(qint64 id)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(id));
}

const QSize kBox(480, 1920);

} // namespace

class TestPictureDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(PictureDecoder::program()).isExecutable(), qPrintable(PictureDecoder::program()));
    }

    // Each ends in its helper: it fails, is killed past its wall-clock
    // limit or by a hand from outside, or is held to its memory and shows
    // no more than it declares. This process's memory stays where it was and
    // its event loop keeps turning.
    void hostilePictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("mayDecode"); // within the limits, to at most 1 x 1 or 100 x 100
        QTest::addColumn<bool>("killed");     // the helper is killed from outside
        QTest::newRow("8 MB GIF declaring 100 x 100") << hostile::gifOfLongCodes() << false << false;
        QTest::newRow("PNG declaring 1 x 1, ten 8 MB zTXt chunks") << hostile::pngWithTextChunks(10) << true << false;
        QTest::newRow("PNG declaring 1 x 1, a hundred 8 MB zTXt chunks")
            << hostile::pngWithTextChunks(100) << true << false;
        QTest::newRow("150 KB SVG, deep tree, 1,000 style rules") << hostile::svgOfDeepStyles() << false << false;
        QTest::newRow("truncated PNG") << encoded(QSize(2000, 1000), "png").left(400) << false << false;
        QTest::newRow("truncated JPEG") << encoded(QSize(2000, 1000), "jpeg").left(300) << false << false;
        QTest::newRow("helper killed") << hostile::svgOfDeepStyles() << false << true;
    }
    void hostilePictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, mayDecode);
        QFETCH(bool, killed);
        PictureDecoder::Limits limits;
        limits.wallLimit = killed ? 10min : 3s;
        PictureDecoder decoder(limits);
        const long peakBefore = peakResidentKiB();
        std::optional<PictureDecoder::Result> answer;
        QObject context;
        decoder.decode(QStringLiteral("hostile"), bytes, kBox, &context,
                       [&answer](const PictureDecoder::Result &result) { answer = result; });
        if (killed) {
            QTRY_COMPARE(decoder.helperProcessIds().size(), 1);
            QTRY_COMPARE(decoder.decodesStarted(), 1u);
            QCOMPARE(::kill(pid_t(decoder.helperProcessIds().constFirst()), SIGKILL), 0);
        }
        const qint64 gap = longestGapUntil([&] { return answer.has_value(); }, 20s);
        QVERIFY2(answer.has_value(), "no answer within the wall-clock limit");
        if (*answer) {
            QVERIFY(mayDecode);
            QVERIFY((*answer)->size.width() <= 100 && (*answer)->size.height() <= 100);
        }
        // The UI thread is free: a busy machine is late by far less.
        QVERIFY2(gap < 2000, qPrintable(QString::number(gap)));
        QVERIFY2(peakResidentKiB() - peakBefore < 64 * 1024, "the picture was decoded in this process");
        // The next picture gets a helper.
        const PictureDecoder::Result next = QCoro::waitFor(decoder.decode(QStringLiteral("next"), encoded(QSize(40, 20), "png"), kBox));
        QVERIFY(next);
        QCOMPARE(next->size, QSize(40, 20));
    }

    // Ordinary pictures come back no larger than the box, their aspect kept,
    // scaled while read; a small one at its own size.
    void ordinaryPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("PNG 2,000 x 1,000") << encoded(QSize(2000, 1000), "png") << QSize(480, 240);
        QTest::newRow("JPEG 2,000 x 1,000") << encoded(QSize(2000, 1000), "jpeg") << QSize(480, 240);
        QTest::newRow("JPEG 1,000 x 3,000") << encoded(QSize(1000, 3000), "jpeg") << QSize(480, 1440);
        QTest::newRow("PNG 4,096 x 4,096") << encoded(QSize(4096, 4096), "png") << QSize(480, 480);
        QTest::newRow("WebP 960 x 480") << encoded(QSize(960, 480), "webp") << QSize(480, 240);
        QTest::newRow("GIF 40 x 20") << fixture("red-blue.gif") << QSize(40, 20);
        QTest::newRow("SVG 2,000 x 1,000") << drawing(QSize(2000, 1000)) << QSize(480, 240);
        QTest::newRow("SVG 100 x 50") << drawing(QSize(100, 50)) << QSize(100, 50);
    }
    void ordinaryPictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, expected);
        PictureDecoder decoder;
        const PictureDecoder::Result picture = QCoro::waitFor(decoder.decode(QStringLiteral("ordinary"), bytes, kBox));
        QVERIFY(picture);
        QCOMPARE(picture->size, expected);
        QCOMPARE(picture->bytesPerLine, expected.width() * 4);
        QCOMPARE(picture->pixels.size(), qsizetype(expected.width()) * 4 * expected.height());
        const QImage image(reinterpret_cast<const uchar *>(picture->pixels.constData()), picture->size.width(),
                           picture->size.height(), picture->bytesPerLine, QImage::Format(picture->format));
        QVERIFY(!image.isNull());
        // Every sample is the colour drawn (teal), give or take JPEG's loss.
        const QColor middle = image.pixelColor(expected.width() / 2, expected.height() / 2);
        QVERIFY2(bytes.startsWith("GIF")
                     || (middle.red() <= 8 && qAbs(middle.green() - 128) <= 8 && qAbs(middle.blue() - 128) <= 8),
                 qPrintable(middle.name()));
    }

    // Refused before any helper sees them: the SVG rule and the header's
    // size stay the first filter.
    void refusedWithoutAHelper_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("drawing naming a file")
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "width='4' height='4'><image width='4' height='4' xlink:href='/etc/passwd'/></svg>");
        QTest::newRow("bytes that are no picture") << QByteArray("hello, world");
        QByteArray huge = encoded(QSize(4, 4), "png");
        huge.replace(16, 8, QByteArray("\0\0\x75\x30\0\0\x75\x30", 8)); // 30,000 x 30,000
        QTest::newRow("PNG declaring 30,000 x 30,000") << huge;
    }
    void refusedWithoutAHelper()
    {
        QFETCH(QByteArray, bytes);
        PictureDecoder decoder;
        const PictureDecoder::Result picture = QCoro::waitFor(decoder.decode(QStringLiteral("refused"), bytes, kBox));
        QVERIFY(!picture);
        QCOMPARE(decoder.helpersStarted(), 0u);
    }

    // A picture decoded once at a size is answered from the cache; the same
    // source at another size, or a request while it runs, shares nothing
    // but what it should.
    void cacheAnswersWithoutADecode()
    {
        PictureDecoder decoder;
        const QByteArray png = encoded(QSize(2000, 1000), "png");
        QObject context;
        int answers = 0;
        for (int i = 0; i < 3; ++i) // equal requests at once: one decode
            decoder.decode(QStringLiteral("file:///a.png"), png, kBox, &context, [&answers](const auto &) { ++answers; });
        QTRY_COMPARE(answers, 3);
        QCOMPARE(decoder.decodesStarted(), 1u);
        const PictureDecoder::Result hit = decoder.cached(QStringLiteral("file:///a.png"), kBox);
        QVERIFY(hit);
        QCOMPARE(hit->size, QSize(480, 240));
        QVERIFY(QCoro::waitFor(decoder.decode(QStringLiteral("file:///a.png"), png, kBox)));
        QCOMPARE(decoder.decodesStarted(), 1u);
        QVERIFY(!decoder.cached(QStringLiteral("file:///a.png"), QSize(960, 3840)));
        const PictureDecoder::Result larger = QCoro::waitFor(decoder.decode(QStringLiteral("file:///a.png"), png, QSize(960, 3840)));
        QCOMPARE(larger->size, QSize(960, 480));
        QCOMPARE(decoder.decodesStarted(), 2u);
    }

    // A few helpers at most; the rest wait their turn and are served once a
    // helper is free again (a killed one replaced).
    void fewHelpersServeAQueue()
    {
        PictureDecoder::Limits limits;
        limits.helpers = 2;
        limits.wallLimit = 2s;
        PictureDecoder decoder(limits);
        QObject context;
        int failed = 0, decoded = 0;
        int mostHelpers = 0;
        auto count = [&](const PictureDecoder::Result &result) {
            mostHelpers = std::max(mostHelpers, decoder.runningHelpers());
            ++(result ? decoded : failed);
        };
        for (int i = 0; i < 3; ++i)
            decoder.decode(QStringLiteral("slow %1").arg(i), hostile::svgOfDeepStyles(), kBox, &context, count);
        for (int i = 0; i < 4; ++i)
            decoder.decode(QStringLiteral("ordinary %1").arg(i), encoded(QSize(300 + i, 200), "png"), kBox, &context, count);
        QTRY_COMPARE(decoder.runningHelpers(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(failed + decoded, 7, 30000);
        QCOMPARE(failed, 3);
        QCOMPARE(decoded, 4);
        QVERIFY(mostHelpers <= 2);
        QVERIFY(decoder.helpersStarted() >= 3); // the killed ones replaced
    }

    // Queued pictures declaring fewer pixels go first: an ordinary picture
    // is not held up behind a reply's large ones.
    void cheapPicturesGoFirst()
    {
        PictureDecoder::Limits limits;
        limits.helpers = 1;
        PictureDecoder decoder(limits);
        QObject context;
        QStringList order;
        auto note = [&order](const QString &name) {
            return [&order, name](const PictureDecoder::Result &result) { order << name + (result ? "" : " failed"); };
        };
        decoder.decode(QStringLiteral("first"), encoded(QSize(64, 64), "png"), kBox, &context, note("first"));
        decoder.decode(QStringLiteral("large"), encoded(QSize(4096, 4096), "png"), kBox, &context, note("large"));
        decoder.decode(QStringLiteral("medium"), encoded(QSize(1000, 1000), "png"), kBox, &context, note("medium"));
        decoder.decode(QStringLiteral("small"), encoded(QSize(300, 200), "png"), kBox, &context, note("small"));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 30000);
        QCOMPARE(order, QStringList({"first", "small", "medium", "large"}));
    }

    // Drawings, whose cost no header tells, never hold every helper: an
    // ordinary photo queued after any number of costly ones is decoded
    // while they are all still drawing.
    void photoAfterCostlyDrawings_data()
    {
        QTest::addColumn<int>("helpers");
        QTest::addColumn<int>("drawings");
        QTest::newRow("3 helpers, 1 drawing") << 3 << 1;
        QTest::newRow("3 helpers, 9 drawings") << 3 << 9;
        QTest::newRow("2 helpers, 4 drawings") << 2 << 4;
        QTest::newRow("1 helper, 3 drawings") << 1 << 3;
    }
    void photoAfterCostlyDrawings()
    {
        QFETCH(int, helpers);
        QFETCH(int, drawings);
        PictureDecoder::Limits limits;
        limits.helpers = helpers;
        limits.wallLimit = 10min; // they end with the decoder
        PictureDecoder decoder(limits);
        QObject context;
        int drawingsAnswered = 0;
        int mostHelpers = 0;
        for (int i = 0; i < drawings; ++i) {
            decoder.decode(QStringLiteral("drawing %1").arg(i), hostile::svgOfDeepStyles(1000, 400 + i), kBox, &context,
                           [&drawingsAnswered](const PictureDecoder::Result &) { ++drawingsAnswered; });
        }
        // The drawings have their helpers before the photo is asked for.
        QTRY_COMPARE(decoder.decodesStarted(), quint64(std::min(drawings, std::max(1, helpers - 1))));
        std::optional<PictureDecoder::Result> photo;
        decoder.decode(QStringLiteral("photo"), encoded(QSize(1280, 960), "png"), kBox, &context,
                       [&](const PictureDecoder::Result &result) {
                           photo = result;
                           mostHelpers = decoder.runningHelpers();
                       });
        QTRY_VERIFY_WITH_TIMEOUT(photo.has_value(), 30000);
        QCOMPARE(drawingsAnswered, 0);
        QVERIFY(*photo);
        QCOMPARE((*photo)->size, QSize(480, 360));
        QVERIFY(mostHelpers <= std::max(helpers, 2));
    }

    // A picture that took its helper to a limit is not given to a helper
    // again in the run, at any size; its failure is answered at once. One
    // that merely fails is tried again.
    void spentPictureIsNotDecodedAgain_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("killed"); // the helper is killed from outside
        QTest::addColumn<bool>("spent");
        QTest::newRow("drawing past the wall-clock limit") << hostile::svgOfDeepStyles() << false << true;
        QTest::newRow("GIF past the wall-clock limit") << hostile::gifOfLongCodes() << false << true;
        QTest::newRow("helper killed") << hostile::svgOfDeepStyles() << true << true;
        QTest::newRow("truncated PNG") << encoded(QSize(2000, 1000), "png").left(400) << false << false;
    }
    void spentPictureIsNotDecodedAgain()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, killed);
        QFETCH(bool, spent);
        PictureDecoder::Limits limits;
        limits.wallLimit = killed ? 10min : 2s;
        PictureDecoder decoder(limits);
        const QString source = QStringLiteral("data:image/x;base64,costly");
        QObject context;
        std::optional<PictureDecoder::Result> first;
        decoder.decode(source, bytes, kBox, &context, [&first](const PictureDecoder::Result &result) { first = result; });
        if (killed) {
            QTRY_COMPARE(decoder.decodesStarted(), 1u);
            // Killed while it draws, not while the drawing is still sent to
            // it: past a second of CPU time, more than its start takes.
            const qint64 helper = decoder.helperProcessIds().constFirst();
            QTRY_VERIFY_WITH_TIMEOUT(cpuTicks(helper) >= 100, 30000);
            QCOMPARE(::kill(pid_t(helper), SIGKILL), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), 30000);
        QVERIFY(!*first);
        QCOMPARE(decoder.decodesStarted(), 1u);
        QCOMPARE(decoder.spentItsLimits(source), spent);
        QVERIFY(!decoder.spentItsLimits(QStringLiteral("another")));
        const PictureDecoder::Result again = QCoro::waitFor(decoder.decode(source, bytes, QSize(960, 3840)));
        QVERIFY(!again);
        QCOMPARE(decoder.decodesStarted(), spent ? 1u : 2u);
        // Other pictures are decoded as before.
        QVERIFY(QCoro::waitFor(decoder.decode(QStringLiteral("next"), encoded(QSize(40, 20), "png"), kBox)));
    }

    // A check waiting on its helper gives its place in the global pool up:
    // Qt's painting on the UI thread, which splits large scalings and fills
    // over that pool and waits for them, goes on while every pool thread
    // waits on a helper. The helper here answers only once told to.
    void waitingCheckLeavesThePoolToPainting()
    {
        QTemporaryDir folder;
        const QString release = folder.filePath(QStringLiteral("release"));
        const QString script = folder.filePath(QStringLiteral("stalled-decoder"));
        {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("#!/bin/sh\ntouch \"%1/started.$$\"\n"
                                      "while [ ! -e \"%2\" ]; do sleep 0.05; done\n")
                           .arg(folder.path(), release)
                           .toUtf8());
        }
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray before = qgetenv("QELT_DECODER");
        qputenv("QELT_DECODER", QFile::encodeName(script));
        const auto restore = qScopeGuard([&] {
            QFile(release).open(QIODevice::WriteOnly);
            QThreadPool::globalInstance()->waitForDone();
            if (before.isEmpty())
                qunsetenv("QELT_DECODER");
            else
                qputenv("QELT_DECODER", before);
        });
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        PictureDecoder::Limits limits;
        limits.wallLimit = 20s;
        const QByteArray png = encoded(QSize(64, 64), "png");
        std::atomic<int> returned{0};
        for (int i = 0; i < threads; ++i) {
            pool->start([&returned, png, limits] {
                PictureDecoder::decodesWithinLimits(png, limits);
                ++returned;
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(QDir(folder.path()).entryList({QStringLiteral("started.*")}, QDir::Files).size(),
                                  threads, 20000);
        // A scaling Qt splits over the pool, on this thread.
        QImage large(480, 1920, QImage::Format_ARGB32_Premultiplied);
        large.fill(Qt::darkCyan);
        const QImage scaled = large.scaled(QSize(400, 1600), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(scaled.size(), QSize(400, 1600));
        std::atomic<bool> ran{false};
        pool->start([&ran] { ran = true; });
        QTRY_VERIFY(ran.load());
        QCOMPARE(returned.load(), 0);
        QVERIFY(QFile(release).open(QIODevice::WriteOnly));
        QTRY_COMPARE_WITH_TIMEOUT(returned.load(), threads, 20000);
    }

    // Stopping (as quitting does) kills every helper at once: their
    // pictures fail and no helper process is left.
    void stopKillsHelpersAtOnce()
    {
        PictureDecoder::Limits limits;
        limits.wallLimit = 10min;
        auto decoder = std::make_unique<PictureDecoder>(limits);
        QObject context;
        int failed = 0;
        // Drawings hold all helpers but one; a costly GIF holds that one.
        for (int i = 0; i < 5; ++i) {
            decoder->decode(QStringLiteral("slow %1").arg(i),
                            i == 4 ? hostile::gifOfLongCodes() : hostile::svgOfDeepStyles(1000, 400 + i), kBox, &context,
                            [&failed](const PictureDecoder::Result &result) { failed += !result; });
        }
        QTRY_COMPARE(decoder->helperProcessIds().size(), limits.helpers);
        const QList<qint64> helpers = decoder->helperProcessIds();
        decoder.reset();
        QCOMPARE(failed, 5);
        for (const qint64 id : helpers)
            QVERIFY2(processGone(id), qPrintable(QString::number(id)));
    }

    // A helper Qt cannot even start (no descriptor left for its pipes, a
    // failure QProcess reports inside start()) fails its picture; once
    // descriptors are free again the next picture is decoded.
    void helperThatCannotStartFailsItsPicture()
    {
        // Each helper retires after one picture, so the next one starts anew.
        PictureDecoder::Limits limits;
        limits.cpuSeconds = 1;
        limits.wallLimit = 2s;
        PictureDecoder decoder(limits);
        const QByteArray png = encoded(QSize(64, 64), "png");
        // The checking thread (and its event dispatcher) is up before the
        // descriptors run out.
        QVERIFY(QCoro::waitFor(decoder.decode(QStringLiteral("first"), png, kBox)));
        QTRY_COMPARE(decoder.runningHelpers(), 0);
        struct rlimit before = {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        struct rlimit lowered = before;
        lowered.rlim_cur = std::min<rlim_t>(before.rlim_cur, 512);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        QList<int> taken;
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
            taken.append(fd);
        const auto freeAll = [&] {
            for (const int fd : std::as_const(taken))
                ::close(fd);
            taken.clear();
            ::setrlimit(RLIMIT_NOFILE, &before);
        };
        const auto release = qScopeGuard(freeAll);
        QObject context;
        std::optional<PictureDecoder::Result> answer;
        decoder.decode(QStringLiteral("no pipes"), png, kBox, &context,
                       [&answer](const PictureDecoder::Result &result) { answer = result; });
        QTRY_VERIFY(answer);
        QVERIFY(!*answer);
        QCOMPARE(decoder.runningHelpers(), 0);
        freeAll();
        const PictureDecoder::Result picture = QCoro::waitFor(decoder.decode(QStringLiteral("pipes again"), png, kBox));
        QVERIFY(picture);
        QCOMPARE(picture->size, QSize(64, 64));
    }

    // No descriptor of this process but the pipes reaches a helper, and it
    // runs under the limits it was given.
    void helperIsConfined()
    {
        QTemporaryDir folder;
        const QByteArray leaked = QFile::encodeName(folder.filePath(QStringLiteral("open-here")));
        const int fd = ::open(leaked.constData(), O_CREAT | O_RDWR, 0600); // inheritable
        QVERIFY(fd >= 0);
        const auto closeIt = qScopeGuard([fd] { ::close(fd); });
        QProcess helper;
        helper.start(PictureDecoder::program(), {QStringLiteral("--address-space"), QString::number(256ll << 20),
                                                 QStringLiteral("--cpu-seconds"), QStringLiteral("7")});
        QVERIFY(helper.waitForStarted());
        const QString proc = QStringLiteral("/proc/%1").arg(helper.processId());
        const auto limitLine = [&proc](const char *name) {
            QFile limits(proc + QStringLiteral("/limits"));
            if (!limits.open(QIODevice::ReadOnly))
                return QByteArray();
            for (const QByteArray &line : limits.readAll().split('\n')) {
                if (line.startsWith(name))
                    return line.simplified();
            }
            return QByteArray();
        };
        // Limited once the limits show; by then the descriptors are closed.
        QTRY_COMPARE(limitLine("Max cpu time"), QByteArray("Max cpu time 7 7 seconds"));
#if !defined(__SANITIZE_ADDRESS__) // a sanitized helper keeps its address space
        QCOMPARE(limitLine("Max address space"), QByteArray("Max address space ") + QByteArray::number(256ll << 20) + ' '
                                                    + QByteArray::number(256ll << 20) + QByteArray(" bytes"));
#endif
        QTRY_VERIFY([&] {
            const QDir fds(proc + QStringLiteral("/fd"));
            for (const QFileInfo &entry : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
                if (QFile::encodeName(entry.symLinkTarget()) == leaked)
                    return false;
            }
            return true;
        }());
        helper.kill();
        helper.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestPictureDecoder)
#include "tst_picturedecoder.moc"
