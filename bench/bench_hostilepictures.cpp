#include "BenchHarness.h"
#include "EventLoopStall.h"

#include "services/ImageLoader.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/chat/images/MarkdownImageView.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// The hostile reply may hold the event loop no longer than raw Qt showing
// one ordinary picture does.
constexpr double kTargetRatio = 1.0;
// Past this, a picture that never settles ends the measurement.
constexpr auto kLongestWait = 60s;

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// A 1,280 x 960 (1.2 megapixel) photo-like PNG.
QByteArray ordinaryPng()
{
    QImage image(1280, 960, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 255 / image.width(), y * 255 / image.height(), int(noise.bounded(64)));
    }
    return encode(image, "png");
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

const qelt::bench::Register registered("hostilepictures", [] {
    const QByteArray ordinary = ordinaryPng();
    const QStringList hostile = hostilePictures();
    qelt::test::ThemeFixture theme;
    QTemporaryDir images;
    qelt::test::FakeClipboard clipboard;
    qelt::test::FakeFileDialogs dialogs;

    std::vector<double> project;
    std::vector<double> baseline;
    bool settled = true;
    for (int round = 0; round < 3; ++round) {
        // Baseline: raw Qt showing one ordinary picture, decoded and scaled
        // to 480 px on the UI thread, as a plain label does.
        {
            QWidget window;
            window.resize(700, 500);
            auto *column = new QVBoxLayout(&window);
            auto *label = new QLabel(&window);
            column->addWidget(label);
            window.show();
            bool shown = false;
            QTimer::singleShot(0, [&] {
                const QImage image = QImage::fromData(ordinary, "PNG");
                label->setPixmap(QPixmap::fromImage(image.scaledToWidth(480, Qt::SmoothTransformation)));
                label->repaint();
                shown = true;
            });
            baseline.push_back(qelt::bench::largestStall([&] { return shown; }, kLongestWait));
        }
        // The project: a reply of every hostile picture, until each settles.
        {
            qelt::ImageLoader loader(images.path());
            QWidget window;
            window.resize(700, 500);
            auto *column = new QVBoxLayout(&window);
            std::vector<qelt::MarkdownImageView *> views;
            for (const QString &url : hostile) {
                auto *view = new qelt::MarkdownImageView(theme.store, {&loader, &clipboard, &dialogs}, url,
                                                         QStringLiteral("Picture"), &window);
                column->addWidget(view);
                views.push_back(view);
            }
            window.show();
            project.push_back(qelt::bench::largestStall([&] {
                return std::all_of(views.begin(), views.end(), [](auto *view) { return view->isSettled(); });
            }, kLongestWait));
            settled = settled
                      && std::all_of(views.begin(), views.end(), [](auto *view) { return view->isSettled(); });
            window.repaint();
        }
    }
    const double worstProject = *std::max_element(project.begin(), project.end());
    const double worstBaseline = *std::max_element(baseline.begin(), baseline.end());
    const double ratio = worstBaseline > 0 ? worstProject / worstBaseline : 0.0;
    const bool met = settled && ratio <= kTargetRatio;
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f   target <= %4.1f   %s\n",
                "largest UI stall: hostile pictures vs one ordinary picture", worstProject, worstBaseline, ratio,
                kTargetRatio, met ? "ok" : (settled ? "MISSED" : "MISSED (not every picture settled)"));
    return met;
}, qelt::bench::Register::onDemand);

} // namespace
