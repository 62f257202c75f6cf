#include "views/kit/AnimationTicker.h"
#include "views/kit/Backdrop.h"
#include "views/kit/QELTLogoAvatar.h"
#include "views/kit/QELTLogoImage.h"
#include "views/kit/QELTLogoPalette.h"
#include "views/kit/QELTMark.h"
#include "views/kit/QELTSpinningArrowMark.h"

#include <QAccessible>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace qelt;

namespace {

// Where the artwork (a 100-unit square) has gold and where it is dark.
QPointF artworkPoint(qreal side, qreal x, qreal y)
{
    return QPointF(x, y) * side / 100;
}
const QPointF kRingBottom(50, 76);
const QPointF kPupil(50, 50);
const QPointF kInsideRing(50, 34);

QColor at(const QImage &image, QPointF logical)
{
    const QPointF p = logical * image.devicePixelRatio();
    return image.pixelColor(int(p.x()), int(p.y()));
}

// What the widget itself paints, without its parent's background.
QImage drawnBy(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

bool isGoldish(const QColor &c)
{
    return c.alpha() > 245 && c.red() > 200 && c.green() > 160 && c.green() < 215 && c.blue() < 130;
}

bool isDark(const QColor &c)
{
    return c.alpha() > 245 && c.red() < 60 && c.green() < 50 && c.blue() < 40;
}

// A pane whose background is all that shows behind what it holds.
struct BackdropPane : QWidget, Backdrop
{
    static inline const QColor kColour{40, 90, 160};
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), kColour); }
    void paintBackdrop(QPainter &painter, const QRect &rect) const override { painter.fillRect(rect, kColour); }
};

struct PaintCounter : QObject
{
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++counts[watched];
        return false;
    }
    QHash<QObject *, int> counts;
};

} // namespace

class TestLogoMarks : public QObject
{
    Q_OBJECT

private slots:
    void goldIsOneSharedColour()
    {
        const QColor &gold = QELTLogoPalette::gold();
        QCOMPARE(&gold, &QELTLogoPalette::gold());
        QVERIFY(qAbs(gold.redF() - 0.922) < 1e-4);
        QVERIFY(qAbs(gold.greenF() - 0.749) < 1e-4);
        QVERIFY(qAbs(gold.blueF() - 0.357) < 1e-4);
        QCOMPARE(gold.alphaF(), 1.0f);
        QCOMPARE(gold.spec(), QColor::Rgb);
    }

    void artworkIsAmongTheResources()
    {
        QVERIFY(QFile::exists(QELTMark::resourcePath()));
        QVERIFY(QELTMark::renderer().isValid());
        QVERIFY(!QELTMark::renderer().viewBoxF().isEmpty());
    }

    void clipRadius_data()
    {
        QTest::addColumn<qreal>("side");
        QTest::addColumn<std::optional<qreal>>("given");
        QTest::addColumn<qreal>("radius");
        QTest::newRow("88, none given") << 88.0 << std::optional<qreal>() << 19.36;
        QTest::newRow("18, none given") << 18.0 << std::optional<qreal>() << 3.96;
        QTest::newRow("88, 0: a square") << 88.0 << std::optional<qreal>(0) << 0.0;
        QTest::newRow("88, 10") << 88.0 << std::optional<qreal>(10) << 10.0;
        QTest::newRow("negative counts as square") << 88.0 << std::optional<qreal>(-4) << 0.0;
    }

    void clipRadius()
    {
        QFETCH(qreal, side);
        QFETCH(std::optional<qreal>, given);
        QFETCH(qreal, radius);
        QVERIFY(qAbs(QELTMark::clipRadius(side, given) - radius) < 1e-9);
    }

