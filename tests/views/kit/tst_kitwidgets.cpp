#include "support/ThemeFixture.h"
#include "views/kit/AnimationTicker.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/HelpMetricLabel.h"
#include "views/kit/HelpMetricTitle.h"
#include "views/kit/MetricHelpHint.h"
#include "views/kit/Popover.h"
#include "views/kit/RoundedCard.h"

#include <QAccessible>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using namespace qelt;

namespace {

bool near(QColor actual, QColor expected, int tolerance = 2)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
           && qAbs(actual.blue() - expected.blue()) <= tolerance && qAbs(actual.alpha() - expected.alpha()) <= tolerance;
}

// `over` drawn on the opaque `under`, as the painter blends it.
QColor blend(const QColor &over, const QColor &under)
{
    const qreal a = over.alphaF();
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

// As #aarrggbb, so colours compare by their 8-bit channels.
QString pixel(QWidget *widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at).name(QColor::HexArgb);
}

QString hex(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

bool showsColor(QWidget *widget, const QColor &color)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixelColor(x, y), color))
                return true;
    return false;
}

// Counts paints, to tell a widget that repaints on its own from one that
// only shows new colours when something else repaints it.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A point on the spinner's ring, `degrees` clockwise from three o'clock.
QPoint onRing(const BusySpinner &spinner, double degrees)
{
    const double side = spinner.width();
    const double radius = (side - side / 8) / 2;
    const double radians = degrees * M_PI / 180;
    return QPoint(int(side / 2 + radius * std::cos(radians)), int(side / 2 + radius * std::sin(radians)));
}

const QString kBlocks = QStringLiteral("\u2588\u2588\u2588\u2588");

} // namespace

