// The title-bar wordmark on an injected clock, random source and motion
// setting: the look draws, the flourish timelines, the cycle and what
// showing, hiding and clicking do to it.
#define QTEST_QPA_MOUSE_HANDLING

#include "models/appstate/AppState.h"
#include "support/gui/PaneFixture.h"
#include "views/shell/FlourishTimeline.h"
#include "views/shell/QELTTitleWordmarkView.h"

#include <QTest>

#include <deque>

using namespace qelt;
using namespace qelt::test;

namespace {

// Time moves only when the test moves it; wake-ups fire at their exact time.
class ManualClock final : public WordmarkClock
{
public:
    qint64 now = 0;
    std::optional<qint64> due;

    qint64 nowMs() const override { return now; }
    void wakeAfter(int ms, std::function<void()> wake) override
    {
        due = now + ms;
        m_wake = std::move(wake);
    }
    void cancel() override { due.reset(); }
    bool isPending() const override { return due.has_value(); }

    // Fires every wake-up due by `target`, then stands at `target`.
    void advanceTo(qint64 target)
    {
        while (due && *due <= target)
            fireNext();
        now = target;
    }
    void advanceBy(qint64 ms) { advanceTo(now + ms); }
    void fireNext()
    {
        QVERIFY(due);
        now = *due;
        due.reset();
        const std::function<void()> wake = std::move(m_wake);
        wake();
    }

private:
    std::function<void()> m_wake;
};

// Hands out the scripted numbers, then zeros; counts the draws.
class ScriptedRandom final : public RandomSource
{
public:
    std::deque<int> script;
    int draws = 0;
    int bounded(int bound) override
    {
        ++draws;
        if (script.empty())
            return 0;
        const int value = script.front();
        script.pop_front();
        return value % bound;
    }
};

class FakeMotion final : public MotionPreference
{
public:
    bool reduce = false;
    bool reduceMotion() const override { return reduce; }
};

struct Wordmark
{
    Wordmark()
    {
        auto ownedClock = std::make_unique<ManualClock>();
        auto ownedRandom = std::make_unique<ScriptedRandom>();
        clock = ownedClock.get();
        random = ownedRandom.get();
        motion = new FakeMotion;
        view = std::make_unique<QELTTitleWordmarkView>(
            pane.context, QELTTitleWordmarkView::Seams{std::move(ownedClock), std::move(ownedRandom), motion});
    }

    // The next flourish: `kind` towards serif, accent, 2.0.
    void script(FlourishKind kind) { random->script = {1, 1, 2, int(kind)}; }
    const WordmarkState &state() const { return view->wordmarkState(); }
    bool show()
    {
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    PaneFixture pane;
    ManualClock *clock;
    ScriptedRandom *random;
    FakeMotion *motion;
    std::unique_ptr<QELTTitleWordmarkView> view;
};

const TitleLook kNewLook{TitleLook::Face::serif, TitleLook::Tint::accent, 2.0};

bool atRest(const WordmarkState &state)
{
    return state.opacity == 1 && state.scale == 1 && state.glow == 0 && !state.showSparkles &&
           state.letterOffsets == std::array<double, 4>{} && state.tintMix == 1;
}

} // namespace

Q_DECLARE_METATYPE(FlourishKind)

class TestWordmark : public QObject
{
    Q_OBJECT

private slots:
    void aLookDiffersUnlessEightDrawsRepeatIt_data()
    {
        QTest::addColumn<QList<int>>("script");
        QTest::addColumn<int>("draws");
        QTest::addColumn<int>("face");
        QTest::addColumn<int>("tint");
        QTest::addColumn<double>("tracking");
        // The current look is the default: system (0), text (0), 1.2 (1).
        QTest::newRow("first draw differs") << QList<int>{3, 4, 3} << 3 << 3 << 4 << 2.8;
        QTest::newRow("only the tracking differs") << QList<int>{0, 0, 0} << 3 << 0 << 0 << 0.6;
        QTest::newRow("third draw differs") << QList<int>{0, 0, 1, 0, 0, 1, 2, 0, 1} << 9 << 2 << 0 << 1.2;
        QList<int> sameEightTimes;
        for (int i = 0; i < 8; ++i)
            sameEightTimes << 0 << 0 << 1;
        QTest::newRow("eighth repeat is taken") << sameEightTimes << 24 << 0 << 0 << 1.2;
    }

