#include "BenchHarness.h"
#include "BenchPictures.h"
#include "EventLoopStall.h"

#include "services/ImageLoader.h"
#include "support/HostilePictures.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/chat/images/MarkdownImageView.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// While a reply of hostile pictures settles: the event loop's longest
// stall, the app's memory increase, and when an ordinary picture after them
// shows.
constexpr double kTargetStallMs = 50;
constexpr double kTargetMemoryMB = 150;
constexpr double kTargetOrdinaryMs = 2000;
// Past this, a picture that never settles ends the measurement.
constexpr auto kLongestWait = 60s;

using qelt::bench::ordinaryPng;

QByteArray encode(const QImage &image, const char *format)
{
    return qelt::bench::encodePicture(image, format);
}

QString dataUrl(const char *type, const QByteArray &bytes)
{
    return QStringLiteral("data:%1;base64,").arg(QLatin1String(type)) + QString::fromLatin1(bytes.toBase64());
}

// The pictures a hostile reply carries: a thin strip drawn at full width, a
// <use> tree that never ends measuring, one element with 100,000 attributes,
// an <image> naming a file in the working folder, and a JPEG whose "FF 00"
// hides its 5,000 x 5,000 frame.
QStringList hostilePictures()
{
    QImage strip(1, 4096, QImage::Format_Grayscale8);
    strip.fill(0);
    QString tree = QStringLiteral("<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>");
    for (int level = 1; level <= 13; ++level) {
        tree += QStringLiteral("<g id=\"l%1\">").arg(level);
        for (int i = 0; i < 10; ++i)
            tree += QStringLiteral("<use href=\"#l%1\"/>").arg(level - 1);
        tree += QStringLiteral("</g>");
    }
    tree += QStringLiteral("</defs><use href=\"#l13\"/>");
    QByteArray attributes = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect";
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"0\"";
    attributes += "/></svg>";
    const QByteArray jpeg("\xFF\xD8\xFF\xE0\0\x04\0\0"
                          "\xFF\0\0\x13"
                          "\xFF\xC0\0\x11\x08\x13\x88\x13\x88\x03\x01\x22\0\x02\x11\x01\x03"
                          "\xFF\xC0\0\x11\x08\0\x14\0\x28\x03\xFF\xD9",
                          41);
    return {dataUrl("image/png", encode(strip, "png")),
            dataUrl("image/svg+xml", QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\">%1</svg>").arg(tree).toUtf8()),
            dataUrl("image/svg+xml", attributes),
            dataUrl("image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                                     "<image width=\"4\" height=\"4\" href=\"#x\"/></svg>"),
            dataUrl("image/jpeg", jpeg)};
}

// Pictures whose decode costs far more than their size or header says
// (1 MB of GIF codes behind 100 x 100, ten 8 MB zTXt chunks behind 1 x 1, a
// 150 KB drawing of deep groups under 1,000 style rules) and 20 pictures
// of 4,096 x 4,096.
QStringList costlyPictures()
{
    QStringList urls{dataUrl("image/gif", qelt::test::hostile::gifOfLongCodes()),
                     dataUrl("image/png", qelt::test::hostile::pngWithTextChunks(10)),
                     dataUrl("image/svg+xml", qelt::test::hostile::svgOfDeepStyles())};
    QImage large(4096, 4096, QImage::Format_RGB32);
    for (int i = 0; i < 20; ++i) {
        large.fill(QColor::fromHsv(i * 18, 160, 200));
        urls << dataUrl("image/png", encode(large, "png"));
    }
    return urls;
}

// The resident memory of this process, in MB.
double residentMB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

struct Figures
{
    double stallMs = 0;
    double memoryMB = 0; // the most resident memory above the start
    double ordinaryMs = -1; // until the ordinary picture showed; -1 never
};

void line(const char *what, double project, double baseline, double target, const char *unit)
{
    const double ratio = baseline > 0 ? project / baseline : 0.0;
    std::printf("%-52s %9.1f %s   baseline %9.1f %s   ratio %6.2f   target <= %.0f %s   %s\n", what, project, unit,
                baseline, unit, ratio, target, unit, project >= 0 && project <= target ? "ok" : "MISSED");
}

