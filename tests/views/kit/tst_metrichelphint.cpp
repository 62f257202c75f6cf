// Clicks go through the window system as a user's would, so a click while
// the popover is open reaches the popover first.
#define QTEST_QPA_MOUSE_HANDLING

#include "support/ThemeFixture.h"
#include "theme/ThemeApplier.h"
#include "views/kit/HelpMetricLabel.h"
#include "views/kit/HelpMetricTitle.h"
#include "views/kit/MetricHelpHint.h"
#include "views/kit/Popover.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace qelt;

namespace {

const QString kLongText = QStringLiteral(
    "Estimated from the prompt's length and the model's price per million tokens; the actual cost arrives with "
    "the reply. A <b>model</b> with a cache discount counts cached input at its lower rate, and the figure "
    "assumes an answer about as long as the average reply in this session.");

// A window holding a hint and a second button, so a click can land beside the popover.
struct HintWindow
{
    explicit HintWindow(const ThemeStore &theme, const QString &text)
    {
        auto *row = new QHBoxLayout(&window);
        row->addWidget(hint = new MetricHelpHint(theme, text, true));
        row->addWidget(other = new QPushButton(QStringLiteral("Other")));
        window.resize(400, 80);
        window.show();
    }
    QWidget window;
    MetricHelpHint *hint;
    QPushButton *other;
};

QColor mutedOf(const ThemePalette &palette)
{
    QColor muted = palette.textMuted;
    muted.setAlphaF(muted.alphaF() * 0.85);
    return muted;
}

} // namespace

class TestMetricHelpHint : public QObject
{
    Q_OBJECT

private slots:
    void describesItselfAsAHelpButton()
    {
        test::ThemeFixture theme;
        MetricHelpHint hint(theme.store, QStringLiteral("Share of cached <input>"));
        QCOMPARE(hint.accessibleName(), QStringLiteral("Help"));
        QCOMPARE(hint.accessibleDescription(), QStringLiteral("Share of cached <input>"));
        QCOMPARE(QAccessible::queryAccessibleInterface(&hint)->role(), QAccessible::Button);
        QTextDocument tip;
        tip.setHtml(hint.toolTip());
        QCOMPARE(tip.toPlainText(), QStringLiteral("Share of cached <input>"));
        QCOMPARE(hint.popoverLabel()->textFormat(), Qt::PlainText);
        QVERIFY(hint.sizeHint().width() >= 16 && hint.sizeHint().height() >= 16);
        QCOMPARE(hint.symbolPixels(), 9);
        QCOMPARE(MetricHelpHint(theme.store, QString(), false).symbolPixels(), 11);
        QVERIFY(!hint.isOpen());
        QCOMPARE(hint.symbolName(), QStringLiteral("info.circle"));
        QCOMPARE(hint.symbolColor(), mutedOf(theme.store.palette()));
    }