    void aLookDiffersUnlessEightDrawsRepeatIt()
    {
        QFETCH(QList<int>, script);
        ScriptedRandom random;
        random.script.assign(script.begin(), script.end());
        const TitleLook look = TitleLook::random(TitleLook{}, random);
        QTEST(random.draws, "draws");
        QTEST(int(look.face), "face");
        QTEST(int(look.tint), "tint");
        QTEST(look.tracking, "tracking");
    }

    void firstFlourishWaitsTwoAndAHalfSeconds()
    {
        Wordmark w;
        QVERIFY(w.show());
        QCOMPARE(w.clock->due, std::optional<qint64>(2500));
        w.script(FlourishKind::crossfade);
        w.clock->advanceTo(2499);
        QVERIFY(!w.view->isFlourishing());
        QCOMPARE(w.state().look, TitleLook{});
        QCOMPARE(w.state().opacity, 1.0);
        w.clock->advanceTo(2500);
        QVERIFY(w.view->isFlourishing());
        QCOMPARE(w.state().activeFlourish, FlourishKind::crossfade);
    }

    void crossfadeTimeline()
    {
        Wordmark w;
        QVERIFY(w.show());
        w.script(FlourishKind::crossfade);
        w.clock->advanceTo(2500);
        const qint64 start = w.clock->now;

        // Fading out with ease-in: slow first, gone by 0.35 s.
        w.clock->advanceTo(start + 170);
        const double early = w.state().opacity;
        QVERIFY2(early > 0.6 && early < 0.8, qPrintable(QString::number(early)));
        w.clock->advanceTo(start + 374);
        QCOMPARE(w.state().opacity, 0.0);
        QCOMPARE(w.state().look, TitleLook{}); // the look changes at 0.38 s, unseen
        w.clock->advanceTo(start + 408);
        QCOMPARE(w.state().look, kNewLook);
        QVERIFY(w.state().opacity > 0 && w.state().opacity < 0.2);
        // Fading in with ease-out over 0.45 s.
        w.clock->advanceTo(start + 600);
        QVERIFY(w.state().opacity > 0.6 && w.state().opacity < 1);
        w.clock->advanceTo(start + 900);
        QVERIFY(!w.view->isFlourishing());
        QVERIFY(atRest(w.state()));

        // The next flourish comes 60 s after this one ended, not after it began.
        QVERIFY(w.clock->due);
        const qint64 ended = *w.clock->due - QELTTitleWordmarkView::kCycleMs;
        QVERIFY(ended >= start + 830 && ended <= start + 830 + QELTTitleWordmarkView::kFrameMs);
        w.random->script = {0, 0, 1, int(FlourishKind::softPulse)}; // back to the default look
        w.clock->advanceTo(ended + 59999);
        QVERIFY(!w.view->isFlourishing());
        w.clock->advanceTo(ended + 60000);
        QVERIFY(w.view->isFlourishing());
        QCOMPARE(w.state().activeFlourish, FlourishKind::softPulse);
    }

    void everyFlourishEndsAtRestInTheNewLook_data()
    {
        QTest::addColumn<FlourishKind>("kind");
        QTest::newRow("crossfade") << FlourishKind::crossfade;
        QTest::newRow("colourBloom") << FlourishKind::colourBloom;
        QTest::newRow("sparkleFont") << FlourishKind::sparkleFont;
        QTest::newRow("shimmer") << FlourishKind::shimmer;
        QTest::newRow("softPulse") << FlourishKind::softPulse;
        QTest::newRow("letterCascade") << FlourishKind::letterCascade;
    }

    void everyFlourishEndsAtRestInTheNewLook()
    {
        QFETCH(FlourishKind, kind);
        Wordmark w;
        QVERIFY(w.show());
        w.script(kind);
        w.clock->advanceTo(2500);
        QVERIFY(w.view->isFlourishing());
        // Something visibly moves a quarter second in, and it paints.
        w.clock->advanceBy(250);
        QVERIFY(!atRest(w.state()) || w.state().shimmer > -1.2);
        QVERIFY(!w.view->grab().isNull());
        while (w.view->isFlourishing())
            w.clock->fireNext();
        QVERIFY(atRest(w.state()));
        QCOMPARE(w.state().look, kNewLook);
        QCOMPARE(w.state().activeFlourish, kind == FlourishKind::shimmer ? FlourishKind::crossfade : kind);

        // Jumping to the end leaves exactly what running through left.
        WordmarkState jumped;
        FlourishTimeline timeline = FlourishTimeline::build(kind, kNewLook);
        jumped.activeFlourish = kind;
        timeline.advance(jumped, 0.1);
        timeline.finish(jumped);
        QCOMPARE(jumped.look, w.state().look);
        QCOMPARE(jumped.activeFlourish, w.state().activeFlourish);
        QVERIFY(atRest(jumped));
    }

