#include "views/kit/AnimationTicker.h"
#include "views/kit/ArrowMark.h"
#include "views/kit/QELTLogoPalette.h"
#include "views/kit/QELTSpinningArrowMark.h"

#include <QAccessible>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <memory>
#include <numbers>

using namespace qelt;

namespace {

// The point at `degrees` (clockwise from 3 o'clock, y down) and `radius`
// around `centre`.
QPointF polar(QPointF centre, qreal degrees, qreal radius)
{
    const qreal a = degrees * std::numbers::pi / 180;
    return centre + radius * QPointF(std::cos(a), std::sin(a));
}

QImage drawMark(QSize canvas, qreal angle)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintArrowMark(painter, QSizeF(canvas), QELTLogoPalette::gold(), angle);
    return image;
}

QColor at(const QImage &image, QPointF point)
{
    return image.pixelColor(int(std::floor(point.x())), int(std::floor(point.y())));
}

// What the widget itself paints, without its parent's background.
QImage drawnBy(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

bool isGold(const QColor &c)
{
    return c.alpha() > 245 && std::abs(c.red() - 235) < 10 && std::abs(c.green() - 191) < 10
           && std::abs(c.blue() - 91) < 10;
}

bool isDark(const QColor &c)
{
    return c.alpha() > 245 && c.red() < 60 && c.green() < 50 && c.blue() < 30;
}

bool isClear(const QColor &c)
{
    return c.alpha() < 8;
}

class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestArrowMark : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { AnimationTicker::shared().setNowForTesting(std::nullopt); }

    void geometry_data()
    {
        QTest::addColumn<QSizeF>("canvas");
        QTest::addColumn<qreal>("lineWidth");
        QTest::addColumn<qreal>("ringRadius");
        QTest::addColumn<QPointF>("centre");
        QTest::newRow("18") << QSizeF(18, 18) << 2.61 << 6.7815 << QPointF(9, 9);
        QTest::newRow("10 keeps the minimum line") << QSizeF(10, 10) << 1.8 << 3.47 << QPointF(5, 5);
        QTest::newRow("wide canvas sized from its height") << QSizeF(40, 18) << 2.61 << 6.7815 << QPointF(20, 9);
        QTest::newRow("tall canvas sized from its width") << QSizeF(18, 31) << 2.61 << 6.7815 << QPointF(9, 15.5);
        QTest::newRow("72") << QSizeF(72, 72) << 10.44 << 27.126 << QPointF(36, 36);
    }

    void geometry()
    {
        QFETCH(QSizeF, canvas);
        QFETCH(qreal, lineWidth);
        QFETCH(qreal, ringRadius);
        QFETCH(QPointF, centre);
        const auto mark = arrowMarkGeometry(canvas);
        QVERIFY(mark);
        QVERIFY(qAbs(mark->lineWidth - lineWidth) < 1e-9);
        QVERIFY(qAbs(mark->ringRadius - ringRadius) < 1e-9);
        QCOMPARE(mark->centre, centre);
        QVERIFY(qAbs(mark->hubRadius - 0.55 * lineWidth) < 1e-9);
        QVERIFY(qAbs(mark->pupilRadius - 0.22 * lineWidth) < 1e-9);

        // The tip ends the ring at 250°, 20° left of straight up.
        const QPointF tip = mark->tip - centre;
        QVERIFY(qAbs(std::hypot(tip.x(), tip.y()) - ringRadius) < 1e-9);
        QVERIFY(qAbs(std::atan2(tip.y(), tip.x()) * 180 / std::numbers::pi - (250 - 360)) < 1e-9);

        // The base is 2.1 line widths wide, 1.7 line widths behind the tip,
        // and the head points clockwise (the way the ring runs at its end).
        const QPointF corner0 = mark->baseCorners[0];
        const QPointF corner1 = mark->baseCorners[1];
        const QPointF base = (corner0 + corner1) / 2;
        const QPointF across = corner0 - corner1;
        QVERIFY(qAbs(std::hypot(across.x(), across.y()) - 2.1 * lineWidth) < 1e-9);
        const QPointF forward = mark->tip - base;
        QVERIFY(qAbs(std::hypot(forward.x(), forward.y()) - 1.7 * lineWidth) < 1e-9);
        QVERIFY(qAbs(QPointF::dotProduct(forward, across)) < 1e-9);
        const QPointF clockwise(-tip.y(), tip.x());
        QVERIFY(QPointF::dotProduct(forward, clockwise) > 0.99 * 1.7 * lineWidth * ringRadius);
    }

    void emptyCanvasHasNoMark_data()
    {
        QTest::addColumn<QSizeF>("canvas");
        QTest::newRow("zero") << QSizeF(0, 0);
        QTest::newRow("no height") << QSizeF(10, 0);
        QTest::newRow("negative width") << QSizeF(-5, 10);
        QTest::newRow("negative") << QSizeF(-3, -3);
    }

    void emptyCanvasHasNoMark()
    {
        QFETCH(QSizeF, canvas);
        QVERIFY(!arrowMarkGeometry(canvas));
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintArrowMark(painter, canvas, Qt::red, 0);
        painter.end();
        QImage blank(16, 16, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        QCOMPARE(image, blank);
    }

    void angleFollowsTheClock_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qreal>("degrees");
        QTest::newRow("reference date") << 0.0 << 0.0;
        QTest::newRow("quarter turn") << 0.2625 << 90.0;
        QTest::newRow("half turn") << 0.525 << 180.0;
        QTest::newRow("a later turn") << 3 * 1.05 + 0.7875 << 270.0;
        QTest::newRow("today") << 786'000'000.0 * 1.05 + 0.2625 << 90.0;
    }

    void angleFollowsTheClock()
    {
        QFETCH(double, seconds);
        QFETCH(qreal, degrees);
        QVERIFY2(qAbs(arrowMarkAngle(seconds) - degrees) < 1e-3, qPrintable(QString::number(arrowMarkAngle(seconds))));
    }

    void pixels_data()
    {
        QTest::addColumn<qreal>("angle");
        QTest::newRow("upright") << 0.0;
        QTest::newRow("quarter turn clockwise") << 90.0;
    }

    // Sampled at 72 px, where every probe sits well inside or outside a part.
    void pixels()
    {
        QFETCH(qreal, angle);
        const QImage image = drawMark(QSize(72, 72), angle);
        const QPointF c(36, 36);
        const qreal l = 10.44;
        const qreal r = 27.126;
        const auto on = [&](qreal degrees, qreal radius) { return at(image, polar(c, degrees + angle, radius)); };

        // The ring runs clockwise from -25° to 250°; the gap is top right.
        for (qreal degrees : {-20.0, 0.0, 90.0, 180.0, 240.0})
            QVERIFY2(isGold(on(degrees, r)), qPrintable(QStringLiteral("ring at %1°").arg(degrees)));
        for (qreal degrees : {275.0, 292.5, 310.0})
            QVERIFY2(isClear(on(degrees, r)), qPrintable(QStringLiteral("gap at %1°").arg(degrees)));
        // Clear between hub and ring and outside the ring.
        QVERIFY(isClear(on(90, (0.55 * l + r - l / 2) / 2)));
        QVERIFY(isClear(on(45, r + 0.8 * l)));
        // Hub around a dark pupil.
        QVERIFY(isGold(on(45, 0.4 * l)));
        QVERIFY(isGold(on(200, 0.4 * l)));
        QVERIFY(isDark(at(image, c)));

        // Behind the tip at 250°, the head's outer flank stands clear of the
        // ring; past its base nothing is drawn there.
        const QPointF tip = polar(c, 250 + angle, r);
        const QPointF outward = polar(QPointF(), 250 + angle, 1);
        const QPointF backward = polar(QPointF(), 250 + angle - 90, 1); // against the clockwise travel
        QVERIFY(isGold(at(image, tip + 1.36 * l * backward + 0.65 * l * outward)));
        QVERIFY(isClear(at(image, tip + 2.0 * l * backward + 0.65 * l * outward)));
        // Ahead of the tip lies the gap.
        QVERIFY(isClear(at(image, tip - 1.0 * l * backward)));
    }

    void spinnerDrawsTheSharedClocksAngle()
    {
        QWidget window;
        window.resize(200, 100);
        auto *first = new QELTSpinningArrowMark(QELTLogoPalette::gold(), 72, &window);
        PaintCounter firstPaints;
        first->installEventFilter(&firstPaints);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The shared clock has ticked since the first one came on screen.
        QTRY_VERIFY(firstPaints.paints >= 2);
        auto *second = new QELTSpinningArrowMark(QELTLogoPalette::gold(), 72, &window);
        second->move(100, 0);
        second->show();
        QCOMPARE(first->size(), QSize(72, 72));

        AnimationTicker::shared().setNowForTesting(4 * 1.05 + 0.2625);
        const QImage expected = drawMark(QSize(72, 72), 90);
        const QImage a = drawnBy(first);
        const QImage b = drawnBy(second);
        QCOMPARE(a, b);
        QCOMPARE(a, expected);
    }

    void tickerRunsWhileASpinnerIsVisible()
    {
        AnimationTicker &ticker = AnimationTicker::shared();
        auto window = std::make_unique<QWidget>();
        auto *first = new QELTSpinningArrowMark(QELTLogoPalette::gold(), 18, window.get());
        auto *second = new QELTSpinningArrowMark(QELTLogoPalette::gold(), 18, window.get());
        QVERIFY(!ticker.isRunning());
        window->show();
        QVERIFY(ticker.isRunning());

        PaintCounter counter;
        first->installEventFilter(&counter);
        QTRY_VERIFY(counter.paints >= 3);

        first->hide();
        QVERIFY(ticker.isRunning());
        second->hide();
        QVERIFY(!ticker.isRunning());
        first->show();
        QVERIFY(ticker.isRunning());
        window->hide();
        QVERIFY(!ticker.isRunning());
        window->show();
        QVERIFY(ticker.isRunning());
        delete first;
        QVERIFY(!ticker.isRunning());

        second->show();
        QVERIFY(ticker.isRunning());
        window.reset();
        QVERIFY(!ticker.isRunning());
    }

    void emptySpinnerDrawsNothing()
    {
        for (int size : {0, -4}) {
            QWidget window;
            auto *spinner = new QELTSpinningArrowMark(Qt::red, size, &window);
            window.resize(40, 40);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(spinner->size(), QSize(0, 0));
            QVERIFY(spinner->grab().isNull());
        }
    }

    void accessibility()
    {
        QELTSpinningArrowMark spinner(Qt::red, 18);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&spinner);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Waiting"));
        QCOMPARE(face->role(), QAccessible::Animation);
    }
};

QTEST_MAIN(TestArrowMark)
#include "tst_arrowmark.moc"
