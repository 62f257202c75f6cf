#include "BenchHarness.h"
#include "EventLoopStall.h"

#include "services/ImageLoader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/chat/images/MarkdownImageView.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr auto kTransfer = 5000ms;
constexpr double kTargetMs = 50;

// A 1600 x 1200 photo-like PNG of a few MB, so decoding is real work too.
QByteArray largePng()
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 255 / image.width(), y * 255 / image.height(), int(noise.bounded(256)));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const qelt::bench::Register remoteImage("remoteimage", [] {
    const QByteArray png = largePng();
    qelt::test::LoopbackHttpServer server;
    qelt::test::LoopbackHttpServer::Route slow;
    slow.body = png;
    slow.spreadOver = kTransfer;
    server.setRoute(QStringLiteral("/poster"), slow);
    qelt::test::ThemeFixture theme;
    QTemporaryDir images;
    qelt::test::FakeClipboard clipboard;
    qelt::test::FakeFileDialogs dialogs;

    std::vector<double> project;
    std::vector<double> baseline;
    bool loadedEveryTime = true;
    for (int round = 0; round < 2; ++round) {
        // Baseline: the same wait with nothing else on the event loop.
        QElapsedTimer idle;
        idle.start();
        baseline.push_back(qelt::bench::largestStall([&] { return idle.elapsed() >= kTransfer.count(); }, kTransfer + 3s));

        // A fresh loader each round, so nothing comes from its cache.
        qelt::ImageLoader loader(images.path());
        QWidget window;
        window.resize(700, 500);
        auto *column = new QVBoxLayout(&window);
        auto *view = new qelt::MarkdownImageView(theme.store, {&loader, &clipboard, &dialogs},
                                                 server.url(QStringLiteral("/poster")).toString(),
                                                 QStringLiteral("Poster"), &window);
        column->addWidget(view);
        window.show();
        // The person's "Load image": the transfer starts here.
        view->loadOnRequest();
        project.push_back(qelt::bench::largestStall([view] { return view->isSettled(); }, kTransfer + 3s));
        loadedEveryTime = loadedEveryTime && view->hasImage();
    }
    const double worstProject = *std::max_element(project.begin(), project.end());
    const double worstBaseline = *std::max_element(baseline.begin(), baseline.end());
    const bool met = loadedEveryTime && worstProject <= kTargetMs;
    std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f   target <= %4.1f ms   %s\n",
                "largest event-loop stall while a 5-s remote image loads", worstProject, worstBaseline,
                worstBaseline > 0 ? worstProject / worstBaseline : 0.0, kTargetMs,
                met ? "ok" : (loadedEveryTime ? "MISSED" : "MISSED (image not shown)"));
    std::printf("%-58s %9.2f MB\n", "  image transferred", double(png.size()) / 1e6);
    return met;
}, qelt::bench::Register::onDemand);

} // namespace