    void sparklesOnlyDuringTheirFlourish()
    {
        Wordmark w;
        QVERIFY(w.show());
        w.script(FlourishKind::sparkleFont);
        w.clock->advanceTo(2500);
        QVERIFY(w.state().showSparkles);
        // While the sparkles show, frames come at most 24 times a second.
        QCOMPARE(*w.clock->due - w.clock->now, qint64(QELTTitleWordmarkView::kSparkleFrameMs));
        w.clock->advanceBy(200);
        QVERIFY(w.state().sparklePhase > 0.3);
        QVERIFY(w.state().opacity < 0.8);
        QVERIFY(w.state().scale < 1);
        w.clock->advanceTo(2500 + 1100);
        QVERIFY(w.state().showSparkles);
        w.clock->advanceTo(2500 + 1160);
        QVERIFY(!w.state().showSparkles);
    }

    void cascadeRampsTheLettersWhileDimmed()
    {
        Wordmark w;
        QVERIFY(w.show());
        w.script(FlourishKind::letterCascade);
        w.clock->advanceTo(2500 + 100);
        QVERIFY(w.state().letterOffsets[0] < -2);
        QVERIFY(w.state().letterOffsets[3] == 0); // the last letter has not risen yet
        QVERIFY(w.state().opacity < 1);
        const QColor first = w.view->foreground(0);
        const QColor last = w.view->foreground(3);
        QVERIFY(std::abs(first.alphaF() / last.alphaF() - 0.35) < 0.01);
        while (w.view->isFlourishing())
            w.clock->fireNext();
        QCOMPARE(w.view->foreground(0).alphaF(), w.view->foreground(3).alphaF());
    }

    void reduceMotionChangesTheLookAtOnce()
    {
        Wordmark w;
        w.motion->reduce = true;
        QVERIFY(w.show());
        w.script(FlourishKind::sparkleFont);
        w.clock->advanceTo(2500);
        QVERIFY(!w.view->isFlourishing());
        QCOMPARE(w.state().look, kNewLook);
        QCOMPARE(w.state().activeFlourish, FlourishKind::sparkleFont);
        QVERIFY(atRest(w.state()));
        QCOMPARE(w.state().sparklePhase, 0.0);
        QCOMPARE(w.clock->due, std::optional<qint64>(2500 + 60000));
    }

    void aClickDuringAFlourishTogglesAboutAndTheFlourishGoesOn()
    {
        Wordmark w;
        QVERIFY(w.show());
        w.script(FlourishKind::crossfade);
        w.clock->advanceTo(2500 + 100);
        const double before = w.state().opacity;
        QTest::mouseClick(w.view.get(), Qt::LeftButton);
        QCOMPARE(w.pane.state.activeToolPanel(), ToolPanel::about);
        QVERIFY(w.view->isFlourishing());
        w.clock->advanceBy(100);
        QVERIFY(w.state().opacity < before);
        QTest::mouseClick(w.view.get(), Qt::LeftButton);
        QCOMPARE(w.pane.state.activeToolPanel(), std::nullopt);
        // The keyboard reaches it too.
        QTest::keyClick(w.view.get(), Qt::Key_Space);
        QCOMPARE(w.pane.state.activeToolPanel(), ToolPanel::about);
    }

    void helpAndHitArea()
    {
        Wordmark w;
        QCOMPARE(w.view->accessibleName(), QStringLiteral("About QELT"));
        QCOMPARE(w.view->accessibleDescription(), QStringLiteral("Version, changelog, and credits"));
        QVERIFY(w.view->toolTip().contains(QStringLiteral("About QELT")));
        QVERIFY(w.view->sizeHint().width() >= 52);
        QVERIFY(w.view->sizeHint().height() >= 18);
        QCOMPARE(w.view->objectName(), QStringLiteral("toolbar.wordmark"));
    }

