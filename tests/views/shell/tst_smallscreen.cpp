// The main window on a 1024 x 700 screen: a flyout never pushes the window
// off the screen, the input bar, footer and flyout keep every control whole
// in the narrow chat column, and sheets open centred on the window. The
// preferences keep within the screen with every control in reach.
#include "QELTApp.h"
#include "models/appstate/AppState.h"
#include "support/gui/AppFixture.h"
#include "support/gui/PaneFixture.h"
#include "views/MainWindow.h"
#include "views/chat/StatusFooterView.h"
#include "views/chat/input/InputBarView.h"
#include "views/chat/input/ModePicker.h"
#include "views/chat/input/ModelMenuButton.h"
#include "views/chat/input/PromptField.h"
#include "views/chat/transcript/MessageListView.h"
#include "views/kit/ElidedLabel.h"
#include "views/shell/ChatDetailView.h"
#include "views/settings/SettingsView.h"
#include "views/shell/ContentView.h"
#include "views/shell/SettingsWindow.h"
#include "views/shell/ToolFlyoutPanel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr QSize kScreen(1024, 700);

struct Shell : AppFixture
{
    using AppFixture::AppFixture;

    ContentView &content() const { return *window().content(); }
    ChatDetailView &chat() const { return *window().findChild<ChatDetailView *>(); }
    InputBarView &inputBar() const { return *chat().inputBar(); }

    // Shows the window `width` px wide (its frame inside the screen) at the
    // screen's top left.
    bool showAt(int width)
    {
        if (!show())
            return false;
        const QRect area = window().screen()->availableGeometry();
        const int frame = window().frameGeometry().width() - window().width();
        window().resize(std::min(width, area.width() - frame), 660);
        window().move(area.topLeft());
        return QTest::qWaitFor([this, width, area, frame] {
            return window().width() == std::min(width, area.width() - frame);
        });
    }
    bool settled() const { return !content().flyout()->isAnimating(); }
};

bool isControl(const QWidget *widget)
{
    if (qobject_cast<const QScrollBar *>(widget))
        return false;
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget)
           || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QAbstractSlider *>(widget);
}

// The first control shown under `root` that does not lie inside every
// widget it sits in, up to the window (empty when none is cut off). Inside
// a scrolling view only the width counts, as the view scrolls up and down.
QString firstCutOff(const QWidget *root, const QWidget *window)
{
    int checked = 0;
    for (const QWidget *control : root->findChildren<QWidget *>()) {
        if (!isControl(control) || !control->isVisibleTo(window) || control->size().isEmpty())
            continue;
        ++checked;
        const QRect rect(control->mapTo(window, QPoint()), control->size());
        // A button given less than its least width cuts its own text.
        if (qobject_cast<const QAbstractButton *>(control)
            && control->width() < control->minimumSizeHint().width()) {
            return QStringLiteral("%1 (%2) is %3 px wide, less than its least width %4")
                .arg(control->objectName(), control->metaObject()->className())
                .arg(control->width())
                .arg(control->minimumSizeHint().width());
        }
        bool scrolling = false;
        for (const QWidget *around = control->parentWidget(); around; around = around->parentWidget()) {
            const QRect outer(around->mapTo(window, QPoint()), around->size());
            const bool inside = scrolling ? rect.left() >= outer.left() && rect.right() <= outer.right()
                                          : outer.contains(rect);
            if (!inside) {
                return QStringLiteral("%1 (%2) at %3,%4 %5x%6 is cut off by %7 (%8)")
                    .arg(control->objectName(), control->metaObject()->className())
                    .arg(rect.x())
                    .arg(rect.y())
                    .arg(rect.width())
                    .arg(rect.height())
                    .arg(around->objectName(), around->metaObject()->className());
            }
            if (auto *area = qobject_cast<const QAbstractScrollArea *>(around->parentWidget());
                area && area->viewport() == around)
                scrolling = true;
            if (around == window)
                break;
        }
    }
    return checked > 0 ? QString() : QStringLiteral("no controls");
}

// The first label shown under `root` whose text does not fit it: one line
// narrower than its text, or wrapped text given fewer lines than it needs.
QString firstCutLabel(const QWidget *root)
{
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty())
            continue;
        const bool cut = label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                                           : label->width() < label->sizeHint().width();
        if (cut)
            return QStringLiteral("%1 (\"%2\") is cut at %3x%4").arg(label->objectName(), label->text())
                .arg(label->width())
                .arg(label->height());
    }
    return {};
}

} // namespace