const qelt::bench::Register registered("hostilepictures", [] {
    const QByteArray ordinary = ordinaryPng();
    QStringList hostile = hostilePictures() + costlyPictures();
    qelt::test::ThemeFixture theme;
    QTemporaryDir images;
    qelt::test::FakeClipboard clipboard;
    qelt::test::FakeFileDialogs dialogs;

    Figures project, baseline;
    bool settled = true;
    for (int round = 0; round < 2; ++round) {
        // Baseline: raw Qt showing one ordinary picture, decoded and scaled
        // to 480 px on the UI thread, as a plain label does.
        {
            qelt::bench::PlainPictureWindow plain;
            const double before = residentMB();
            double most = before;
            bool shown = false;
            QElapsedTimer clock;
            clock.start();
            qint64 shownAt = -1;
            QTimer::singleShot(0, [&] {
                plain.showPicture(ordinary);
                shown = true;
                shownAt = clock.elapsed();
            });
            baseline.stallMs = std::max(baseline.stallMs, qelt::bench::largestStall([&] {
                most = std::max(most, residentMB());
                return shown;
            }, kLongestWait));
            baseline.memoryMB = std::max(baseline.memoryMB, most - before);
            baseline.ordinaryMs = std::max(baseline.ordinaryMs, double(shownAt));
        }
        // The project: a reply of every hostile picture and then an ordinary
        // one, until each settles.
        {
            const double before = residentMB();
            double most = before;
            qelt::ImageLoader loader(images.path());
            QWidget window;
            window.resize(700, 500);
            auto *column = new QVBoxLayout(&window);
            std::vector<qelt::MarkdownImageView *> views;
            for (const QString &url : hostile + QStringList{dataUrl("image/png", ordinary)}) {
                auto *view = new qelt::MarkdownImageView(theme.store, {&loader, &clipboard, &dialogs}, url,
                                                         QStringLiteral("Picture"), &window);
                column->addWidget(view);
                views.push_back(view);
            }
            QElapsedTimer clock;
            clock.start();
            qint64 ordinaryAt = -1;
            window.show();
            const double stall = qelt::bench::largestStall([&] {
                most = std::max(most, residentMB());
                if (ordinaryAt < 0 && views.back()->hasImage())
                    ordinaryAt = clock.elapsed();
                return std::all_of(views.begin(), views.end(), [](auto *view) { return view->isSettled(); });
            }, kLongestWait);
            settled = settled
                      && std::all_of(views.begin(), views.end(), [](auto *view) { return view->isSettled(); });
            project.stallMs = std::max(project.stallMs, stall);
            project.memoryMB = std::max(project.memoryMB, most - before);
            project.ordinaryMs = ordinaryAt < 0 ? 1e9 : std::max(project.ordinaryMs, double(ordinaryAt));
            window.repaint();
        }
    }
    std::printf("hostile reply: %lld pictures, then one ordinary 1,280 x 960 PNG; baseline: raw Qt showing that PNG\n",
                qlonglong(hostile.size()));
    line("longest UI-thread stall", project.stallMs, baseline.stallMs, kTargetStallMs, "ms");
    line("memory increase of the app process", project.memoryMB, baseline.memoryMB, kTargetMemoryMB, "MB");
    line("time to the ordinary picture", project.ordinaryMs, baseline.ordinaryMs, kTargetOrdinaryMs, "ms");
    if (!settled)
        std::printf("MISSED: not every picture settled within %lld s\n", qlonglong(kLongestWait.count()));
    return settled && project.stallMs <= kTargetStallMs && project.memoryMB <= kTargetMemoryMB
           && project.ordinaryMs <= kTargetOrdinaryMs;
}, qelt::bench::Register::onDemand);

// An ordinary photo in a reply after nine costly drawings (each runs to the
// helpers' wall-clock limit): the time until the photo shows, and the
// event loop's longest stall meanwhile, beside raw Qt showing that photo.
const qelt::bench::Register photoAfterDrawings("hostilepictures/photo-after-drawings", [] {
    constexpr int kDrawings = 9;
    constexpr int kRounds = 3;
    const QByteArray ordinary = ordinaryPng();
    qelt::test::ThemeFixture theme;
    QTemporaryDir images;
    qelt::test::FakeClipboard clipboard;
    qelt::test::FakeFileDialogs dialogs;
    Figures project, baseline;
    for (int round = 0; round < kRounds; ++round) {
        for (int which : round % 2 == 0 ? std::array{0, 1} : std::array{1, 0}) {
            QWidget window;
            window.resize(700, 500);
            auto *column = new QVBoxLayout(&window);
            QElapsedTimer clock;
            qint64 shownAt = -1;
            double stall = 0;
            if (which == 1) {
                auto *label = new QLabel(&window);
                column->addWidget(label);
                window.show();
                clock.start();
                QTimer::singleShot(0, [&] {
                    const QImage image = QImage::fromData(ordinary, "PNG");
                    label->setPixmap(QPixmap::fromImage(image.scaledToWidth(480, Qt::SmoothTransformation)));
                    label->repaint();
                    shownAt = clock.elapsed();
                });
                stall = qelt::bench::largestStall([&] { return shownAt >= 0; }, kLongestWait);
                baseline.stallMs = std::max(baseline.stallMs, stall);
                baseline.ordinaryMs = std::max(baseline.ordinaryMs, double(shownAt));
                continue;
            }
            // Distinct drawings each round: nothing of an earlier round is cached.
            auto loader = std::make_unique<qelt::ImageLoader>(images.path());
            std::vector<qelt::MarkdownImageView *> views;
            QStringList urls;
            for (int i = 0; i < kDrawings; ++i)
                urls << dataUrl("image/svg+xml", qelt::test::hostile::svgOfDeepStyles(1000, 400 + round * kDrawings + i));
            urls << dataUrl("image/png", ordinary);
            for (const QString &url : urls) {
                auto *view = new qelt::MarkdownImageView(theme.store, {loader.get(), &clipboard, &dialogs}, url,
                                                         QStringLiteral("Picture"), &window);
                column->addWidget(view);
                views.push_back(view);
            }
            clock.start();
            window.show();
            stall = qelt::bench::largestStall([&] {
                if (shownAt < 0 && views.back()->hasImage())
                    shownAt = clock.elapsed();
                return shownAt >= 0;
            }, kLongestWait);
            project.stallMs = std::max(project.stallMs, stall);
            project.ordinaryMs = shownAt < 0 ? 1e9 : std::max(project.ordinaryMs, double(shownAt));
            // The drawings still running end with their helpers, unwaited.
            qDeleteAll(views);
            loader.reset();
        }
    }
    std::printf("a reply of %d costly drawings, then one ordinary 1,280 x 960 PNG (worst of %d rounds); "
                "baseline: raw Qt showing that PNG\n",
                kDrawings, kRounds);
    line("time to the ordinary photo", project.ordinaryMs, baseline.ordinaryMs, kTargetOrdinaryMs, "ms");
    line("longest UI-thread stall meanwhile", project.stallMs, baseline.stallMs, kTargetStallMs, "ms");
    return project.ordinaryMs <= kTargetOrdinaryMs && project.stallMs <= kTargetStallMs;
}, qelt::bench::Register::onDemand);

} // namespace