    void showingAgainResetsTheLookAndWaits()
    {
        Wordmark w;
        QVERIFY(w.show());
        w.script(FlourishKind::softPulse);
        w.clock->advanceTo(2500);
        while (w.view->isFlourishing())
            w.clock->fireNext();
        QCOMPARE(w.state().look, kNewLook);

        w.view->hide();
        QVERIFY(!w.clock->due);
        w.clock->advanceBy(5000);
        w.view->show();
        QCOMPARE(w.state().look, TitleLook{});
        QCOMPARE(w.clock->due, std::optional<qint64>(w.clock->now + 2500));
    }

    void hidingMidFlourishEndsItAtOnceAndStartsNoMore()
    {
        Wordmark w;
        QVERIFY(w.show());
        w.script(FlourishKind::sparkleFont);
        w.clock->advanceTo(2500 + 200);
        QVERIFY(w.view->isFlourishing());
        QVERIFY(w.state().showSparkles);

        w.view->hide();
        QVERIFY(!w.view->isFlourishing());
        QVERIFY(atRest(w.state()));
        QCOMPARE(w.state().look, kNewLook);
        QVERIFY(!w.clock->due);
        w.clock->advanceBy(5 * 60000);
        QVERIFY(!w.view->isFlourishing());
        QCOMPARE(w.state().look, kNewLook);
    }

    void minimisedNothingTicksAndRestoredTheCycleGoesOn()
    {
        Wordmark w;
        QVERIFY(w.show());
        w.clock->advanceTo(1000);
        QVERIFY(w.view->isTicking());
        // Minimised while waiting: no wake-up, however long it stays so.
        w.view->showMinimized();
        QVERIFY(!w.view->isTicking());
        w.clock->advanceBy(5 * 60000);
        QVERIFY(!w.view->isFlourishing());
        QCOMPARE(w.state().look, TitleLook{});
        // Restored: the wait goes on with what was left of it, the look kept.
        w.view->showNormal();
        QCOMPARE(w.clock->due, std::optional<qint64>(w.clock->now + 1500));

        // Minimised mid-flourish: it lands at its end; the next comes a cycle after the restore.
        w.script(FlourishKind::sparkleFont);
        w.clock->advanceBy(1500 + 200);
        QVERIFY(w.view->isFlourishing());
        w.view->showMinimized();
        QVERIFY(!w.view->isFlourishing());
        QVERIFY(atRest(w.state()));
        QCOMPARE(w.state().look, kNewLook);
        QVERIFY(!w.view->isTicking());
        w.clock->advanceBy(60000);
        w.view->showNormal();
        QCOMPARE(w.state().look, kNewLook);
        QCOMPARE(w.clock->due, std::optional<qint64>(w.clock->now + 60000));
    }

    void theRealClockNeverOutlivesTheWordmark()
    {
        // Real timers: shown, then hidden mid-flourish, then destroyed with
        // its flourish wake-ups still scheduled an instant before.
        PaneFixture pane;
        auto view = std::make_unique<QELTTitleWordmarkView>(pane.context);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY_WITH_TIMEOUT(view->isFlourishing(), 10000);
        view->hide();
        QVERIFY(!view->isFlourishing());
        QVERIFY(atRest(view->wordmarkState()));
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(view->isFlourishing(), 10000);
        view.reset(); // destroyed while visible and mid-flourish
        QTest::qWait(200); // the flourish's timers fire into nothing
    }

    void springsSettleAndOvershoot()
    {
        const Curve spring = Curve::spring(0.45, 0.78);
        QCOMPARE(spring.progress(0), 0.0);
        QCOMPARE(spring.progress(spring.duration()), 1.0);
        double peak = 0;
        for (double t = 0; t < spring.duration(); t += 0.005)
            peak = std::max(peak, spring.progress(t));
        QVERIFY(peak > 1.0 && peak < 1.05);
        QVERIFY(std::abs(spring.progress(spring.duration() - 0.01) - 1) < 0.002);
        QVERIFY(spring.duration() > 0.5 && spring.duration() < 0.8);
        const Curve easeIn = Curve::easeIn(0.35);
        QVERIFY(easeIn.progress(0.175) < 0.5);
        QVERIFY(Curve::easeOut(0.45).progress(0.225) > 0.5);
    }
};

QTEST_MAIN(TestWordmark)
#include "tst_wordmark.moc"
