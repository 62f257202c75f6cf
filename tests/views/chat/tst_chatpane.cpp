// The chat pane against the real state: which main area and panel show, when
// the hero is a new one, the routing-analysis sheet and the hero's layout.
#include "support/gui/PaneFixture.h"
#include "theme/ThemeStore.h"
#include "views/analysis/CompareResultsView.h"
#include "views/analysis/IntelligencePanelView.h"
#include "views/analysis/RoutingAnalysisView.h"
#include "views/chat/AccentGlow.h"
#include "views/shell/ChatDetailView.h"
#include "views/chat/EmptyHeroView.h"
#include "views/chat/EntranceEffect.h"
#include "views/chat/StatusFooterView.h"
#include "views/chat/input/InputBarView.h"
#include "views/chat/transcript/MessageListView.h"
#include "views/kit/RoundedCard.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

enum class Selection { none, unknown, emptySession, withMessages };

struct Pane : PaneFixture
{
    Pane()
    {
        ChatSession chatted = ChatSession::fresh();
        chatted.messages.append(ChatMessage{});
        state.sessions = QList<ChatSession>{emptyA, emptyB, chatted};
        withMessages = chatted.id;
        state.compareResults = {};
        state.showIntelligencePanel = false;
        pane = new ChatDetailView(context, &window);
        window.resize(900, 700);
        pane->resize(window.size());
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    void select(Selection selection)
    {
        switch (selection) {
        case Selection::none: state.selectedSessionID = std::nullopt; break;
        case Selection::unknown: state.selectedSessionID = QUuid::createUuid(); break;
        case Selection::emptySession: state.selectedSessionID = emptyA.id; break;
        case Selection::withMessages: state.selectedSessionID = withMessages; break;
        }
    }
    void setResults(int count) { state.compareResults = QList<CompareResultDTO>(count, CompareResultDTO{}); }
    EmptyHeroView *hero() const { return qobject_cast<EmptyHeroView *>(pane->mainView()); }

    ChatSession emptyA = ChatSession::fresh();
    ChatSession emptyB = ChatSession::fresh();
    QUuid withMessages;
    QWidget window;
    ChatDetailView *pane;
};

} // namespace