    void renderedLogo_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }

    void renderedLogo()
    {
        QFETCH(qreal, ratio);
        const qreal side = 88;
        const QImage rounded = QELTMark::render(QELTMark::renderer(), side, 19.36, ratio);
        QCOMPARE(rounded.size(), QSize(88, 88) * ratio);
        QCOMPARE(rounded.devicePixelRatio(), ratio);
        QVERIFY(isGoldish(at(rounded, artworkPoint(side, kRingBottom.x(), kRingBottom.y()))));
        QVERIFY(isDark(at(rounded, artworkPoint(side, kPupil.x(), kPupil.y()))));
        QVERIFY(isDark(at(rounded, artworkPoint(side, kInsideRing.x(), kInsideRing.y()))));
        // Rounded corners are cut away; the middle of each edge is not.
        for (QPointF corner : {QPointF(1, 1), QPointF(86.5, 1), QPointF(1, 86.5), QPointF(86.5, 86.5)})
            QCOMPARE(at(rounded, corner).alpha(), 0);
        QVERIFY(isDark(at(rounded, QPointF(44, 0.5))));
        QVERIFY(isDark(at(rounded, QPointF(0.5, 44))));

        const QImage square = QELTMark::render(QELTMark::renderer(), side, 0, ratio);
        for (QPointF corner : {QPointF(0, 0), QPointF(87.5, 0), QPointF(0, 87.5), QPointF(87.5, 87.5)})
            QVERIFY(isDark(at(square, corner)));
    }

    void nothingToRender()
    {
        QVERIFY(QELTMark::render(QELTMark::renderer(), 0, 0, 1).isNull());
        QVERIFY(QELTMark::render(QELTMark::renderer(), -10, 2, 2).isNull());
        QSvgRenderer empty;
        QVERIFY(QELTMark::render(empty, 88, 19.36, 1).isNull());
    }

    void icon()
    {
        const QIcon icon = QELTMark::icon();
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(QSize(22, 22)));
        const QImage image = icon.pixmap(QSize(64, 64)).toImage();
        QCOMPARE(image.size(), QSize(64, 64));
        QVERIFY(isGoldish(at(image, artworkPoint(64, kRingBottom.x(), kRingBottom.y()))));
        QVERIFY(isDark(at(image, artworkPoint(64, kPupil.x(), kPupil.y()))));
        QCOMPARE(at(image, QPointF(0.5, 0.5)).alpha(), 0);
    }

    void missingArtworkGivesANullIcon()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot open file")));
        QVERIFY(QELTMark::icon(QStringLiteral(":/qelt/brand/no-such-mark.svg")).isNull());
    }

    void logoImageShowsTheArtwork()
    {
        QWidget window;
        window.resize(200, 200);
        auto *logo = new QELTLogoImage(88, std::nullopt, &window);
        auto *square = new QELTLogoImage(88, 0.0, &window);
        square->move(100, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(logo->size(), QSize(88, 88));

        const QImage shown = drawnBy(logo);
        QCOMPARE(shown, QELTMark::render(QELTMark::renderer(), 88, 19.36, 1));
        QVERIFY(isGoldish(at(shown, artworkPoint(88, kRingBottom.x(), kRingBottom.y()))));
        QCOMPARE(at(shown, QPointF(1, 1)).alpha(), 0);
        QVERIFY(isDark(at(drawnBy(square), QPointF(0, 0))));
    }

    void emptyLogoDrawsNothing()
    {
        for (int size : {0, -5}) {
            QWidget window;
            auto *logo = new QELTLogoImage(size, std::nullopt, &window);
            window.resize(40, 40);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(logo->size(), QSize(0, 0));
            QVERIFY(logo->grab().isNull());
        }
    }

    void logoAccessibility()
    {
        QELTLogoImage logo(32);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&logo);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("QELT"));
        QCOMPARE(face->role(), QAccessible::Graphic);
    }

    void avatarSwitchesFromSpinnerToLogo()
    {
        QWidget window;
        window.resize(100, 100);
        auto *avatar = new QELTLogoAvatar(true, QELTLogoPalette::gold(), 18, &window);
        avatar->move(10, 10);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(avatar->size(), QSize(20, 20));
        auto *spinner = avatar->findChild<QELTSpinningArrowMark *>();
        QVERIFY(spinner && spinner->isVisible());
        QCOMPARE(spinner->geometry(), QRect(1, 1, 18, 18));
        QCOMPARE(spinner->color(), QELTLogoPalette::gold());
        QVERIFY(!avatar->findChild<QELTLogoImage *>() || !avatar->findChild<QELTLogoImage *>()->isVisible());
        QVERIFY(AnimationTicker::shared().isRunning());

        avatar->setAnimated(false);
        QCOMPARE(avatar->size(), QSize(18, 18));
        auto *logo = avatar->findChild<QELTLogoImage *>();
        QVERIFY(logo && logo->isVisible());
        QCOMPARE(logo->geometry(), QRect(0, 0, 18, 18));
        QVERIFY(!logo->cornerRadius());
        QVERIFY(!spinner->isVisible());
        QVERIFY(!AnimationTicker::shared().isRunning());

        avatar->setAnimated(true);
        QCOMPARE(avatar->size(), QSize(20, 20));
        QVERIFY(spinner->isVisible() && !logo->isVisible());
        QVERIFY(AnimationTicker::shared().isRunning());
    }

    // Over a backdrop, with nothing between that paints a background, the
    // turning spinner paints its square of the backdrop itself: a frame
    // repaints the spinner and none of the widgets under it. Anywhere else
    // it stays transparent.
    void spinnerOverABackdropRepaintsAlone_data()
    {
        QTest::addColumn<bool>("paneIsBackdrop");
        QTest::addColumn<bool>("filledBetween");
        QTest::addColumn<bool>("opaque");
        QTest::newRow("over a backdrop") << true << false << true;
        QTest::newRow("a filled background between") << true << true << false;
        QTest::newRow("no backdrop") << false << false << false;
    }
    void spinnerOverABackdropRepaintsAlone()
    {
        QFETCH(bool, paneIsBackdrop);
        QFETCH(bool, filledBetween);
        QFETCH(bool, opaque);
        std::unique_ptr<QWidget> pane(paneIsBackdrop ? new BackdropPane : new QWidget);
        pane->resize(120, 120);
        auto *between = new QWidget(pane.get());
        between->setGeometry(20, 20, 80, 80);
        between->setAutoFillBackground(filledBetween);
        auto *avatar = new QELTLogoAvatar(true, QELTLogoPalette::gold(), 18, between);
        avatar->move(30, 30);
        auto *spinner = avatar->findChild<QELTSpinningArrowMark *>();
        QVERIFY(spinner);
        PaintCounter paints;
        for (QWidget *widget : std::initializer_list<QWidget *>{pane.get(), between, avatar, spinner})
            widget->installEventFilter(&paints);
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
        // Past the first frame, which paints everything once.
        QTRY_VERIFY(paints.counts.value(spinner) > 0);
        paints.counts.clear();

        QTRY_VERIFY(paints.counts.value(spinner) >= 3);
        QCOMPARE(spinner->testAttribute(Qt::WA_OpaquePaintEvent), opaque);
        const int under = paints.counts.value(pane.get()) + paints.counts.value(between) + paints.counts.value(avatar);
        if (opaque)
            QCOMPARE(under, 0);
        else
            QVERIFY(under > 0);

        // The spinner's corner, where the arrow does not reach: the backdrop
        // when opaque, nothing otherwise.
        const QColor corner = drawnBy(spinner).pixelColor(0, 0);
        if (opaque)
            QCOMPARE(corner, BackdropPane::kColour);
        else
            QCOMPARE(corner.alpha(), 0);
    }

    void avatarStartingStillMakesNoSpinner()
    {
        QELTLogoAvatar avatar(false, QELTLogoPalette::gold(), 18);
        QCOMPARE(avatar.size(), QSize(18, 18));
        QVERIFY(!avatar.findChild<QELTSpinningArrowMark *>());
    }
};

QTEST_MAIN(TestLogoMarks)
#include "tst_logomarks.moc"
