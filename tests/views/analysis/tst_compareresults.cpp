// The Judge strip against the real state: the banner, the cards' texts, the
// score that follows the sliders without remaking the cards, highlights,
// Prefer and Copy, the breakdown popover, the stroke and the equal widths.
#include "support/GatewayRequests.h"
#include "support/TreePaths.h"
#include "support/gui/PaneFixture.h"
#include "support/gui/UserInput.h"
#include "theme/ThemeStore.h"
#include "views/analysis/CompareCard.h"
#include "views/analysis/CompareResultsView.h"
#include "views/analysis/EquivalenceBreakdownPopover.h"
#include "views/shell/ChatDetailView.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/ReplyTextView.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/RoundedCard.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <limits>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr int kWait = 10000;

QByteArray fixtureBytes(const char *name)
{
    QFile file(qelt::test::fixturesDir(u"/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

CompareResultDTO answer(const QString &model, double cost, qint64 latency, const QString &content = {})
{
    CompareResultDTO result;
    result.model = model;
    result.content = content.isEmpty() ? QStringLiteral("Answer of ") + model : content;
    result.costUsd = cost;
    result.latencyMs = latency;
    result.inputTokens = 100;
    result.outputTokens = 200;
    return result;
}

CompareResultDTO failed(const QString &model)
{
    CompareResultDTO result = answer(model, 0, 0, QStringLiteral("-"));
    result.content.clear();
    result.error = QStringLiteral("upstream timeout");
    return result;
}

// Three answers: the cheapest is slowest, the fastest dearest.
QList<CompareResultDTO> threeAnswers()
{
    return {answer(QStringLiteral("openai/gpt-4.1"), 0.0031, 2140), answer(QStringLiteral("anthropic/claude"), 0.0020, 3000),
            answer(QStringLiteral("google/gemini"), 0.0050, 900)};
}

struct Strip
{
    explicit Strip(const QList<CompareResultDTO> &results)
    {
        f.state.compareResults = results;
        view = std::make_unique<CompareResultsView>(f.context, results);
        view->resize(1000, 700);
        view->show();
    }
    CompareCard *card(int index) const { return view->cards().at(index); }
    QString badge(int index) const { return card(index)->esBadge()->text(); }

    PaneFixture f;
    std::unique_ptr<CompareResultsView> view;
};

double badgeValue(const QString &text)
{
    return text.mid(3).toDouble();
}

} // namespace

class TestCompareResults : public QObject
{
    Q_OBJECT

private slots:
    void bannerSpeaksOfThreeModels_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("withCategory");
        QTest::addColumn<QString>("expected");
        QTest::newRow("coding, three") << 3 << true
                                       << QStringLiteral("Judge — prompt classified as Coding; comparing 3 Coding "
                                                         "models. ES ranks them; raise Confidence to boost ES; "
                                                         "Prefer the highlighted winner.");
        QTest::newRow("absent, two") << 2 << false
                                     << QStringLiteral("Judge — prompt classified as matched; comparing 3 matched "
                                                       "models. ES ranks them; raise Confidence to boost ES; "
                                                       "Prefer the highlighted winner.");
    }
    void bannerSpeaksOfThreeModels()
    {
        QFETCH(int, count);
        QFETCH(bool, withCategory);
        QFETCH(QString, expected);
        PaneFixture f;
        if (withCategory)
            f.state.compareRouteCategory = RouteCategory::coding;
        const QList<CompareResultDTO> results = threeAnswers().mid(0, count);
        f.state.compareResults = results;
        CompareResultsView view(f.context, results);
        QCOMPARE(view.banner()->fullText(), expected);
        QCOMPARE(view.cards().size(), count);
        // The category arriving later redraws the banner.
        f.state.compareRouteCategory = RouteCategory::vision;
        QVERIFY(view.banner()->fullText().contains(QStringLiteral("comparing 3 Vision models")));
    }

    void cardTexts()
    {
        QList<CompareResultDTO> results = threeAnswers();
        results[0].probeLatencyMs = 610;
        results[0].cached = true;
        results[0].suggestedCategory = RouteCategory::coding;
        results[0].categoryConfidence = 0.857;
        results[1].suggestedCategory = RouteCategory::security; // no confidence
        Strip s(results);

        QCOMPARE(s.card(0)->latency()->fullText(), QStringLiteral("2140ms full · 610ms probe · $0.0031"));
        QCOMPARE(s.card(1)->latency()->fullText(), QStringLiteral("3000ms full · $0.0020"));
        QCOMPARE(s.card(0)->findChild<ElidedLabel *>(QStringLiteral("card.cached"))->fullText(), QStringLiteral("CACHED"));
        QCOMPARE(s.card(1)->findChild<ElidedLabel *>(QStringLiteral("card.cached"))->fullText(),
                 QStringLiteral("NOT CACHED"));
        QCOMPARE(s.card(0)->findChild<ElidedLabel *>(QStringLiteral("card.model"))->fullText(), QStringLiteral("gpt-4.1"));

        QCOMPARE(s.card(0)->suggestion()->fullText(), QStringLiteral("Suggested: Coding (85%)"));
        QCOMPARE(s.card(1)->suggestion()->fullText(), QStringLiteral("Suggested: Security (0%)"));
        QVERIFY(s.card(2)->suggestion()->isHidden());
        QCOMPARE(s.card(0)->categoryPicker()->currentText(), QStringLiteral("Coding"));
        QCOMPARE(s.card(2)->categoryPicker()->currentText(), QStringLiteral("General"));
        QCOMPARE(s.card(2)->categoryPicker()->count(), 8);

        // Untouched sliders show and score 80.
        for (CompareCard *card : s.view->cards()) {
            QCOMPARE(card->confidenceLabel()->fullText(), QStringLiteral("Confidence 80%"));
            QCOMPARE(card->confidenceSlider()->value(), 16);
            QCOMPARE(card->breakdown().confidence, 80.0);
        }

        // Prefer labels: best, plain, and preferred even when best.
        const int best = s.card(0)->isBestES() ? 0 : s.card(1)->isBestES() ? 1 : 2;
        const int other = (best + 1) % 3;
        QCOMPARE(s.card(best)->preferButton()->text(), QStringLiteral("Prefer this · best ES"));
        QCOMPARE(s.card(other)->preferButton()->text(), QStringLiteral("Prefer this"));
        s.f.state.preferredCompareModel = results[best].model;
        QCOMPARE(s.card(best)->preferButton()->text(), QStringLiteral("Preferred ✓"));
        s.f.state.preferredCompareModel = results[other].model;
        QCOMPARE(s.card(other)->preferButton()->text(), QStringLiteral("Preferred ✓"));
        QVERIFY(s.card(other)->isHighlighted());
        QVERIFY(s.card(best)->isHighlighted());
    }

    void pickerWritesTheCategoryDraft()
    {
        Strip s(threeAnswers());
        QVERIFY(QTest::qWaitForWindowExposed(s.view.get()));
        QComboBox *picker = s.card(1)->categoryPicker();
        QVERIFY(chooseEntry(picker, 1));
        QCOMPARE(s.f.state.compareCategoryDraft().value(QStringLiteral("anthropic/claude")), RouteCategory::security);
        QCOMPARE(s.f.state.compareCategoryDraft().size(), 1);
    }

    void sliderRaisesOnlyItsBadgeAndKeepsTheCards()
    {
        Strip s(threeAnswers());
        const QList<CompareCard *> before = s.view->cards();
        QList<QPointer<QWidget>> parts;
        for (CompareCard *card : before)
            parts << card->confidenceSlider() << card->answer();
        const int low = s.card(0)->isBestES() ? 1 : 0;
        const QString other = s.badge(low == 0 ? 2 : 0);
        const QString otherSecond = s.badge(low == 0 ? 1 : 2);
        const QString old = s.badge(low);
        QCOMPARE(s.card(low)->confidenceSlider()->value(), 16);

        QVERIFY(QTest::qWaitForWindowExposed(s.view.get()));
        QVERIFY(slideTo(s.card(low)->confidenceSlider(), 20));

        QCOMPARE(s.f.state.compareAccuracyDraft().value(s.f.state.compareResults().at(low).model), 1.0);
        QCOMPARE(badgeValue(s.badge(low)), badgeValue(old) + 20);
        QCOMPARE(s.card(low)->confidenceLabel()->fullText(), QStringLiteral("Confidence 100%"));
        QCOMPARE(s.badge(low == 0 ? 2 : 0), other);
        QCOMPARE(s.badge(low == 0 ? 1 : 2), otherSecond);
        QCOMPARE(s.view->cards(), before);
        for (const QPointer<QWidget> &part : parts)
            QVERIFY(part);
        // The highlight follows the best total, whichever card that now is.
        double top = 0;
        for (CompareCard *card : s.view->cards())
            top = std::max(top, card->breakdown().total());
        for (CompareCard *card : s.view->cards()) {
            QCOMPARE(card->isHighlighted(), card->breakdown().total() > top - 0.001);
            QCOMPARE(card->strokeWidth(), card->isHighlighted() ? 1.5 : 1.0);
        }

        // setResults with the same ids keeps the cards too.
        s.view->setResults(s.f.state.compareResults());
        QCOMPARE(s.view->cards(), before);
    }

    void tiedCardsAreBothHighlighted()
    {
        // Same cost, latency and tokens: the totals tie exactly.
        Strip s({answer(QStringLiteral("a/one"), 0.002, 1000), answer(QStringLiteral("b/two"), 0.002, 1000)});
        for (CompareCard *card : s.view->cards()) {
            QVERIFY(card->isBestES());
            QVERIFY(card->isHighlighted());
            QCOMPARE(card->preferButton()->text(), QStringLiteral("Prefer this · best ES"));
        }
    }

    void failedAnswers()
    {
        Strip s({failed(QStringLiteral("a/one")), failed(QStringLiteral("b/two"))});
        for (CompareCard *card : s.view->cards()) {
            QVERIFY(!card->isHighlighted());
            QCOMPARE(card->esBadge()->text(), QStringLiteral("ES 0"));
            QVERIFY(!card->esBadge()->isEnabled());
            QVERIFY(!card->preferButton()->isEnabled());
            QVERIFY(!card->copyButton()->isEnabled());
            QVERIFY(card->errorText()->isVisible());
            QCOMPARE(card->errorText()->fullText(), QStringLiteral("upstream timeout"));
            QVERIFY(!card->answer()->isVisible());
            QVERIFY(!card->confidenceSlider()->isVisible());
        }
    }

    void emptyContentDisablesOnlyCopy()
    {
        CompareResultDTO empty = answer(QStringLiteral("a/one"), 0.001, 100);
        empty.content.clear();
        Strip s({empty, answer(QStringLiteral("b/two"), 0.002, 200)});
        QVERIFY(!s.card(0)->copyButton()->isEnabled());
        QVERIFY(s.card(0)->preferButton()->isEnabled());
        QVERIFY(s.card(0)->answer()->isVisible());
        QVERIFY(s.card(1)->copyButton()->isEnabled());
    }

    void copyPutsTheMarkdownSource()
    {
        const QString source = QStringLiteral("# Title\n\n```swift\nlet x = 1\n```\n**bold**");
        Strip s({answer(QStringLiteral("a/one"), 0.001, 100, source)});
        s.card(0)->copyButton()->click();
        QCOMPARE(s.f.clipboard.textWrites, QStringList{source});
    }

    void popoverShowsHighestAndSignedRows()
    {
        QList<CompareResultDTO> results = threeAnswers();
        Strip s(results);
        QVERIFY(QTest::qWaitForWindowExposed(s.view.get()));
        const int best = s.card(0)->isBestES() ? 0 : s.card(1)->isBestES() ? 1 : 2;
        const int other = (best + 1) % 3;
        CompareCard *card = s.card(best);
        QVERIFY(card->esBadge()->toolTip().contains(QStringLiteral("Equivalence Score — click for metric breakdown")));
        card->esBadge()->click();
        EquivalenceBreakdownPopover *popover = card->breakdownPopover();
        QVERIFY(popover);
        QCOMPARE(popover->width(), EquivalenceBreakdownPopover::kWidth);
        QVERIFY(popover->highest()->isVisible());
        QCOMPARE(popover->total()->fullText(), QString::number(card->breakdown().total(), 'f', 1));
        const auto parts = card->breakdown().parts();
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(popover->partLabel(i)->fullText(), parts[i].label);
            QVERIFY(popover->partValue(i)->fullText().startsWith(u'+'));
        }
        // The cheapest answer's cost row reads +100; an uncached one's cache row +0.
        const int cheapest = 1;
        QCOMPARE(s.card(cheapest)->breakdown().parts()[0].value, 100.0);
        QCOMPARE(popover->partValue(4)->fullText(), QStringLiteral("+0"));
        card->esBadge()->click(); // a click on the badge closes it again
        popover->hide();
        QVERIFY(!card->breakdownPopover());

        s.card(other)->esBadge()->click();
        QVERIFY(s.card(other)->breakdownPopover());
        QVERIFY(s.card(other)->breakdownPopover()->highest()->isHidden());
        s.card(other)->breakdownPopover()->hide();
    }

    void highlightedStrokeIsDrawn()
    {
        Strip s({answer(QStringLiteral("a/one"), 0.001, 100), answer(QStringLiteral("b/two"), 0.009, 900)});
        QVERIFY(QTest::qWaitForWindowExposed(s.view.get()));
        CompareCard *card = s.card(0);
        QVERIFY(card->isHighlighted());
        QCOMPARE(card->strokeWidth(), 1.5);
        QCOMPARE(s.card(1)->strokeWidth(), 1.0);
        const QImage image = card->grab().toImage();
        const ThemePalette &palette = s.f.theme.store.palette();
        // The middle of the left edge: stroke over the card's fill over the strip's background.
        const QColor seen = image.pixelColor(0, image.height() / 2);
        QColor stroke = palette.preferredHighlight;
        stroke.setAlphaF(stroke.alphaF() * 0.85);
        const QColor fill = palette.backgroundElevated;
        auto blend = [&](int a, int b) { return a * stroke.alphaF() + b * (1 - stroke.alphaF()); };
        const int tolerance = 40;
        QVERIFY2(std::abs(seen.red() - blend(stroke.red(), fill.red())) < tolerance, qPrintable(seen.name()));
        QVERIFY2(std::abs(seen.green() - blend(stroke.green(), fill.green())) < tolerance, qPrintable(seen.name()));
        QVERIFY2(std::abs(seen.blue() - blend(stroke.blue(), fill.blue())) < tolerance, qPrintable(seen.name()));
        const QColor plain = s.card(1)->grab().toImage().pixelColor(0, image.height() / 2);
        QVERIFY(plain != seen);
    }

    void longCodeLineKeepsEqualWidths()
    {
        const QString code = QStringLiteral("```\n") + QString(2000, u'x') + QStringLiteral("\n```");
        Strip s({answer(QStringLiteral("a/one"), 0.001, 100, code), answer(QStringLiteral("b/two"), 0.002, 200),
                 answer(QStringLiteral("c/three"), 0.003, 300)});
        QVERIFY(QTest::qWaitForWindowExposed(s.view.get()));
        QTRY_COMPARE(s.card(0)->width(), s.card(1)->width());
        QCOMPARE(s.card(1)->width(), s.card(2)->width());
        QVERIFY(s.card(2)->geometry().right() <= s.view->width());
    }

    void badInput()
    {
        // Two results with one id show one card; the NaN draft and a 1 MB
        // answer are shown without failing.
        CompareResultDTO big = answer(QStringLiteral("c/big"), 0.003, 300, QString(1024 * 1024, u'a'));
        Strip s({answer(QStringLiteral("a/one"), 0.001, 100), answer(QStringLiteral("a/one"), 0.001, 100), big});
        QCOMPARE(s.view->cards().size(), 2);
        QMap<QString, double> draft;
        draft.insert(QStringLiteral("a/one"), std::numeric_limits<double>::quiet_NaN());
        draft.insert(QStringLiteral("c/big"), std::numeric_limits<double>::infinity());
        s.f.state.compareAccuracyDraft = draft;
        // Neither is finite: both sliders sit at 0.
        QCOMPARE(s.card(0)->confidenceSlider()->value(), 0);
        QCOMPARE(s.card(1)->confidenceSlider()->value(), 0);
        QVERIFY(!s.card(0)->confidenceLabel()->fullText().isEmpty());
        QCOMPARE(s.card(1)->answer()->content().size(), 1024 * 1024);
        s.card(1)->copyButton()->click();
        QCOMPARE(s.f.clipboard.textWrites.last().size(), 1024 * 1024);
    }

    // Answers of 256 KiB: the cards show before any answer is formatted,
    // the answers a few lines a turn after, in turn; each then holds its
    // whole text, for selection, copy and screen readers, lays it out by and
    // by, and ends exactly as tall as its text.
    void largeAnswersFormatAfterTheCardsShow()
    {
        QList<CompareResultDTO> results;
        for (int i = 0; i < 4; ++i) {
            QString text;
            for (int line = 0; text.size() < 256 * 1024; ++line)
                text += QStringLiteral("Answer %1 weighs option %2 against the others, line by line.\n").arg(i).arg(line);
            text += QStringLiteral("The last line of answer %1.").arg(i);
            results.append(answer(QStringLiteral("acme/m%1").arg(i), 0.001 * (i + 1), 100, text));
        }
        Strip s(results);
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 4; ++i) {
            QVERIFY(s.card(i)->answer()->shownLines().size() <= 1);
            QCOMPARE(s.card(i)->answer()->content(), results.at(i).content);
        }
        for (int i = 0; i < 4; ++i) {
            AssistantMarkdownContent *content = s.card(i)->answer();
            QTRY_VERIFY_WITH_TIMEOUT(!content->isFormatPending(), kWait);
            const QList<ReplyTextView *> texts = content->findChildren<ReplyTextView *>();
            QCOMPARE(texts.size(), 1);
            ReplyTextView *text = texts.first();
            QVERIFY(text->isPacedLayout());
            const QStringList lines = content->shownLines();
            QCOMPARE(lines.size(), results.at(i).content.count(u'\n') + 1);
            QCOMPARE(lines.last(), QStringLiteral("The last line of answer %1.").arg(i));
            QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(text);
            QVERIFY(reader && reader->textInterface());
            QCOMPARE(reader->textInterface()->characterCount(), results.at(i).content.size());
            s.card(i)->copyButton()->click();
            QCOMPARE(s.f.clipboard.textWrites.last(), results.at(i).content);
        }
        for (int i = 0; i < 4; ++i) {
            ReplyTextView *text = s.card(i)->answer()->findChildren<ReplyTextView *>().first();
            QTRY_VERIFY_WITH_TIMEOUT(text->isLaidOut(), kWait);
            QTRY_COMPARE(text->height(), int(std::ceil(text->document()->size().height())));
        }
    }

    // A theme change restyles no answer: the answer box's background and
    // border follow the palette as painted colours, and nothing holding an
    // answer gets a style sheet again (that would polish its rows again).
    void themeChangeRestylesNoAnswer()
    {
        QList<CompareResultDTO> results;
        for (int i = 0; i < 3; ++i) {
            QString text;
            for (int line = 0; text.size() < 64 * 1024; ++line)
                text += QStringLiteral("Answer %1, line %2, with a [link](https://example.com/%2).\n").arg(i).arg(line);
            results.append(answer(QStringLiteral("acme/m%1").arg(i), 0.001 * (i + 1), 100, text));
        }
        Strip s(results);
        QVERIFY(QTest::qWaitForWindowExposed(s.view.get()));
        int restyled = 0;
        struct Counter : QObject
        {
            int &count;
            explicit Counter(int &c) : count(c) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                count += event->type() == QEvent::StyleChange;
                return false;
            }
        } counter(restyled);
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(!s.card(i)->answer()->isFormatPending(), kWait);
            s.card(i)->answer()->installEventFilter(&counter);
            for (QWidget *child : s.card(i)->answer()->findChildren<QWidget *>())
                child->installEventFilter(&counter);
        }
        for (AppThemeOption option : {AppThemeOption::light, AppThemeOption::noir}) {
            QVERIFY(s.f.theme.store.setOption(option).ok());
            QCoreApplication::processEvents();
            for (int i = 0; i < 3; ++i) {
                auto *frame = s.card(i)->findChild<RoundedCard *>(QStringLiteral("card.answerFrame"));
                QVERIFY(frame && frame->isVisible());
                QColor fill = s.f.theme.store.palette().background;
                fill.setAlphaF(fill.alphaF() * 0.35);
                QCOMPARE(frame->fillColor(), fill);
                QCOMPARE(frame->strokeColor(), s.f.theme.store.palette().hairline);
            }
        }
        QCOMPARE(restyled, 0);
    }

    // 2,000 answers: the first few have cards, a line tells how many more came.
    void manyAnswersShowABoundedStrip()
    {
        QList<CompareResultDTO> results;
        for (int i = 0; i < 2000; ++i)
            results.append(answer(QStringLiteral("acme/m%1").arg(i), 0.001, 100 + i));
        Strip s(results);
        QCOMPARE(s.view->resultCount(), 2000);
        QCOMPARE(s.view->cards().size(), CompareResultsView::kMaxCards);
        QCOMPARE(s.card(0)->answer()->content(), QStringLiteral("Answer of acme/m0"));
        QVERIFY(s.view->moreLine()->isVisible());
        QCOMPARE(s.view->moreLine()->fullText(),
                 QStringLiteral("%1 more answers came; only the first %2 are shown as cards.")
                     .arg(QLocale().toString(2000 - CompareResultsView::kMaxCards))
                     .arg(CompareResultsView::kMaxCards));

        // As many as fit: every one has its card and no line is shown.
        s.view->setResults(threeAnswers());
        QCOMPARE(s.view->cards().size(), 3);
        QVERIFY(!s.view->moreLine()->isVisible());
    }

    void preferSendsFeedbackAndTheStripLeaves()
    {
        PaneFixture f;
        f.harness.gateway.reply("POST", "/v1/feedback/prefer", 200, fixtureBytes("prefer_response.json"));
        ChatDetailView pane(f.context);
        pane.resize(1000, 800);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        f.state.compareResults = threeAnswers();
        QPointer<CompareResultsView> strip = qobject_cast<CompareResultsView *>(pane.mainView());
        QVERIFY(strip);
        QPointer<CompareCard> card = strip->cards().at(2);
        card->preferButton()->click();

        // Inside the click the results went and the strip with them.
        QVERIFY(f.state.compareResults().isEmpty());
        QCOMPARE(f.state.preferredCompareModel(), std::optional(QStringLiteral("google/gemini")));
        QVERIFY(pane.mainArea() != ChatDetailView::MainArea::compareResults);
        QVERIFY(!strip || strip->isHidden());
        QTRY_VERIFY(strip.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(countOf(f.harness.gateway, "POST", "/v1/feedback/prefer"), 1, kWait);
        const QJsonObject body =
            QJsonDocument::fromJson(requestsTo(f.harness.gateway, "POST", "/v1/feedback/prefer").first().body).object();
        QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("google/gemini"));
    }
};

QTEST_MAIN(TestCompareResults)
#include "tst_compareresults.moc"
