// The grouped-form widgets of the kit: FormSection, Stepper, SegmentedControl.
#include "support/ThemeFixture.h"
#include "views/kit/FocusContrast.h"
#include "views/kit/FormSection.h"
#include "views/kit/ScrollSafe.h"
#include "views/kit/SegmentedControl.h"
#include "views/kit/Stepper.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

using namespace qelt;

Q_DECLARE_METATYPE(qelt::AppThemeOption)

namespace {

bool inAccessibleTree(QAccessibleInterface *node, const QString &name, QAccessible::Role role, int depth = 0)
{
    if (!node || depth > 12)
        return false;
    if (node->text(QAccessible::Name) == name && node->role() == role)
        return true;
    for (int i = 0; i < node->childCount(); ++i) {
        if (inAccessibleTree(node->child(i), name, role, depth + 1))
            return true;
    }
    return false;
}

} // namespace

class TestFormWidgets : public QObject
{
    Q_OBJECT

private slots:
    void stepperShowsWhatItIsGiven_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("upEnabled");
        QTest::addColumn<bool>("downEnabled");
        QTest::addColumn<qint64>("upSends");
        QTest::addColumn<qint64>("downSends");
        // -1: the arrow is disabled and sends nothing.
        QTest::newRow("below range") << qint64(-5) << true << false << qint64(1) << qint64(-1);
        QTest::newRow("zero") << qint64(0) << true << false << qint64(1) << qint64(-1);
        QTest::newRow("minimum") << qint64(1) << true << false << qint64(2) << qint64(-1);
        QTest::newRow("inside") << qint64(500) << true << true << qint64(501) << qint64(499);
        QTest::newRow("maximum") << qint64(1000) << false << true << qint64(-1) << qint64(999);
        QTest::newRow("above range") << qint64(5000) << false << true << qint64(-1) << qint64(1000);
    }

    void stepperShowsWhatItIsGiven()
    {
        QFETCH(qint64, value);
        QFETCH(bool, upEnabled);
        QFETCH(bool, downEnabled);
        QFETCH(qint64, upSends);
        QFETCH(qint64, downSends);
        test::ThemeFixture theme;
        Stepper stepper(theme.store);
        stepper.setRange(1, 1000);
        stepper.setValue(value);
        QCOMPARE(stepper.shownText(), QString::number(value));
        QCOMPARE(stepper.incrementButton()->isEnabled(), upEnabled);
        QCOMPARE(stepper.decrementButton()->isEnabled(), downEnabled);

        QSignalSpy asked(&stepper, &Stepper::stepRequested);
        stepper.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stepper));
        QTest::mouseClick(stepper.incrementButton(), Qt::LeftButton);
        QTest::mouseClick(stepper.decrementButton(), Qt::LeftButton);
        QList<qint64> sent;
        for (const auto &args : asked)
            sent.append(args.at(0).toLongLong());
        QList<qint64> expected;
        if (upSends >= 0)
            expected.append(upSends);
        if (downSends >= 0)
            expected.append(downSends);
        QCOMPARE(sent, expected);
        // It asked; only its owner changes what it shows.
        QCOMPARE(stepper.shownText(), QString::number(value));
    }

    void stepperByKeyboardWithNames()
    {
        test::ThemeFixture theme;
        QWidget window;
        auto *before = new QToolButton(&window);
        before->setFocusPolicy(Qt::StrongFocus);
        auto *stepper = new Stepper(theme.store, &window);
        stepper->setRange(1, 10);
        stepper->setValue(4);
        stepper->setAccessibleTitle(QStringLiteral("Retention limit"));
        auto *column = new QVBoxLayout(&window);
        column->addWidget(before);
        column->addWidget(stepper);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(stepper->incrementButton()->accessibleName(), QStringLiteral("Increase Retention limit"));
        QCOMPARE(stepper->decrementButton()->accessibleName(), QStringLiteral("Decrease Retention limit"));
        QCOMPARE(stepper->accessibleName(), QStringLiteral("Retention limit"));

        QSignalSpy asked(stepper, &Stepper::stepRequested);
        before->setFocus();
        QTest::keyClick(&window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), stepper->decrementButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTest::keyClick(&window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), stepper->incrementButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).at(0).toLongLong(), 3);
        QCOMPARE(asked.at(1).at(0).toLongLong(), 5);

        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(inAccessibleTree(root, QStringLiteral("Increase Retention limit"), QAccessible::Button));
    }

    void segmentedControlChecksOne()
    {
        test::ThemeFixture theme;
        SegmentedControl control(theme.store);
        QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
        for (const char *label : {"Activity", "Judgements", "Chat"})
            control.addSegment(QString::fromLatin1(label));
        QCOMPARE(control.currentIndex(), 0);
        QCOMPARE(changed.size(), 1);
        control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&control));

        QTest::mouseClick(control.segment(2), Qt::LeftButton);
        QCOMPARE(control.currentIndex(), 2);
        QCOMPARE(changed.last().at(0).toInt(), 2);
        // Clicking the checked one keeps it checked and says nothing new.
        QTest::mouseClick(control.segment(2), Qt::LeftButton);
        QCOMPARE(changed.size(), 2);
        int checked = 0;
        for (int i = 0; i < control.count(); ++i)
            checked += control.segment(i)->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
        QVERIFY(control.segment(2)->isChecked());

        {
            const QSignalBlocker quiet(control);
            control.setCurrentIndex(1);
        }
        QCOMPARE(changed.size(), 2);
        QVERIFY(control.segment(1)->isChecked());
        QVERIFY(!control.segment(2)->isChecked());
    }

    void segmentedControlShowsFocusInEveryTheme_data()
    {
        QTest::addColumn<AppThemeOption>("theme");
        QTest::addColumn<int>("segment");
        for (const AppThemeOption theme : kAllAppThemeOptions) {
            QTest::addRow("%s, chosen", qPrintable(rawValue(theme))) << theme << 0;
            QTest::addRow("%s, not chosen", qPrintable(rawValue(theme))) << theme << 1;
        }
    }
    // The pixels the focus changes differ from what they were by 3:1 at
    // least, and there are at least as many of them as a one-pixel ring
    // around the segment has.
    void segmentedControlShowsFocusInEveryTheme()
    {
        QFETCH(AppThemeOption, theme);
        QFETCH(int, segment);
        test::ThemeFixture fixture(theme);
        QWidget window;
        auto *control = new SegmentedControl(fixture.store, &window);
        for (const char *label : {"Activity", "Judgements"})
            control->addSegment(QString::fromLatin1(label));
        auto *elsewhere = new QToolButton(&window);
        elsewhere->setFocusPolicy(Qt::StrongFocus);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(control);
        column->addWidget(elsewhere);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QWidget *shown = control->segment(segment);
        shown->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(shown->hasFocus());
        const QImage focused = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
        elsewhere->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!shown->hasFocus());
        const QImage plain = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(focused.size(), plain.size());

        int marked = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                if (focuscontrast::contrast(QColor(focused.pixel(x, y)), QColor(plain.pixel(x, y))) >= 3.0)
                    ++marked;
            }
        }
        const qreal ratio = focused.devicePixelRatio();
        const int ring = int(2 * (shown->width() + shown->height()) * ratio);
        QVERIFY2(marked >= ring, qPrintable(QStringLiteral("%1 pixels change by 3:1, want %2").arg(marked).arg(ring)));
    }

    void segmentedControlByKeyboardWithNames()
    {
        test::ThemeFixture theme;
        QWidget window;
        auto *control = new SegmentedControl(theme.store, &window);
        control->setAccessibleName(QStringLiteral("Show"));
        for (const char *label : {"Activity", "Judgements", "Chat"})
            control->addSegment(QString::fromLatin1(label));
        (new QVBoxLayout(&window))->addWidget(control);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        control->segment(0)->setFocus();
        QTest::keyClick(control->segment(0), Qt::Key_Right);
        QCOMPARE(control->currentIndex(), 1);
        QCOMPARE(QApplication::focusWidget(), control->segment(1));
        QTest::keyClick(control->segment(1), Qt::Key_Right);
        QTest::keyClick(control->segment(2), Qt::Key_Right); // past the end: stays
        QCOMPARE(control->currentIndex(), 2);
        QTest::keyClick(control->segment(2), Qt::Key_Left);
        QCOMPARE(control->currentIndex(), 1);

        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(inAccessibleTree(root, QStringLiteral("Show"), QAccessible::PageTabList));
        QAccessibleInterface *chat = QAccessible::queryAccessibleInterface(control->segment(2));
        QCOMPARE(chat->text(QAccessible::Name), QStringLiteral("Chat"));
        QVERIFY(chat->state().checkable);
    }

    void scrollSafeControlsTakeTheWheelOnlyOncePicked_data()
    {
        QTest::addColumn<bool>("combo");
        QTest::newRow("combo box") << true;
        QTest::newRow("slider") << false;
    }

    void scrollSafeControlsTakeTheWheelOnlyOncePicked()
    {
        QFETCH(bool, combo);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *other = new QComboBox; // where the focus is
        layout->addWidget(other);
        QWidget *control = nullptr;
        const auto value = [&] {
            return combo ? static_cast<QComboBox *>(control)->currentIndex() : static_cast<QSlider *>(control)->value();
        };
        if (combo) {
            auto *box = new ScrollSafe<QComboBox>;
            box->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
            control = box;
        } else {
            auto *slider = new ScrollSafe<QSlider>(Qt::Horizontal);
            slider->setRange(0, 10);
            slider->setValue(5);
            control = slider;
        }
        layout->addWidget(control);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        const int before = value();
        const auto turn = [&] {
            const QPointF at(control->width() / 2.0, control->height() / 2.0);
            QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(control, &wheel);
        };

        // The wheel neither changes it nor, by focusing it, arms the next turn.
        turn();
        turn();
        QCOMPARE(value(), before);
        QVERIFY(!control->hasFocus());

        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
        turn();
        QVERIFY(value() != before);
    }

    void formSectionRows()
    {
        test::ThemeFixture theme;
        FormSection section(theme.store, QStringLiteral("Local SQLite store"));
        QCOMPARE(section.title(), QStringLiteral("Local SQLite store"));
        QCOMPARE(section.accessibleName(), QStringLiteral("Local SQLite store"));
        auto *value = new QLabel(QStringLiteral("42"));
        QWidget *labelled = section.addRow(QStringLiteral("Judgements"), value);
        QCOMPARE(labelled->accessibleName(), QStringLiteral("Judgements"));
        auto *first = section.addRow(new QLabel(QStringLiteral("first")));
        auto *second = section.addRow(new QLabel(QStringLiteral("second")));
        QCOMPARE(section.rowCount(), 3);
        // Moving a row does not add it twice.
        section.insertRow(0, second);
        QCOMPARE(section.rowCount(), 3);
        QCOMPARE(section.indexOf(second), 0);
        QCOMPARE(section.indexOf(labelled), 1);
        QCOMPARE(section.indexOf(first), 2);

        section.resize(400, section.sizeHint().height());
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        QVERIFY(value->geometry().right() > labelled->width() / 2); // trailing side
        // A hidden row gives back its height.
        const int full = section.sizeHint().height();
        first->hide();
        QTRY_VERIFY(section.sizeHint().height() < full);
    }

    void rowsChangedOutOfSightAreStackedWhenShown()
    {
        test::ThemeFixture theme;
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        auto *section = new FormSection(theme.store, QStringLiteral("Database"));
        column->addWidget(section);
        column->addStretch(1);
        auto *top = static_cast<QLabel *>(section->addRow(new QLabel(QStringLiteral("top"))));
        auto *middle = section->addRow(new QLabel(QStringLiteral("middle")));
        auto *late = new QLabel(QStringLiteral("late"));
        late->hide();
        section->addRow(late);
        page.resize(400, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_VERIFY(middle->geometry().top() > top->geometry().bottom());

        // Out of sight (another tab): a row hidden, one shown, one grown.
        page.hide();
        middle->hide();
        late->show();
        top->setText(QStringLiteral("top\nnow\nthree lines"));
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_VERIFY(late->geometry().top() > top->geometry().bottom());
        QVERIFY(top->height() >= top->sizeHint().height());
    }
};

QTEST_MAIN(TestFormWidgets)
#include "tst_formwidgets.moc"