class TestSmallScreen : public QObject
{
    Q_OBJECT

private slots:
    void screenIsSmall()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), kScreen);
    }

    void flyoutKeepsTheWindowOnTheScreen_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("panel");
        for (const int width : {980, 1024}) {
            for (const ToolPanel panel :
                 {ToolPanel::learning, ToolPanel::modelPopularity, ToolPanel::logAnalysis, ToolPanel::about})
                QTest::addRow("%d px, %s", width, qPrintable(rawValue(panel))) << width << int(panel);
        }
    }
    void flyoutKeepsTheWindowOnTheScreen()
    {
        QFETCH(int, width);
        QFETCH(int, panel);
        Shell shell;
        QVERIFY(shell.showAt(width));
        const QRect area = shell.window().screen()->availableGeometry();
        const QRect frameBefore = shell.window().frameGeometry();
        QVERIFY(area.contains(frameBefore));
        QSplitter *splitter = shell.content().splitter();
        const QList<int> columns = splitter->sizes();
        const int full = splitter->width();

        shell.state().openToolPanel(ToolPanel(panel));
        QTRY_VERIFY(shell.settled());
        QTRY_COMPARE(splitter->width(), shell.content().width() - kToolPanelFlyoutWidth);
        QVERIFY(area.contains(shell.window().frameGeometry()));
        QCOMPARE(shell.window().frameGeometry(), frameBefore);
        // The chat column gave up its width first; the sidebar no more than it had to.
        QVERIFY(splitter->widget(0)->width() >= ContentView::kSidebarMinimum);
        QVERIFY(splitter->widget(1)->width() >= ContentView::kChatColumnMinimum - splitter->handleWidth());
        QTRY_VERIFY(shell.content().flyout()->panel()->screen()->isVisible());
        // Once the layout has followed the new width.
        QTRY_COMPARE(firstCutOff(shell.content().flyout()->panel(), &shell.window()), QString());
        QTRY_COMPARE(firstCutOff(&shell.inputBar(), &shell.window()), QString());

        // Closing gives the split view its width and columns back.
        shell.state().openToolPanel(ToolPanel(panel));
        QTRY_VERIFY(shell.settled());
        QTRY_COMPARE(splitter->width(), full);
        QCOMPARE(splitter->sizes(), columns);
        QCOMPARE(shell.window().frameGeometry(), frameBefore);
    }

    // At the narrowest chat column the prompt keeps a width to type in and
    // every control of the input bar stays whole.
    void narrowestColumnKeepsAUsablePrompt()
    {
        Shell shell;
        QVERIFY(shell.showAt(980));
        shell.state().selectedModel = QStringLiteral("anthropic/claude-3.5-sonnet-with-a-rather-long-name");
        shell.state().openToolPanel(ToolPanel::learning);
        QTRY_VERIFY(shell.settled());
        QTRY_COMPARE(shell.content().splitter()->width(), shell.content().width() - kToolPanelFlyoutWidth);
        InputBarView &bar = shell.inputBar();
        QTRY_VERIFY(bar.prompt()->width() >= InputBarView::kPromptLeastWidth);
        QVERIFY(bar.trailingIsBelowPrompt());
        QTRY_COMPARE(firstCutOff(&bar, &shell.window()), QString());
        // The empty session's hero wraps its lines rather than cutting them.
        const auto *hero = shell.chat().findChild<QWidget *>(QStringLiteral("emptyHero"));
        QVERIFY(hero && hero->isVisible());
        QTRY_COMPARE(firstCutLabel(hero), QString());

        // Back to the full width the model menu sits beside the prompt again.
        shell.state().openToolPanel(ToolPanel::learning);
        QTRY_VERIFY(shell.settled());
        QTRY_VERIFY(!bar.trailingIsBelowPrompt());
    }

    // The footer keeps its items and their order: on one line with the
    // route mode and version at the right end where it is wide enough, and
    // wrapped onto further lines, every text whole, where it is not.
    void footerWrapsItsItemsWhole()
    {
        PaneFixture pane;
        StatusFooterView footer(pane.context);
        footer.resize(1400, footer.sizeHint().height());
        footer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&footer));
        const auto *version = footer.findChild<ElidedLabel *>(QStringLiteral("footer.version"));
        const auto *gateway = footer.findChild<ElidedLabel *>(QStringLiteral("footer.gateway"));
        const auto top = [&footer](const QWidget *label) { return label->mapTo(&footer, QPoint()).y(); };
        QTRY_COMPARE(top(version), top(gateway));
        QTRY_VERIFY(footer.width() - (version->mapTo(&footer, QPoint()).x() + version->width()) <= 16);

        const int narrow = ContentView::kChatColumnMinimum - 6;
        footer.resize(narrow, footer.heightForWidth(narrow));
        QTRY_VERIFY(top(version) > top(gateway));
        int labels = 0;
        for (const ElidedLabel *label : footer.findChildren<ElidedLabel *>()) {
            if (!label->isVisibleTo(&footer) || label->fullText().isEmpty())
                continue;
            ++labels;
            QTRY_COMPARE(label->displayedText(), label->fullText());
            const QRect rect(label->mapTo(&footer, QPoint()), label->size());
            QVERIFY2(footer.rect().contains(rect), qPrintable(label->objectName()));
        }
        QVERIFY(labels >= 5);
        // Still in the same order: each item starts below or right of the one before.
        QPoint previous(-1, -1);
        for (const char *name : {"footer.gateway", "footer.database", "footer.openRouter", "footer.cache",
                                 "footer.routeMode", "footer.version"}) {
            const auto *label = footer.findChild<ElidedLabel *>(QLatin1String(name));
            const QPoint at = label->mapTo(&footer, QPoint());
            QVERIFY2(at.y() > previous.y() || (at.y() == previous.y() && at.x() > previous.x()), name);
            previous = at;
        }
    }

    // The scroll-to-bottom button never sits over the mode picker, the
    // category or "Web", whatever the width.
    void scrollButtonStaysClearOfTheControls_data()
    {
        QTest::addColumn<int>("width");
        for (const int width : {200, 240, 300, 360, 420, 520, 700, 1000})
            QTest::addRow("%d px", width) << width;
    }
    void scrollButtonStaysClearOfTheControls()
    {
        QFETCH(int, width);
        PaneFixture pane;
        pane.state.preview = std::nullopt;
        InputBarView bar(pane.context);
        bar.setScrollToBottomShown(true);
        bar.resize(width, qMax(bar.sizeHint().height(), bar.heightForWidth(width)));
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QWidget *button = bar.scrollToBottomButton();
        QVERIFY(button->isVisible());
        const QRect place(button->mapTo(&bar, QPoint()), button->size());
        for (const char *name : {"input.mode", "input.category", "input.web"}) {
            const auto *control = bar.findChild<QWidget *>(QLatin1String(name));
            if (!control->isVisibleTo(&bar))
                continue;
            const QRect rect(control->mapTo(&bar, QPoint()), control->size());
            QVERIFY2(!rect.intersects(place), name);
            QVERIFY2(bar.rect().contains(rect), name);
        }
        QVERIFY(bar.rect().contains(place));
        QVERIFY(button->parentWidget()->rect().contains(button->geometry()));
    }

    // The scroll-to-bottom button is always present: over the empty-state
    // hero, beside a transcript that scrolls and one too short to scroll.
    void scrollButtonIsAlwaysPresent()
    {
        Shell shell;
        QVERIFY(shell.showAt(1024));
        QWidget *button = shell.inputBar().scrollToBottomButton();
        QVERIFY(button->isVisibleTo(&shell.window()));

        const auto message = [](ChatMessage::Role role, const QString &text) {
            ChatMessage made;
            made.role = role;
            made.content = text;
            return made;
        };
        ChatSession session = ChatSession::fresh();
        for (int i = 0; i < 40; ++i) {
            session.messages.append(message(ChatMessage::Role::user, QStringLiteral("Question %1").arg(i)));
            session.messages.append(
                message(ChatMessage::Role::assistant, QStringLiteral("Answer %1\n\nwith a second paragraph").arg(i)));
        }
        shell.state().sessions = QList<ChatSession>{session};
        shell.state().selectedSessionID = session.id;
        QTRY_VERIFY(shell.window().findChild<MessageListView *>());
        QVERIFY(button->isVisibleTo(&shell.window()));

        // A short one does not scroll; the button stays.
        ChatSession brief = ChatSession::fresh();
        brief.messages.append(message(ChatMessage::Role::user, QStringLiteral("Hello")));
        shell.state().sessions = QList<ChatSession>{brief, session};
        shell.state().selectedSessionID = brief.id;
        QTRY_COMPARE(shell.window().findChild<MessageListView *>()->verticalScrollBar()->maximum(), 0);
        QVERIFY(button->isVisibleTo(&shell.window()));
        // Drawn whole: its row is as tall as the button.
        QTRY_VERIFY2(button->parentWidget()->rect().contains(button->geometry()),
                     qPrintable(QStringLiteral("button at %1,%2 in a row %3 px tall")
                                    .arg(button->x()).arg(button->y()).arg(button->parentWidget()->height())));
    }

    // Sheets open centred on the main window, not on the control that
    // opened them.
    void sheetsOpenCentredOnTheWindow()
    {
        Shell shell;
        QVERIFY(shell.showAt(1024));
        const QPoint centre = shell.window().frameGeometry().center();

        ModelMenuButton *menu = shell.inputBar().modelMenu();
        menu->openBrowser();
        QDialog *browser = menu->browser();
        QVERIFY(browser);
        QVERIFY(QTest::qWaitForWindowExposed(browser));
        QVERIFY2((browser->frameGeometry().center() - centre).manhattanLength() <= 6,
                 qPrintable(QStringLiteral("%1,%2").arg(browser->frameGeometry().center().x()).arg(browser->frameGeometry().center().y())));
        QTest::keyClick(browser, Qt::Key_Escape);
        QTRY_VERIFY(!menu->browser());

        shell.state().showRoutingAnalysis = true;
        QTRY_VERIFY(shell.chat().routingSheet());
        QDialog *sheet = shell.chat().routingSheet();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QVERIFY((sheet->frameGeometry().center() - centre).manhattanLength() <= 6);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!shell.state().showRoutingAnalysis());
    }

    void preferencesKeepWithinTheScreen_data()
    {
        QTest::addColumn<int>("tab");
        for (int tab = 0; tab < 6; ++tab)
            QTest::addRow("tab %d", tab) << tab;
    }
    // Every control of every tab can be reached by Tab and is then shown
    // whole inside the window, which keeps within the screen.
    void preferencesKeepWithinTheScreen()
    {
        QFETCH(int, tab);
        Shell shell;
        QVERIFY(shell.showAt(1024));
        shell.app->openPreferences();
        SettingsWindow *settings = shell.app->settingsWindow();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowActive(settings));
        const QRect area = settings->screen()->availableGeometry();
        // Placed one event-loop turn after it shows.
        QTRY_VERIFY2(area.contains(settings->frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(settings->frameGeometry().x())
                                    .arg(settings->frameGeometry().y())
                                    .arg(settings->frameGeometry().width())
                                    .arg(settings->frameGeometry().height())));
        QCOMPARE(settings->width(), SettingsWindow::kSize.width());

        QTabWidget *tabs = settings->view()->tabs();
        tabs->setCurrentIndex(tab);
        QWidget *page = tabs->currentWidget();
        QList<QWidget *> stops;
        for (QWidget *control : page->findChildren<QWidget *>()) {
            // Tab reaches one of a group of radio buttons; arrows the rest.
            if (control->isVisibleTo(settings) && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)
                && !qobject_cast<QScrollArea *>(control) && !qobject_cast<QRadioButton *>(control))
                stops.append(control);
        }
        QVERIFY(!stops.isEmpty());
        tabs->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(tabs->hasFocus());
        // Walks forward until every control of the tab had the focus.
        QStringList walked;
        const qsizetype presses = 4 * stops.size();
        for (int press = 0; press < presses && !stops.isEmpty(); ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            walked.append(focused->objectName());
            if (!stops.removeOne(focused))
                continue;
            QCoreApplication::processEvents();
            const QRect rect(focused->mapTo(settings, QPoint()), focused->size());
            QVERIFY2(settings->rect().contains(rect),
                     qPrintable(focused->objectName() + QStringLiteral(" lies outside the window")));
            for (QWidget *around = focused->parentWidget(); around && around != settings; around = around->parentWidget()) {
                if (auto *scroll = qobject_cast<QAbstractScrollArea *>(around->parentWidget());
                    scroll && scroll->viewport() == around) {
                    const QRect shown(around->mapTo(settings, QPoint()), around->size());
                    QVERIFY2(shown.contains(rect), qPrintable(focused->objectName() + QStringLiteral(" is scrolled out of view")));
                }
            }
        }
        QStringList missed;
        for (const QWidget *control : std::as_const(stops))
            missed.append(control->objectName() + u'(' + control->metaObject()->className() + u')');
        QVERIFY2(stops.isEmpty(), qPrintable(QStringLiteral("never reached: ") + missed.join(u' ') + QStringLiteral("; walked ")
                                             + walked.join(u' ')));
    }
};

int main(int argc, char **argv)
{
    // An offscreen screen of the size the window must keep within.
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("screen.json")));
    if (!config.open(QIODevice::WriteOnly))
        return 2;
    config.write(QStringLiteral(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                     .arg(kScreen.width())
                     .arg(kScreen.height())
                     .toUtf8());
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toUtf8());
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSmallScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_smallscreen.moc"