class TestKitWidgets : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { AnimationTicker::shared().setNowForTesting(std::nullopt); }

    void roundedCardPaintsFillStrokeAndCorners()
    {
        test::ThemeFixture theme(AppThemeOption::slate);
        const ThemePalette &palette = theme.store.palette();
        RoundedCard card(theme.store);
        card.resize(120, 80);

        QCOMPARE(pixel(&card, {60, 40}), hex(palette.backgroundElevated));
        QVERIFY2(near(QColor(pixel(&card, {60, 0})), blend(palette.hairline, palette.backgroundElevated)),
                 qPrintable(pixel(&card, {60, 0})));
        // The corner lies outside the radius.
        QVERIFY(!near(QColor(pixel(&card, {0, 0})), palette.backgroundElevated, 8));

        card.setFill(&ThemePalette::analysisFill);
        card.setStroke(QColor(Qt::red));
        card.setStrokeWidth(3);
        card.setCornerRadius(0);
        QCOMPARE(pixel(&card, {60, 40}), hex(palette.analysisFill));
        QCOMPARE(pixel(&card, {60, 0}), hex(QColor(Qt::red)));
        QCOMPARE(pixel(&card, {60, 2}), hex(QColor(Qt::red)));
        QCOMPARE(pixel(&card, {60, 3}), hex(palette.analysisFill));
        QCOMPARE(pixel(&card, {0, 0}), hex(QColor(Qt::red)));

        card.setStrokeWidth(0);
        QCOMPARE(pixel(&card, {60, 0}), hex(palette.analysisFill));
    }

    void roundedCardHoldsALayout()
    {
        test::ThemeFixture theme;
        RoundedCard card(theme.store);
        auto *layout = new QVBoxLayout(&card);
        layout->setContentsMargins(12, 12, 12, 12);
        auto *label = new QLabel(QStringLiteral("inside"));
        layout->addWidget(label);
        card.resize(200, 100);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(label->geometry(), card.rect().marginsRemoved(QMargins(12, 12, 12, 12)));
    }

    void popoverOpensCentredUnderItsAnchor()
    {
        test::ThemeFixture theme;
        QWidget window;
        auto *anchor = new QWidget(&window);
        anchor->setGeometry(180, 20, 40, 20);
        window.resize(400, 200);
        const QRect area = window.screen()->availableGeometry();
        window.move(area.topLeft() + QPoint(100, 100));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        Popover popover(theme.store);
        popover.setFixedSize(120, 60);
        QVERIFY(popover.testAttribute(Qt::WA_NoMouseReplay)); // the click that closes it is not passed on
        QVERIFY(popover.windowFlags().testFlag(Qt::Popup));
        popover.showBelow(anchor);
        QTRY_VERIFY(popover.isVisible());
        const QRect anchorGlobal(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        QCOMPARE(popover.geometry().top(), anchorGlobal.bottom() + 1 + Popover::kGap);
        QCOMPARE(popover.geometry().center().x(), anchorGlobal.center().x());

        QSignalSpy closed(&popover, &Popover::closed);
        popover.hide();
        QCOMPARE(closed.size(), 1);
    }

    // Where no compositor runs, a translucent window's clear pixels show
    // black: the panel is then opaque and its corners are cut by a mask.
    void popoverCornersWithAndWithoutCompositing_data()
    {
        QTest::addColumn<QByteArray>("compositing");
        QTest::addColumn<bool>("translucent");
        QTest::newRow("compositor") << QByteArray("1") << true;
        QTest::newRow("no compositor") << QByteArray("0") << false;
    }
    void popoverCornersWithAndWithoutCompositing()
    {
        QFETCH(QByteArray, compositing);
        QFETCH(bool, translucent);
        qputenv("QELT_COMPOSITING", compositing);
        test::ThemeFixture theme;
        Popover popover(theme.store);
        qunsetenv("QELT_COMPOSITING");
        QCOMPARE(Popover::desktopComposites(), true); // offscreen, nothing forced
        QCOMPARE(popover.isTranslucent(), translucent);
        QCOMPARE(popover.testAttribute(Qt::WA_TranslucentBackground), translucent);
        popover.setFixedSize(120, 60);
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        const QRegion mask = popover.mask();
        if (translucent) {
            QVERIFY(mask.isEmpty());
            return;
        }
        // The corner pixels are cut, the edges' middles and the inside kept.
        QVERIFY(!mask.contains(QPoint(0, 0)));
        QVERIFY(!mask.contains(QPoint(119, 59)));
        QVERIFY(mask.contains(QPoint(60, 0)));
        QVERIFY(mask.contains(QPoint(0, 30)));
        QVERIFY(mask.contains(QPoint(60, 30)));
        // What shows is the raised surface, with no dark pixel inside the mask.
        const QImage image = popover.grab().toImage();
        const QColor fill = theme.store.palette().backgroundElevated;
        QCOMPARE(image.pixelColor(60, 30).rgb(), fill.rgb());
        QCOMPARE(image.pixelColor(2, 30).rgb(), fill.rgb());
    }

    void popoverStaysOnScreenAndFlipsAboveWhenNoRoomBelow()
    {
        test::ThemeFixture theme;
        QWidget window;
        window.resize(60, 30);
        const QRect area = window.screen()->availableGeometry();
        window.move(area.right() - 60, area.bottom() - 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        Popover popover(theme.store);
        popover.setFixedSize(200, 100);
        popover.showBelow(&window);
        QTRY_VERIFY(popover.isVisible());
        QVERIFY(area.contains(popover.geometry()));
        QVERIFY(popover.geometry().bottom() < window.geometry().top());
    }

    void popoverPaintsARaisedSurfaceWithAHairline()
    {
        test::ThemeFixture theme(AppThemeOption::light);
        const ThemePalette &palette = theme.store.palette();
        Popover popover(theme.store);
        popover.resize(100, 50);
        QCOMPARE(pixel(&popover, {50, 25}), hex(palette.backgroundElevated));
        QVERIFY(near(QColor(pixel(&popover, {50, 0})), blend(palette.hairline, palette.backgroundElevated)));
        QCOMPARE(qAlpha(popover.grab().toImage().pixel(0, 0)), 0); // rounded corner
    }

    void spinnerTurnsWithTheSharedClock()
    {
        test::ThemeFixture theme;
        BusySpinner spinner(theme.store, 64);
        spinner.resize(spinner.sizeHint());
        QCOMPARE(spinner.sizeHint(), QSize(64, 64));
        QCOMPARE(BusySpinner(theme.store).sizeHint(), QSize(16, 16));
        const QColor arc = spinner.color();
        QCOMPARE(arc, theme.store.palette().textMuted);

        // The arc trails its leading end counter-clockwise.
        AnimationTicker::shared().setNowForTesting(1000.0);
        QCOMPARE(spinner.angle(), 0.0);
        QVERIFY(near(QColor(pixel(&spinner, onRing(spinner, -45))), arc));
        QVERIFY(!near(QColor(pixel(&spinner, onRing(spinner, 135))), arc, 20));

        AnimationTicker::shared().setNowForTesting(1000.5);
        QCOMPARE(spinner.angle(), 180.0);
        QVERIFY(near(QColor(pixel(&spinner, onRing(spinner, 135))), arc));
        QVERIFY(!near(QColor(pixel(&spinner, onRing(spinner, -45))), arc, 20));
    }

    void spinnerIsAnAnimationCalledLoadingAndRunsTheTickerWhileShown()
    {
        test::ThemeFixture theme;
        auto spinner = std::make_unique<BusySpinner>(theme.store);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(spinner.get());
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Animation);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Loading"));

        QVERIFY(!AnimationTicker::shared().isRunning());
        spinner->show();
        QVERIFY(QTest::qWaitForWindowExposed(spinner.get()));
        QVERIFY(AnimationTicker::shared().isRunning());
        spinner->hide();
        QVERIFY(!AnimationTicker::shared().isRunning());
    }

    void repaintsWithTheNewTheme_data()
    {
        QTest::addColumn<QString>("widget");
        for (const char *name : {"RoundedCard", "Popover", "BusySpinner", "ElidedLabel", "HelpMetricTitle",
                                 "HelpMetricLabel", "MetricHelpHint"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void repaintsWithTheNewTheme()
    {
        QFETCH(QString, widget);
        test::ThemeFixture theme(AppThemeOption::noir);
        AnimationTicker::shared().setNowForTesting(0.0);
        QWidget anchor;
        std::unique_ptr<QWidget> shown;
        // The role whose colour the widget must show, read from the current palette.
        std::function<QColor()> role;
        // Where that colour can be seen; null for the help icon, whose symbol this tree cannot draw yet.
        QWidget *painted = nullptr;
        if (widget == u"RoundedCard") {
            shown = std::make_unique<RoundedCard>(theme.store);
            role = [&] { return theme.store.palette().backgroundElevated; };
        } else if (widget == u"Popover") {
            shown = std::make_unique<Popover>(theme.store);
            role = [&] { return theme.store.palette().backgroundElevated; };
        } else if (widget == u"BusySpinner") {
            shown = std::make_unique<BusySpinner>(theme.store, 48);
            role = [&] { return theme.store.palette().textMuted; };
        } else if (widget == u"ElidedLabel") {
            shown = std::make_unique<ElidedLabel>(theme.store, kBlocks);
            role = [&] { return theme.store.palette().text; };
        } else if (widget == u"HelpMetricTitle" || widget == u"HelpMetricLabel") {
            auto row = widget == u"HelpMetricTitle"
                           ? std::unique_ptr<HelpMetricRow>(new HelpMetricTitle(theme.store, kBlocks, QStringLiteral("help")))
                           : std::unique_ptr<HelpMetricRow>(new HelpMetricLabel(theme.store, kBlocks, QStringLiteral("help")));
            painted = row->titleLabel();
            shown = std::move(row);
            role = [&] { return theme.store.palette().textMuted; };
        } else {
            shown = std::make_unique<MetricHelpHint>(theme.store, QStringLiteral("help"));
            role = [&] {
                QColor muted = theme.store.palette().textMuted;
                muted.setAlphaF(0.85);
                return muted;
            };
        }
        if (!painted && widget != u"MetricHelpHint")
            painted = shown.get();
        if (widget == u"Popover") {
            shown->resize(100, 40);
            anchor.show();
            static_cast<Popover *>(shown.get())->showBelow(&anchor);
        } else {
            shown->resize(shown->sizeHint().expandedTo(QSize(40, 20)));
            shown->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        const auto shownColor = [&] {
            return painted ? showsColor(painted, role())
                           : static_cast<MetricHelpHint *>(shown.get())->symbolColor() == role();
        };
        QVERIFY(shownColor());
        const QColor before = role();

        PaintCounter counter(painted ? painted : shown.get());
        QVERIFY(theme.store.setOption(AppThemeOption::light));
        QVERIFY(role() != before);
        QTRY_VERIFY(counter.paints > 0);
        QVERIFY(shownColor());
        if (painted)
            QVERIFY(!showsColor(painted, before));
    }
};

QTEST_MAIN(TestKitWidgets)
#include "tst_kitwidgets.moc"
