#include "support/ThemeFixture.h"
#include "views/kit/Dimmed.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FractionSlider.h"
#include "views/kit/HairlineDivider.h"
#include "views/kit/PrimaryButton.h"
#include "views/kit/ScrollColumn.h"
#include "views/kit/TransientFlags.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QTest>

#include <cmath>
#include <limits>

using namespace qelt;
using namespace std::chrono_literals;

namespace {

// Counts the layout requests a widget gets.
class LayoutRequests final : public QObject
{
public:
    explicit LayoutRequests(QWidget *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

QColor pixel(QWidget *widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at);
}

// As #aarrggbb, so colours compare by their 8-bit channels.
QString hex(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

} // namespace

class TestKitPieces : public QObject
{
    Q_OBJECT

private slots:
    void fractionSliderPlacesEveryValue_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("step");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("half") << 0.5 << 10;
        QTest::newRow("one") << 1.0 << 20;
        QTest::newRow("rounds down") << 0.024 << 0;
        QTest::newRow("rounds half up") << 0.025 << 1;
        QTest::newRow("below clamps") << -0.3 << 0;
        QTest::newRow("above clamps") << 7.0 << 20;
        QTest::newRow("NaN is zero") << std::nan("") << 0;
        QTest::newRow("+inf is zero") << inf << 0;
        QTest::newRow("-inf is zero") << -inf << 0;
    }

    void fractionSliderPlacesEveryValue()
    {
        QFETCH(double, fraction);
        QFETCH(int, step);
        FractionSlider slider(20);
        slider.setValue(7); // so a step of 0 still moves it
        QCOMPARE(slider.stepFor(fraction), step);
        slider.setFraction(fraction);
        QCOMPARE(slider.value(), step);
        QCOMPARE(slider.fraction(), step / 20.0);
    }

    void fractionSliderReportsUserSteps()
    {
        QWidget window;
        auto *slider = new FractionSlider(10, &window);
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 10);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        slider->setFocus();
        QSignalSpy moved(slider, &FractionSlider::fractionChanged);
        QTest::keyClick(slider, Qt::Key_Right);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(moved.size(), 2);
        QCOMPARE(moved.last().first().toDouble(), 0.2);
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(moved.last().first().toDouble(), 1.0);
    }

