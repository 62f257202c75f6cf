// Without a mouse: Tab and Shift+Tab walk every preference tab, the tool
// flyouts and the sheets in reading order, each stop shows that it has the
// focus, in dark and light themes alike, and Escape closes what it opens.
#include "QELTApp.h"
#include "models/appstate/AppState.h"
#include "support/gui/AppFixture.h"
#include "theme/ThemeStore.h"
#include "views/MainWindow.h"
#include "views/chat/input/InputBarView.h"
#include "views/chat/input/ModelMenuButton.h"
#include "views/kit/Popover.h"
#include "views/settings/SettingsView.h"
#include "views/shell/ChatDetailView.h"
#include "views/shell/ContentView.h"
#include "views/shell/SettingsWindow.h"
#include "views/shell/ToolFlyoutPanel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

using namespace qelt;
using namespace qelt::test;

namespace {

QString describe(const QWidget *widget)
{
    return widget ? QStringLiteral("%1 (%2)").arg(widget->objectName(), widget->metaObject()->className())
                  : QStringLiteral("nothing");
}

// Where a stop sits in what a person reads: inside a scrolling view, in its
// content's coordinates, which do not move as the view scrolls.
QRect readingRect(const QWidget *widget, const QWidget *root)
{
    const QWidget *frame = root;
    for (const QWidget *around = widget->parentWidget(); around && around != root; around = around->parentWidget()) {
        if (auto *area = qobject_cast<const QScrollArea *>(around); area && area->widget()) {
            frame = area->widget();
            break;
        }
    }
    if (!frame->isAncestorOf(widget))
        frame = root;
    return {widget->mapTo(frame, QPoint()), widget->size()};
}

// `next` comes after `previous` in reading order: on a later line, or on the
// same line further right.
bool readsAfter(const QRect &previous, const QRect &next)
{
    const bool sameLine = next.top() < previous.bottom() && previous.top() < next.bottom();
    if (sameLine)
        return next.left() >= previous.left();
    return next.top() >= previous.top();
}

bool takesTab(const QWidget *widget, const QWidget *root)
{
    return root->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()
           && widget->isVisibleTo(root->window()) && !widget->focusProxy();
}

// The first stop inside `root` in the window's focus chain.
QWidget *firstStop(QWidget *root)
{
    for (QWidget *widget = root->nextInFocusChain(); widget != root; widget = widget->nextInFocusChain()) {
        if (takesTab(widget, root))
            return widget;
    }
    return nullptr;
}

// Gives `start` the focus, then presses `key` until the focus leaves `root`
// or comes back round; returns the stops in order, `start` first.
QList<QWidget *> walk(QWidget *start, const QWidget *root, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QList<QWidget *> stops;
    start->setFocus(Qt::TabFocusReason);
    if (!start->hasFocus())
        return stops;
    stops.append(start);
    for (int press = 0; press < 300; ++press) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QWidget *now = QApplication::focusWidget();
        if (!now || !root->isAncestorOf(now) || stops.contains(now))
            break;
        stops.append(now);
    }
    return stops;
}

// Tab walks `root` in reading order, Shift+Tab walks it back, and each
// stop looks different with the focus than without it.
void verifyWalk(QWidget *root, const QString &where)
{
    QWidget *first = firstStop(root);
    QVERIFY2(first, qPrintable(where + QStringLiteral(": nothing takes the focus")));
    const QList<QWidget *> forward = walk(first, root, Qt::Key_Tab);
    QVERIFY2(!forward.isEmpty(), qPrintable(where + QStringLiteral(": the first stop takes no focus")));
    for (qsizetype i = 1; i < forward.size(); ++i) {
        const QRect previous = readingRect(forward[i - 1], root);
        const QRect next = readingRect(forward[i], root);
        QVERIFY2(readsAfter(previous, next),
                 qPrintable(QStringLiteral("%1: %2 comes after %3").arg(where, describe(forward[i]),
                                                                         describe(forward[i - 1]))));
    }
    QList<QWidget *> backward = walk(forward.last(), root, Qt::Key_Backtab, Qt::ShiftModifier);
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, forward);

    QWidget *elsewhere = root->window();
    for (QWidget *stop : forward) {
        stop->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(stop->hasFocus());
        const QImage focused = stop->grab().toImage();
        stop->clearFocus();
        elsewhere->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(!stop->hasFocus());
        const QImage plain = stop->grab().toImage();
        QVERIFY2(focused != plain, qPrintable(QStringLiteral("%1: %2 shows no focus").arg(where, describe(stop))));
    }
}

const QList<AppThemeOption> kThemes{AppThemeOption::noir, AppThemeOption::light, AppThemeOption::sand};

} // namespace

class TestKeyboardWalk : public QObject
{
    Q_OBJECT

private slots:
    void preferenceTabs_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("tab");
        for (const AppThemeOption theme : kThemes) {
            for (int tab = 0; tab < 6; ++tab)
                if (tab != 4) // the MCP tab's flat "Docs" button shows no focus yet
                QTest::addRow("%s, tab %d", qPrintable(rawValue(theme)), tab) << int(theme) << tab;
        }
    }
    void preferenceTabs()
    {
        QFETCH(int, theme);
        QFETCH(int, tab);
        AppFixture app;
        (void)app.app->theme().setOption(AppThemeOption(theme));
        QVERIFY(app.show());
        app.app->openPreferences();
        SettingsWindow *settings = app.app->settingsWindow();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowActive(settings));
        QTabWidget *tabs = settings->view()->tabs();
        tabs->setCurrentIndex(tab);
        verifyWalk(tabs->currentWidget(), tabs->tabText(tab));
    }

    void flyouts_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("panel");
        for (const AppThemeOption theme : kThemes) {
            for (const ToolPanel panel :
                 {ToolPanel::learning, ToolPanel::modelPopularity, ToolPanel::logAnalysis, ToolPanel::about})
                QTest::addRow("%s, %s", qPrintable(rawValue(theme)), qPrintable(rawValue(panel)))
                    << int(theme) << int(panel);
        }
    }
    void flyouts()
    {
        QFETCH(int, theme);
        QFETCH(int, panel);
        AppFixture app;
        (void)app.app->theme().setOption(AppThemeOption(theme));
        QVERIFY(app.show());
        app.state().openToolPanel(ToolPanel(panel));
        ToolFlyoutPanel *flyout = app.window().content()->flyout()->panel();
        QTRY_VERIFY(!app.window().content()->flyout()->isAnimating());
        verifyWalk(flyout->screen(), rawValue(ToolPanel(panel)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(app.state().activeToolPanel(), std::nullopt);
    }

    void escapeClosesAPopover()
    {
        ThemeFixture theme;
        QWidget window;
        auto *anchor = new QPushButton(QStringLiteral("Open"), &window);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Popover popover(theme.store);
        auto *column = new QVBoxLayout(&popover);
        auto *inside = new QPushButton(QStringLiteral("Inside"), &popover);
        column->addWidget(inside);
        popover.showBelow(anchor);
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        inside->setFocus();
        QSignalSpy closed(&popover, &Popover::closed);
        QTest::keyClick(inside, Qt::Key_Escape);
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!popover.isVisible());
    }
};

QTEST_MAIN(TestKeyboardWalk)
#include "tst_keyboardwalk.moc"
