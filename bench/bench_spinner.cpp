#include "BenchHarness.h"

#include "views/kit/ArrowMark.h"
#include "views/kit/QELTLogoPalette.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr int kFramesPerSample = 400;
constexpr int kRounds = 9;
constexpr double kTargetMs = 0.2;
constexpr qreal kSide = 18;

// Milliseconds per frame over one batch of frames.
template<typename Frame>
double perFrameMs(Frame &&frame)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kFramesPerSample; ++i)
        frame(qelt::arrowMarkAngle(i * 0.034));
    return double(timer.nsecsElapsed()) / 1e6 / kFramesPerSample;
}

bool measure(qreal ratio)
{
    QImage image(qRound(kSide * ratio), qRound(kSide * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    const QColor gold = qelt::QELTLogoPalette::gold();

    const auto project = [&](qreal angle) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        qelt::paintArrowMark(painter, QSizeF(kSide, kSide), gold, angle);
    };

    // Raw Qt: the same ring, hub, pupil and arrowhead with the figures for
    // 18 px worked out beforehand.
    const qreal l = 2.61;
    const qreal r = 6.7815;
    const QPointF c(9, 9);
    const qreal s20 = std::sin(std::numbers::pi / 9);
    const qreal c20 = std::cos(std::numbers::pi / 9);
    const QPointF tip = c + QPointF(-r * s20, -r * c20);
    const QPointF base = tip + 1.7 * l * QPointF(-c20, s20);
    const QPointF half = 1.05 * l * QPointF(s20, c20);
    const QPointF head[] = {tip, base + half, base - half};
    const QColor pupil = QColor::fromRgbF(0, 0, 0, 0.85f);
    const auto baseline = [&](qreal angle) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(c);
        painter.rotate(angle);
        painter.translate(-c);
        painter.setPen(QPen(gold, l, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        painter.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 25 * 16, -275 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gold);
        painter.drawEllipse(c, 0.55 * l, 0.55 * l);
        painter.setBrush(pupil);
        painter.drawEllipse(c, 0.22 * l, 0.22 * l);
        painter.setBrush(gold);
        painter.drawPolygon(head, 3, Qt::WindingFill);
    };

    // Both sides must do the same job.
    project(33);
    const QImage drawn = image.copy();
    baseline(33);
    if (drawn != image)
        std::printf("note: the baseline's pixels differ from the spinner's at %.0fx\n", double(ratio));
    std::vector<double> projectMs;
    std::vector<double> baselineMs;
    perFrameMs(project); // warm-up
    perFrameMs(baseline);
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which side goes first, so neither always runs warm.
        if (round % 2 == 0) {
            projectMs.push_back(perFrameMs(project));
            baselineMs.push_back(perFrameMs(baseline));
        } else {
            baselineMs.push_back(perFrameMs(baseline));
            projectMs.push_back(perFrameMs(project));
        }
    }
    const double oursMs = qelt::bench::median(projectMs);
    const double raw = qelt::bench::median(baselineMs);
    const bool met = oursMs <= kTargetMs;
    std::printf("%-58s %9.4f ms   baseline %9.4f ms   ratio %5.2f   target <= %.1f ms per frame   %s\n",
                qPrintable(QStringLiteral("spinner frame at 18 px, device pixel ratio %1").arg(ratio)), oursMs, raw,
                raw > 0 ? oursMs / raw : 0.0, kTargetMs, met ? "ok" : "MISSED");
    return met;
}

const qelt::bench::Register spinner("spinner/frame-18px", [] {
    const bool one = measure(1);
    const bool two = measure(2);
    return one && two;
});

} // namespace