    void hairlineDividerDrawsTheHairlineAndFollowsTheTheme_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<qreal>("opacity");
        QTest::newRow("horizontal") << int(Qt::Horizontal) << 1.0;
        QTest::newRow("vertical") << int(Qt::Vertical) << 1.0;
        QTest::newRow("faint") << int(Qt::Horizontal) << 0.4;
    }

    void hairlineDividerDrawsTheHairlineAndFollowsTheTheme()
    {
        QFETCH(int, orientation);
        QFETCH(qreal, opacity);
        test::ThemeFixture theme(AppThemeOption::light);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette white;
        white.setColor(QPalette::Window, Qt::white);
        window.setPalette(white);
        auto *divider = new HairlineDivider(theme.store, &window, Qt::Orientation(orientation));
        if (opacity < 1.0)
            divider->setOpacity(opacity);
        const bool horizontal = orientation == Qt::Horizontal;
        auto *layout = horizontal ? static_cast<QBoxLayout *>(new QVBoxLayout(&window)) : new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QWidget(&window));
        layout->addWidget(divider);
        layout->addWidget(new QWidget(&window));
        window.resize(120, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(horizontal ? divider->height() : divider->width(), 1);
        QCOMPARE(horizontal ? divider->width() : divider->height(), horizontal ? 120 : 60);
        QVERIFY(divider->testAttribute(Qt::WA_TransparentForMouseEvents));
        QColor expected = theme.store.palette().hairline;
        expected.setAlphaF(expected.alphaF() * opacity);
        QCOMPARE(divider->color(), expected);
        const QPoint middle(divider->width() / 2, divider->height() / 2);
        const QColor drawn = pixel(divider, middle);
        QVERIFY2(drawn != QColor(Qt::white), qPrintable(drawn.name()));

        // A theme of another hairline repaints it.
        QVERIFY(theme.store.setOption(AppThemeOption::noir));
        QColor noir = theme.store.palette().hairline;
        noir.setAlphaF(noir.alphaF() * opacity);
        QCOMPARE(divider->color(), noir);
        QVERIFY(pixel(divider, middle) != drawn);
    }

    void transientFlagsClearAfterTheirInterval()
    {
        TransientFlags<QString> flags(80ms);
        QCOMPARE(TransientFlags<QString>().interval(), kCopiedInterval);
        QStringList seen;
        QObject listener;
        flags.onChanged(&listener, [&seen](const QString &key) { seen.append(key); });
        flags.press(QStringLiteral("a"));
        QVERIFY(flags.isSet(QStringLiteral("a")));
        QVERIFY(!flags.isSet(QStringLiteral("b")));
        QCOMPARE(seen, QStringList{QStringLiteral("a")});
        QTRY_VERIFY_WITH_TIMEOUT(!flags.isSet(QStringLiteral("a")), 2000);
        QCOMPARE(seen, (QStringList{QStringLiteral("a"), QStringLiteral("a")}));
    }

    void aSecondPressDoesNotPushTheFirstResetBack()
    {
        // 1 is pressed, then 2, then 1 again. 1's first reset is due before
        // 2's, so 1 clears first; a second press that pushed its reset back
        // would clear it after 2.
        TransientFlags<int> flags(150ms);
        QList<int> cleared;
        QObject listener;
        flags.onChanged(&listener, [&](int key) {
            if (!flags.isSet(key))
                cleared.append(key);
        });
        QElapsedTimer clock;
        clock.start();
        flags.press(1);
        QTRY_VERIFY(clock.elapsed() >= 60);
        flags.press(2);
        flags.press(1);
        QVERIFY(flags.isSet(1));
        QTRY_COMPARE_WITH_TIMEOUT(cleared.size(), 2, 2000);
        QCOMPARE(cleared, (QList<int>{1, 2}));
        // 1's second reset comes last and finds nothing to clear.
        QSignalSpy changed(&flags, &TransientFlagsBase::changed);
        flags.press(3);
        QTRY_VERIFY_WITH_TIMEOUT(!flags.isSet(3), 2000);
        QCOMPARE(changed.size(), 2); // 3 set and cleared, nothing of 1
        QVERIFY(!flags.isSet(1));
    }

    void transientFlagsStopCallingAGoneListener()
    {
        TransientFlags<int> flags(10ms);
        int calls = 0;
        auto listener = std::make_unique<QObject>();
        flags.onChanged(listener.get(), [&calls](int) { ++calls; });
        listener.reset();
        flags.press(3);
        QTRY_VERIFY(!flags.isSet(3));
        QCOMPARE(calls, 0);
    }

    void setDimmedSwitchesOneEffect()
    {
        QWidget widget;
        QVERIFY(!isDimmed(&widget));
        setDimmed(&widget, false);
        QVERIFY(!widget.graphicsEffect()); // nothing made for a widget never dimmed

        setDimmed(&widget, true);
        QVERIFY(isDimmed(&widget));
        QCOMPARE(dimmedOpacity(&widget), kDimmedOpacity);
        QGraphicsEffect *effect = widget.graphicsEffect();
        QVERIFY(effect);

        setDimmed(&widget, false);
        QVERIFY(!isDimmed(&widget));
        QCOMPARE(dimmedOpacity(&widget), 1.0);
        QVERIFY(!effect->isEnabled());

        setDimmed(&widget, true, 0.45);
        QCOMPARE(widget.graphicsEffect(), effect);
        QCOMPARE(dimmedOpacity(&widget), 0.45);
    }

    void scrollColumnIsFramelessAndSeeThrough()
    {
        QWidget window;
        auto *column = new ScrollColumn(&window);
        auto *content = new QWidget;
        content->setAutoFillBackground(true);
        content->setMinimumHeight(400);
        column->setContent(content);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(column);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(column->frameShape(), QFrame::NoFrame);
        QCOMPARE(column->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!column->viewport()->autoFillBackground());
        QVERIFY(!content->autoFillBackground());
        QCOMPARE(column->widget(), content);
        // The content takes the viewport's width and scrolls only up and down.
        QTRY_COMPARE(content->width(), column->viewport()->width());
        QVERIFY(column->verticalScrollBar()->maximum() > 0);
        QCOMPARE(column->horizontalScrollBar()->maximum(), 0);
    }

    void elidedLabelIgnoresAnUnchangedText()
    {
        test::ThemeFixture theme;
        QWidget window;
        auto *label = new ElidedLabel(theme.store, QStringLiteral("Same text"), &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(label);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        LayoutRequests requests(&window);

        label->setFullText(QStringLiteral("Same text"));
        QCoreApplication::processEvents();
        QCOMPARE(requests.count, 0);

        label->setFullText(QStringLiteral("Another text"));
        QCoreApplication::processEvents();
        QVERIFY(requests.count > 0);
        QCOMPARE(label->fullText(), QStringLiteral("Another text"));
        QVERIFY(label->displayedText().startsWith(QStringLiteral("Another")));
        QCOMPARE(label->accessibleName(), QStringLiteral("Another text"));
    }

    void makePrimaryFillsTheButtonAndFollowsTheTheme()
    {
        test::ThemeFixture theme(AppThemeOption::light);
        QWidget window;
        auto *button = new QPushButton(QStringLiteral("Save"), &window);
        makePrimary(theme.store, button);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QPoint edge(button->width() / 2, 2);
        QCOMPARE(hex(pixel(button, edge)), hex(theme.store.palette().accentStrong));
        QVERIFY(button->styleSheet().contains(QStringLiteral("color: ") + hex(theme.store.palette().textOnAccent)));

        QVERIFY(theme.store.setOption(AppThemeOption::noir));
        QTRY_COMPARE(hex(pixel(button, edge)), hex(theme.store.palette().accentStrong));

        // Made again with another fill: one look, the new fill.
        makePrimary(theme.store, button, PrimarySize::small, &ThemePalette::preferredHighlight);
        QCOMPARE(button->findChildren<QObject *>(QStringLiteral("qelt.primaryLook")).size(), 1);
        QTRY_COMPARE(hex(pixel(button, edge)), hex(theme.store.palette().preferredHighlight));

        button->setEnabled(false);
        QTRY_COMPARE(hex(pixel(button, edge)), hex(theme.store.palette().textMuted));
    }

    void everyThemeSharesTheStateColours()
    {
        const ThemePalette first = ThemePalette::palette(AppThemeOption::noir, true);
        for (const AppThemeOption option : {AppThemeOption::light, AppThemeOption::system, AppThemeOption::sand}) {
            const ThemePalette palette = ThemePalette::palette(option, false);
            QCOMPARE(palette.success, first.success);
            QCOMPARE(palette.warning, first.warning);
            QCOMPARE(palette.failure, first.failure);
            QCOMPARE(palette.textOnAccent, QColor(Qt::white));
        }
    }
};

QTEST_MAIN(TestKitPieces)
#include "tst_kitpieces.moc"
