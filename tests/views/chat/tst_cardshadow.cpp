// The card shadow is blurred for a compact card and stretched along the
// straight edges. It must equal, pixel for pixel, the same blur of the whole
// card done the slow, obvious way.
#include "views/chat/input/CardShadow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

using namespace qelt;

namespace {

constexpr qreal kRadius = 18;
constexpr int kBlur = 24;
constexpr QPoint kOffset{0, 6};
const QColor kColor(0, 0, 0, 90);
const QRect kCanvas(0, 0, 1200, 260);

QImage canvas(qreal ratio)
{
    QImage image((QSizeF(kCanvas.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    return image;
}

// Three box blurs each way over the whole card's mask, each output pixel
// summed afresh.
QImage wholeCardShadow(const QRect &card, qreal ratio)
{
    const QSize pixels = (QSizeF(card.size()) * ratio).toSize();
    const int blur = qRound(kBlur * ratio);
    const int box = qMax(1, blur / 3);
    QImage mask(pixels + QSize(4 * blur, 4 * blur), QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter shape(&mask);
        shape.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(2 * blur, 2 * blur), QSizeF(pixels)), kRadius * ratio, kRadius * ratio);
        shape.fillPath(path, Qt::black);
    }
    for (int pass = 0; pass < 6; ++pass) {
        QImage out(mask.height(), mask.width(), QImage::Format_Alpha8);
        for (int y = 0; y < mask.height(); ++y) {
            for (int x = 0; x < mask.width(); ++x) {
                int sum = 0;
                for (int i = x - box; i <= x + box; ++i)
                    sum += (i >= 0 && i < mask.width()) ? mask.constScanLine(y)[i] : 0;
                out.scanLine(x)[y] = uchar(sum / (2 * box + 1));
            }
        }
        mask = out;
    }
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(kColor);
    QPainter tint(&tinted);
    tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    tint.drawImage(0, 0, mask);
    tint.end();
    tinted.setDevicePixelRatio(ratio);

    QImage image = canvas(ratio);
    QPainter painter(&image);
    painter.drawImage(QPointF(card.x() - 2.0 * kBlur + kOffset.x(), card.y() - 2.0 * kBlur + kOffset.y()), tinted);
    return image;
}

} // namespace

class TestCardShadow : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheWholeCardBlurred_data()
    {
        QTest::addColumn<QRect>("card");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("input card") << QRect(60, 60, 1000, 90) << 1.0;
        QTest::newRow("input card, 2x") << QRect(60, 60, 1000, 90) << 2.0;
        QTest::newRow("tall") << QRect(60, 50, 120, 150) << 1.0;
        QTest::newRow("smaller than the compact card") << QRect(60, 60, 30, 20) << 1.0;
        QTest::newRow("one side long") << QRect(60, 60, 400, 24) << 2.0;
    }
    void sameAsTheWholeCardBlurred()
    {
        QFETCH(QRect, card);
        QFETCH(qreal, ratio);
        QImage image = canvas(ratio);
        CardShadow shadow(kRadius, kBlur, kOffset);
        {
            QPainter painter(&image);
            shadow.paint(painter, card, kColor, ratio);
        }
        const QImage expected = wholeCardShadow(card, ratio);
        QCOMPARE(image, expected);
        QVERIFY(image != canvas(ratio));
    }
};

QTEST_MAIN(TestCardShadow)
#include "tst_cardshadow.moc"