    void clickOpensTheHelpBelowTheIconAndASecondClickClosesIt()
    {
        test::ThemeFixture theme;
        HintWindow ui(theme.store, kLongText);
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        Popover *popover = ui.hint->popover();
        QSignalSpy closed(popover, &Popover::closed);

        QTest::mouseClick(ui.hint, Qt::LeftButton);
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), popover);
        QVERIFY(ui.hint->isOpen());
        QCOMPARE(ui.hint->symbolName(), QStringLiteral("info.circle.fill"));
        QCOMPARE(ui.hint->symbolColor(), theme.store.palette().accent);
        const QPoint iconBottom = ui.hint->mapToGlobal(QPoint(ui.hint->width() / 2, ui.hint->height()));
        QVERIFY(popover->geometry().top() >= iconBottom.y());
        QVERIFY(qAbs(popover->geometry().center().x() - iconBottom.x()) <= 1
                || popover->geometry().left() == ui.hint->screen()->availableGeometry().left());

        // While the popover is open this click is the popover's outside click.
        QTest::mouseClick(ui.hint, Qt::LeftButton);
        QTRY_VERIFY(!popover->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(!popover->isVisible());
        QVERIFY(!ui.hint->isOpen());
        QCOMPARE(closed.size(), 1);
        QCOMPARE(ui.hint->symbolName(), QStringLiteral("info.circle"));
        QCOMPARE(ui.hint->symbolColor(), mutedOf(theme.store.palette()));

        // The swallowed click left the icon ready for the next one.
        QTest::mouseClick(ui.hint, Qt::LeftButton);
        QTRY_VERIFY(popover->isVisible());
    }

    void clickOutsideClosesWithoutReachingWhatWasClicked()
    {
        test::ThemeFixture theme;
        HintWindow ui(theme.store, QStringLiteral("Tokens per second"));
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QSignalSpy otherClicked(ui.other, &QPushButton::clicked);
        QTest::mouseClick(ui.hint, Qt::LeftButton);
        QTRY_VERIFY(ui.hint->popover()->isVisible());

        QTest::mouseClick(ui.other, Qt::LeftButton);
        QTRY_VERIFY(!ui.hint->popover()->isVisible());
        QVERIFY(!ui.hint->isOpen());
        QCOMPARE(otherClicked.size(), 0);
    }

    void keyboardOpensAndEscapeCloses()
    {
        test::ThemeFixture theme;
        HintWindow ui(theme.store, QStringLiteral("Latency"));
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        QCOMPARE(ui.hint->focusPolicy(), Qt::TabFocus);
        ui.hint->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui.hint, Qt::Key_Space);
        QTRY_VERIFY(ui.hint->popover()->isVisible());
        QTest::keyClick(ui.hint->popover(), Qt::Key_Escape);
        QTRY_VERIFY(!ui.hint->isOpen());
    }

    void focusRingShowsOnlyForTheKeyboard()
    {
        test::ThemeFixture theme;
        HintWindow ui(theme.store, QStringLiteral("Latency"));
        ui.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));
        const QColor accent = theme.store.palette().accent;
        // While closed the symbol is muted, so accent pixels (antialiased onto
        // the window's background) are the ring's.
        const auto ringShown = [&] {
            const QImage image = ui.hint->grab().toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (qAbs(c.red() - accent.red()) + qAbs(c.green() - accent.green())
                            + qAbs(c.blue() - accent.blue()) < 30)
                        return true;
                }
            return false;
        };
        ui.hint->setFocus(Qt::ActiveWindowFocusReason);
        QVERIFY(ui.hint->hasFocus());
        QVERIFY(!ringShown());
        ui.other->setFocus();
        ui.hint->setFocus(Qt::TabFocusReason);
        QVERIFY(ringShown());
        ui.other->setFocus(Qt::MouseFocusReason);
        QVERIFY(!ringShown());
    }

    void popoverIs260WideAndGrowsToShowEveryLine()
    {
        test::ThemeFixture theme;
        HintWindow ui(theme.store, QStringLiteral("Short"));
        QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
        Popover *popover = ui.hint->popover();
        QLabel *label = ui.hint->popoverLabel();

        QTest::mouseClick(ui.hint, Qt::LeftButton);
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(popover->width(), 260);
        const int shortHeight = popover->height();
        QTest::keyClick(popover, Qt::Key_Escape);
        QTRY_VERIFY(!popover->isVisible());

        ui.hint->setHelpText(kLongText);
        QTest::mouseClick(ui.hint, Qt::LeftButton);
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(popover->width(), 260);
        QVERIFY2(popover->height() > shortHeight + 3 * label->fontMetrics().lineSpacing(),
                 qPrintable(QStringLiteral("%1 vs %2").arg(popover->height()).arg(shortHeight)));
        QCOMPARE(label->text(), kLongText);
        QCOMPARE(label->font().pixelSize(), 12);
        QCOMPARE(label->geometry(), popover->rect().marginsRemoved(QMargins(12, 12, 12, 12)));
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QCOMPARE(label->palette().color(QPalette::WindowText), theme.store.palette().text);
    }

    void popoverStaysOnTheScreen()
    {
        test::ThemeFixture theme;
        QWidget window;
        auto *hint = new MetricHelpHint(theme.store, kLongText, true, &window);
        window.resize(60, 40);
        const QRect area = window.screen()->availableGeometry();
        window.move(area.topLeft());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        hint->move(0, 0);
        hint->popover()->showBelow(hint);
        QTRY_VERIFY(hint->popover()->isVisible());
        QVERIFY(area.contains(hint->popover()->frameGeometry()));
    }

    void followsTheTheme()
    {
        test::ThemeFixture theme(AppThemeOption::noir);
        MetricHelpHint hint(theme.store, QStringLiteral("help"));
        QSignalSpy repainted(&theme.store, &ThemeStore::paletteChanged);
        QVERIFY(theme.store.setOption(AppThemeOption::ocean));
        QCOMPARE(hint.symbolColor(), mutedOf(theme.store.palette()));
        QCOMPARE(hint.popoverLabel()->palette().color(QPalette::WindowText), theme.store.palette().text);
    }

    void titleRowShowsAMutedSmallTitleAndACompactHint_data()
    {
        QTest::addColumn<bool>("label");
        QTest::addColumn<bool>("uppercase");
        QTest::addColumn<QString>("shown");
        QTest::newRow("title upper-cased") << false << true << QStringLiteral("CACHE <HIT> RATE");
        QTest::newRow("title as written") << false << false << QStringLiteral("Cache <hit> rate");
        QTest::newRow("label never upper-cased") << true << true << QStringLiteral("Cache <hit> rate");
    }

    void titleRowShowsAMutedSmallTitleAndACompactHint()
    {
        QFETCH(bool, label);
        QFETCH(bool, uppercase);
        QFETCH(QString, shown);
        test::ThemeFixture theme;
        const QString title = QStringLiteral("Cache <hit> rate");
        const QString help = QStringLiteral("How often the prompt prefix was served from cache.");
        std::unique_ptr<HelpMetricRow> row;
        if (label)
            row = std::make_unique<HelpMetricLabel>(theme.store, title, help);
        else
            row = std::make_unique<HelpMetricTitle>(theme.store, title, help, uppercase);
        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row.get()));

        QCOMPARE(row->titleLabel()->text(), shown);
        QCOMPARE(row->titleLabel()->textFormat(), Qt::PlainText);
        if (label) {
            QCOMPARE(row->titleLabel()->font(), QELTTheme::captionFont());
        } else {
            QCOMPARE(row->titleLabel()->font().pixelSize(), 9);
            QCOMPARE(row->titleLabel()->font().weight(), QFont::DemiBold);
        }
        QCOMPARE(row->hint()->helpText(), help);
        QVERIFY(row->hint()->isCompact());
        QCOMPARE(row->hint()->geometry().left() - row->titleLabel()->geometry().right() - 1, 4);
        QVERIFY(qAbs(row->hint()->geometry().center().y() - row->titleLabel()->geometry().center().y()) <= 1);

        QCOMPARE(row->titleLabel()->palette().color(QPalette::WindowText), theme.store.palette().textMuted);
        QVERIFY(theme.store.setOption(AppThemeOption::light));
        QCOMPARE(row->titleLabel()->palette().color(QPalette::WindowText), theme.store.palette().textMuted);
    }
};

QTEST_MAIN(TestMetricHelpHint)
#include "tst_metrichelphint.moc"