class TestChatPane : public QObject
{
    Q_OBJECT

private slots:
    // A part on its way in: unseen at the start, faded midway, itself at the end.
    void entranceFadesThePartIn()
    {
        QWidget parent;
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, Qt::white);
        parent.setPalette(palette);
        parent.resize(60, 60);
        auto *part = new QWidget(&parent);
        part->setAutoFillBackground(true);
        palette.setColor(QPalette::Window, Qt::red);
        part->setPalette(palette);
        part->setGeometry(10, 10, 40, 40);
        auto *effect = new EntranceEffect({0, 1, 0}, part);
        part->setGraphicsEffect(effect);
        const auto centre = [&parent] { return parent.grab().toImage().pixelColor(30, 30); };
        QCOMPARE(centre(), QColor(Qt::white));
        effect->setProgress(0.5);
        const QColor midway = centre();
        QVERIFY2(midway.green() > 0 && midway.green() < 255 && midway.red() == 255, qPrintable(midway.name()));
        effect->setProgress(1);
        QCOMPARE(centre(), QColor(Qt::red));
    }

    void mainAreaAndPanelFollowTheState_data()
    {
        QTest::addColumn<int>("results");
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<bool>("panelFlag");
        QTest::addColumn<ChatDetailView::MainArea>("mainArea");
        QTest::addColumn<bool>("panelShown");

        using M = ChatDetailView::MainArea;
        QTest::newRow("no selection") << 0 << Selection::none << false << M::hero << false;
        QTest::newRow("unknown selection") << 0 << Selection::unknown << false << M::hero << false;
        QTest::newRow("empty session") << 0 << Selection::emptySession << false << M::hero << false;
        QTest::newRow("empty session, panel") << 0 << Selection::emptySession << true << M::hero << true;
        QTest::newRow("messages") << 0 << Selection::withMessages << false << M::transcript << false;
        QTest::newRow("messages, panel") << 0 << Selection::withMessages << true << M::transcript << true;
        QTest::newRow("results over empty session, panel")
            << 2 << Selection::emptySession << true << M::compareResults << false;
        QTest::newRow("results over messages") << 1 << Selection::withMessages << false << M::compareResults << false;
        QTest::newRow("results, no selection") << 3 << Selection::none << true << M::compareResults << false;
    }
    void mainAreaAndPanelFollowTheState()
    {
        QFETCH(int, results);
        QFETCH(Selection, selection);
        QFETCH(bool, panelFlag);
        QFETCH(ChatDetailView::MainArea, mainArea);
        QFETCH(bool, panelShown);

        Pane p;
        QVERIFY(p.show());
        p.select(selection);
        p.setResults(results);
        p.state.showIntelligencePanel = panelFlag;
        // Views that left are hidden at once and freed on the next turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // A pane following the changes and one built on the final state agree.
        ChatDetailView fresh(p.context);
        for (ChatDetailView *pane : {p.pane, &fresh}) {
            QCOMPARE(pane->mainArea(), mainArea);
            QCOMPARE(pane->isEmpty(), selection != Selection::withMessages);
            QCOMPARE(pane->findChildren<EmptyHeroView *>().size(), mainArea == ChatDetailView::MainArea::hero);
            QCOMPARE(pane->findChildren<MessageListView *>().size(),
                     mainArea == ChatDetailView::MainArea::transcript);
            QCOMPARE(pane->findChildren<CompareResultsView *>().size(),
                     mainArea == ChatDetailView::MainArea::compareResults);
            QCOMPARE(pane->intelligencePanel() != nullptr, panelShown);
            QCOMPARE(pane->findChildren<IntelligencePanelView *>().size(), panelShown);
            // The input bar and the footer are there whatever the main area.
            QCOMPARE(pane->findChildren<InputBarView *>().size(), 1);
            QCOMPARE(pane->findChildren<StatusFooterView *>().size(), 1);
        }
        if (auto *list = qobject_cast<MessageListView *>(p.pane->mainView()))
            QCOMPARE(list->bottomAnchorID(), QStringLiteral("qelt.message.bottom"));
        if (auto *compare = qobject_cast<CompareResultsView *>(p.pane->mainView()))
            QCOMPARE(compare->resultCount(), results);
        if (panelShown) {
            QCOMPARE(p.pane->intelligencePanel()->maximumHeight(), ChatDetailView::kMaxPanelHeight);
            QTRY_VERIFY(p.pane->intelligencePanel()->isVisible());
        }
    }

    void slotsKeepTheirMarginsAndTheFooterSpansThePane()
    {
        Pane p;
        QVERIFY(p.show());
        p.state.showIntelligencePanel = true;
        IntelligencePanelView *panel = p.pane->intelligencePanel();
        // The card is what lines up; its shadow has room inside the bar.
        QWidget *input = p.pane->findChild<InputBarView *>()->card();
        StatusFooterView *footer = p.pane->footer();
        const auto in = [&](QWidget *child) { return QRect(child->mapTo(p.pane, QPoint(0, 0)), child->size()); };
        QTRY_COMPARE(in(panel).bottom() + 1 + 8, in(input).top()); // the spring has settled
        QCOMPARE(in(panel).left(), 24);
        QCOMPARE(in(panel).right() + 1, p.pane->width() - 24);
        QCOMPARE(in(input).left(), 24);
        QCOMPARE(in(input).right() + 1, p.pane->width() - 24);
        QCOMPARE(in(input).bottom() + 1 + 10, in(footer).top());
        QCOMPARE(in(p.pane->findChild<InputBarView *>()).bottom() + 1, in(footer).top());
        QCOMPARE(in(footer), QRect(0, p.pane->height() - footer->height(), p.pane->width(), footer->height()));
        QVERIFY(in(p.pane->mainView()).bottom() < in(panel).top());
    }

    void clearingResultsBringsThePanelBack()
    {
        Pane p;
        QVERIFY(p.show());
        p.select(Selection::emptySession);
        p.setResults(2);
        p.state.showIntelligencePanel = true;
        QVERIFY(!p.pane->intelligencePanel());
        p.setResults(0);
        QVERIFY(p.pane->intelligencePanel());
        QCOMPARE(p.pane->mainArea(), ChatDetailView::MainArea::hero);
        p.state.showIntelligencePanel = false;
        QVERIFY(!p.pane->intelligencePanel());
    }

    void heroIsNewOnlyWhenItReplacesAnotherView()
    {
        Pane p;
        QVERIFY(p.show());
        p.select(Selection::emptySession);
        QPointer<EmptyHeroView> first = p.hero();
        QVERIFY(first);
        QVERIFY(first->appeared());
        QTRY_VERIFY(!first->isEntering());

        // Empty to empty, or to nothing selected, and the panel coming and
        // going keep the same hero without replaying it.
        p.state.selectedSessionID = p.emptyB.id;
        p.select(Selection::none);
        p.state.showIntelligencePanel = true;
        p.state.showIntelligencePanel = false;
        QCOMPARE(p.hero(), first.data());
        QVERIFY(!first->isEntering());

        // Transcript, then an empty session: a new hero that plays its entrance.
        p.select(Selection::withMessages);
        QVERIFY(!first || first->isHidden());
        QTRY_VERIFY(first.isNull());
        QCOMPARE(p.pane->mainArea(), ChatDetailView::MainArea::transcript);
        p.select(Selection::emptySession);
        QPointer<EmptyHeroView> second = p.hero();
        QVERIFY(second);
        QVERIFY(second->appeared());
        QVERIFY(second->isEntering());

        // Judge results and back: a new one again.
        p.setResults(1);
        QTRY_VERIFY(second.isNull());
        p.setResults(0);
        QVERIFY(p.hero());
        QVERIFY(p.hero()->isEntering());
    }

    void resultCountChangeMakesNewResultsButSameCountKeepsThem()
    {
        Pane p;
        QVERIFY(p.show());
        p.setResults(2);
        QPointer<QWidget> first = p.pane->mainView();
        QList<CompareResultDTO> changed(2, CompareResultDTO{});
        changed[0].model = QStringLiteral("openai/gpt-4.1");
        p.state.compareResults = changed;
        QCOMPARE(p.pane->mainView(), first.data());
        p.setResults(3);
        QVERIFY(!first || first->isHidden());
        QTRY_VERIFY(first.isNull());
        QCOMPARE(qobject_cast<CompareResultsView *>(p.pane->mainView())->resultCount(), 3);
    }

    void routingSheetFollowsThePropertyBothWays_data()
    {
        QTest::addColumn<QString>("closing");
        QTest::newRow("property set false") << QStringLiteral("property");
        QTest::newRow("reject") << QStringLiteral("reject");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("Close button") << QStringLiteral("button");
        QTest::newRow("window closed") << QStringLiteral("close");
    }
    void routingSheetFollowsThePropertyBothWays()
    {
        QFETCH(QString, closing);
        Pane p;
        QVERIFY(p.show());
        p.setResults(2); // the sheet opens whatever the main area shows
        QVERIFY(!p.pane->routingSheet());

        p.state.showRoutingAnalysis = true;
        QPointer<QDialog> sheet = p.pane->routingSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QVERIFY(sheet->findChild<RoutingAnalysisView *>());
        QCOMPARE(sheet->size(), QSize(460, 520));
        QVERIFY(!sheet->findChild<QDialogButtonBox *>());
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        p.state.showRoutingAnalysis = true; // asked again: still the one sheet
        QCOMPARE(p.pane->routingSheet(), sheet.data());
        QCOMPARE(p.pane->findChildren<QDialog *>().size(), 1);

        if (closing == QLatin1String("property"))
            p.state.showRoutingAnalysis = false;
        else if (closing == QLatin1String("reject"))
            sheet->reject();
        else if (closing == QLatin1String("escape"))
            QTest::keyClick(sheet, Qt::Key_Escape);
        else if (closing == QLatin1String("button"))
            sheet->findChild<QAbstractButton *>(QStringLiteral("routingAnalysis.close"))->click();
        else
            sheet->close();

        QVERIFY(!p.state.showRoutingAnalysis());
        QVERIFY(!p.pane->routingSheet());
        QTRY_VERIFY(sheet.isNull());

        // It opens again the next time it is asked for.
        p.state.showRoutingAnalysis = true;
        QVERIFY(p.pane->routingSheet());
        QVERIFY(p.pane->routingSheet() != sheet.data());
    }

    void heroDescriptionWrapsCentredWithinItsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1000;
        QTest::newRow("narrow") << 300;
    }
    void heroDescriptionWrapsCentredWithinItsWidth()
    {
        QFETCH(int, width);
        Pane p;
        p.window.resize(width, 700);
        p.pane->resize(p.window.size());
        QVERIFY(p.show());
        QTRY_VERIFY(!p.hero()->isEntering());
        auto *description = p.hero()->findChild<QLabel *>(QStringLiteral("hero.description"));
        QVERIFY(description->width() <= EmptyHeroView::kDescriptionMaxWidth);
        QVERIFY(description->width() <= width);
        QVERIFY(description->width() >= qMin(width - 48, EmptyHeroView::kDescriptionMaxWidth) - 1);
        const int centre = p.hero()->mapTo(p.pane, p.hero()->rect().center()).x();
        QVERIFY(qAbs(description->mapTo(p.pane, description->rect().center()).x() - centre) <= 1);
        QVERIFY(description->height() >= description->heightForWidth(description->width()));

        // The group sits in the middle: equal space above the logo and below
        // the description.
        auto *logo = p.hero()->findChild<QWidget *>(QStringLiteral("hero.logo"));
        const int above = logo->geometry().top();
        const int below = p.hero()->height() - description->geometry().bottom() - 1;
        QVERIFY2(qAbs(above - below) <= 1, qPrintable(QStringLiteral("%1 vs %2").arg(above).arg(below)));
    }

    void themeChangeRecoloursTheHeroWithoutReplaying()
    {
        Pane p;
        QVERIFY(p.show());
        QTRY_VERIFY(!p.hero()->isEntering());
        QPointer<EmptyHeroView> hero = p.hero();
        QVERIFY(p.theme.store.setOption(AppThemeOption::sand));
        const ThemePalette &palette = p.theme.store.palette();
        const auto colour = [&](const char *name) {
            return hero->findChild<QLabel *>(QLatin1String(name))->palette().color(QPalette::WindowText);
        };
        QCOMPARE(colour("hero.wordmark"), palette.text);
        QCOMPARE(colour("hero.subtitle"), palette.accent);
        QCOMPARE(colour("hero.description"), palette.textMuted);
        QCOMPARE(p.hero(), hero.data());
        QVERIFY(!hero->isEntering());
    }

    void glowIsAccentInTheMiddleAndClearFarOut()
    {
        Pane p;
        p.pane->resize(1400, 1200);
        QImage image(p.pane->size(), QImage::Format_ARGB32_Premultiplied);
        p.pane->render(&image, {}, {}, QWidget::DrawWindowBackground); // the pane's own painting only
        const ThemePalette &palette = p.theme.store.palette();
        const QPoint centre = p.pane->rect().center();
        const auto blend = [&](auto channel) {
            return qRound((palette.background.*channel)() * 0.82 + (palette.accent.*channel)() * 0.18);
        };
        const QColor inner = image.pixelColor(centre + QPoint(30, 0));
        QVERIFY(qAbs(inner.red() - blend(&QColor::red)) <= 2);
        QVERIFY(qAbs(inner.green() - blend(&QColor::green)) <= 2);
        QVERIFY(qAbs(inner.blue() - blend(&QColor::blue)) <= 2);
        QCOMPARE(image.pixelColor(centre + QPoint(530, 0)).rgb(), palette.background.rgb());
        QCOMPARE(image.pixelColor(2, 2).rgb(), palette.background.rgb());
    }

    // A band of rows is made without the rest of the image, with the very
    // pixels the whole image has there: near either edge, across the middle
    // row, one row, and past the end.
    void glowRowsAreThoseOfTheWholeImage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<int>("firstRow");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<int>("expectedRows");
        QTest::newRow("top") << QSize(1020, 733) << 1.0 << 0 << 16 << 16;
        QTest::newRow("across the middle, odd height") << QSize(1020, 733) << 1.0 << 359 << 16 << 16;
        QTest::newRow("one row, the middle one") << QSize(1023, 733) << 1.0 << 366 << 1 << 1;
        QTest::newRow("last rows") << QSize(1020, 733) << 1.0 << 725 << 16 << 8;
        QTest::newRow("hi-dpi, mirrored rows both in") << QSize(301, 200) << 2.0 << 150 << 100 << 100;
        QTest::newRow("fractional ratio") << QSize(801, 601) << 1.25 << 500 << 33 << 33;
        QTest::newRow("past the end") << QSize(400, 300) << 1.0 << 350 << 16 << 0;
    }

    void glowRowsAreThoseOfTheWholeImage()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, ratio);
        QFETCH(int, firstRow);
        QFETCH(int, rowCount);
        QFETCH(int, expectedRows);
        const QColor background(18, 20, 26);
        const QColor accent(90, 140, 255);
        const QImage whole = accentGlow(size, ratio, background, accent, 0.18, 40, 520);
        const QImage rows = accentGlowRows(size, ratio, background, accent, 0.18, 40, 520, firstRow, rowCount);
        QCOMPARE(rows.height(), expectedRows);
        if (expectedRows == 0)
            return;
        QCOMPARE(rows.devicePixelRatio(), ratio);
        QImage expected = whole.copy(0, firstRow, whole.width(), expectedRows);
        expected.setDevicePixelRatio(ratio);
        QCOMPARE(rows, expected);
    }

    // Before its glow image is made (the first frame, a resize) the pane
    // paints the glow in strips, only where asked; once painting has rested
    // the image is made, and both ways give the same pixels.
    void glowStripsPaintWhatTheImageShows()
    {
        Pane p;
        p.pane->resize(1020, 733);
        QVERIFY(!p.pane->hasGlowImage());
        const auto paint = [&](const QRegion &region) {
            // Device pixels as the window has them, so no image is scaled.
            const qreal ratio = p.pane->devicePixelRatioF();
            QImage image((QSizeF(p.pane->size()) * ratio).toSize(), QImage::Format_RGB32);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::magenta);
            // The region lands at the same place in the image.
            p.pane->render(&image, region.boundingRect().topLeft(), region, QWidget::DrawWindowBackground);
            return image;
        };
        const QRect band(0, 359, 1020, 21); // across the middle, off the strips' grid
        const QImage bandOnly = paint(band);
        const QImage stripped = paint(p.pane->rect());
        QVERIFY(!p.pane->hasGlowImage());
        // The band's rows in device pixels, less a row at each edge that a
        // fractional ratio may leave partly outside it.
        const qreal ratio = p.pane->devicePixelRatioF();
        const QRect bandPixels(QPoint(0, int(std::ceil(band.top() * ratio)) + 1),
                               QPoint(stripped.width() - 1, int(std::floor((band.bottom() + 1) * ratio)) - 2));
        QCOMPARE(bandOnly.pixelColor(5, int(band.top() * ratio) - 2), QColor(Qt::magenta)); // nothing outside the band
        QCOMPARE(bandOnly.copy(bandPixels), stripped.copy(bandPixels));

        QVERIFY(p.show());
        p.pane->resize(1020, 733);
        QTRY_VERIFY(p.pane->hasGlowImage());
        QCOMPARE(paint(p.pane->rect()), stripped);
    }

    // Each 4x4 tile of the dithered glow averages to the exact blend at its
    // distance from the middle, in every quarter and for odd sizes too.
    void glowTilesAverageToTheBlendAtTheirDistance_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("even") << QSize(1200, 900) << 1.0;
        QTest::newRow("odd") << QSize(1023, 751) << 1.0;
        QTest::newRow("hi-dpi") << QSize(1201, 901) << 2.0;
    }

    void glowTilesAverageToTheBlendAtTheirDistance()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, ratio);
        const QColor background(18, 20, 26);
        const QColor accent(90, 140, 255);
        const QImage image = accentGlow(size, ratio, background, accent, 0.18, 40, 520);
        QCOMPARE(image.size(), (QSizeF(size) * ratio).toSize());
        const QPointF middle(image.width() / 2.0, image.height() / 2.0);
        const qreal inner = 40 * ratio, outer = 520 * ratio;
        for (const QPoint offset : {QPoint(-300, -200), QPoint(260, -120), QPoint(-100, 250), QPoint(200, 180),
                                    QPoint(8, -20), QPoint(-380, 330), QPoint(0, 0)}) {
            const QPoint corner = (middle + QPointF(offset) * ratio).toPoint();
            if (!image.rect().contains(QRect(corner, QSize(4, 4))))
                continue;
            const QPointF tileMiddle = QPointF(corner) + QPointF(2, 2) - middle;
            const qreal r = std::hypot(tileMiddle.x(), tileMiddle.y());
            const qreal a = 0.18 * std::clamp((outer - r) / (outer - inner), 0.0, 1.0);
            double sum[3] = {};
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const QRgb pixel = image.pixel(corner + QPoint(x, y));
                    sum[0] += qRed(pixel);
                    sum[1] += qGreen(pixel);
                    sum[2] += qBlue(pixel);
                }
            }
            const double expected[3] = {background.red() + (accent.red() - background.red()) * a,
                                        background.green() + (accent.green() - background.green()) * a,
                                        background.blue() + (accent.blue() - background.blue()) * a};
            for (int i = 0; i < 3; ++i) {
                // One step of slack: the fade moves across the tile.
                QVERIFY2(qAbs(sum[i] / 16 - expected[i]) <= 1.0,
                         qPrintable(QStringLiteral("offset (%1, %2) channel %3: %4 vs %5")
                                        .arg(offset.x()).arg(offset.y()).arg(i).arg(sum[i] / 16).arg(expected[i])));
            }
        }
        // Far corners keep the plain background.
        QCOMPARE(image.pixel(0, 0), background.rgb());
        QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), background.rgb());
    }
};

QTEST_MAIN(TestChatPane)
#include "tst_chatpane.moc"
